# Run through all.tcl by leak-check-test.sh: with VESK_LEAK set to a size, a
# command leaks blocks of it, and the sanitizer build's check must fail the
# suite; without it the suite passes.
source [file join [file dirname [info script]] .. common.tcl]
load [file join $env(VESK_TESTMOD_DIR) libdrivertest.so] Drivertest

# Three blocks: the scan is conservative, and the address of the last one,
# left in memory that Tcl reuses, may pass for a pointer to it.
test leakcheck-1.1 "blocks a command leaks, under Tcl's frames as every command runs" -body {
    if {[info exists ::env(VESK_LEAK)]} {
        foreach size [lrepeat 3 $::env(VESK_LEAK)] {leak $size}
    }
} -result {}

cleanupTests
