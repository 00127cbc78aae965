# Runs one Tcl test file against the built library.
# Usage: tclsh all.tcl file.test tmpdir
# Exits 0 when every test passed, 1 on a failure or file error, 2 without Tk.

if {[catch {package require Tk} err]} {
    puts stderr "Tk is required (no display?): $err"
    exit 2
}
wm withdraw .
lassign $argv testFile tmpDir
# tcltest reads argv itself: our arguments are not its options.
set argv {}
set argc 0
package require tcltest 2
namespace import ::tcltest::*

# From an empty folder: a run that crashed (a SIGILL looked for on an
# emulated processor) leaves its files behind.
file delete -force $tmpDir
file mkdir $tmpDir
# A suite that writes a relative path writes into its own folder, never the tree.
cd $tmpDir
if {[info exists env(VESK_LIBDIR)]} {
    set ::auto_path [linsert $::auto_path 0 $env(VESK_LIBDIR)]
}

# Under Tk, cleanupTests would end the process with status 0 unless the
# interactive constraint holds; runAllTests then reports the real outcome.
testConstraint interactive 1
configure -singleproc 1 -testdir [file dirname [file normalize $testFile]] \
    -file [file tail $testFile] -tmpdir $tmpDir -verbose e
set code [runAllTests]
# The sanitizer build checks for leaks here, before exit: at exit Tk closes
# the display, Mesa unloads its driver with it, and what the driver still
# held would be reported under frames that no suppression can name.
if {[info exists env(LSAN_OPTIONS)] && [info exists env(VESK_TESTMOD_DIR)]} {
    load [file join $env(VESK_TESTMOD_DIR) libdrivertest.so] Drivertest
    leakcheck
}
exit $code
