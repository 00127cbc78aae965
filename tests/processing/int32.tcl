# Shared pieces of the 32-bit integer suites (processing/int32.test,
# raster/int32.test): the LONG and ULONG images of tests/data/int32 (two
# bands of 4 x 6 holding the extremes of their types and random values)
# and what numpy gives for their transfers (expected.py printed
# expected.txt).
source [file join [file dirname [info script]] transfer.tcl]

set ::int32Dir [file join $::veskSourceDir tests data int32]
set ::int32Expected [readExpected [file join $::int32Dir expected.txt]]
proc wide {name} {dict get $::int32Expected $name}

# A BIL file of a pixel type (SHORT, USHORT, LONG, ULONG or FLOAT) holding
# bands (each a list of rows), its samples written after the header that
# rimage create made: no transfer of the library's is involved.
proc bilFile {path pixel bands args} {
    file delete $path
    set rows [llength [lindex $bands 0]]
    set columns [llength [lindex $bands 0 0]]
    withHead {
        rimage create -file $path -imgid BIL -pixel $pixel -rows $rows -columns $columns \
            -nbands [llength $bands] {*}$args
    }
    set format [dict get {SHORT s* USHORT s* LONG i* ULONG i* FLOAT r*} $pixel]
    set data {}
    for {set r 0} {$r < $rows} {incr r} {
        foreach band $bands {append data [binary format $format [lindex $band $r]]}
    }
    set f [open $path r+]
    fconfigure $f -translation binary
    seek $f [dataOffset $path]
    puts -nonewline $f $data
    close $f
    return $path
}

# A new BIL file of rows x columns x bands zeros.
proc zeroFile {path pixel rows columns {bands 2} args} {
    file delete $path
    withHead {
        rimage create -file $path -imgid BIL -pixel $pixel -rows $rows -columns $columns \
            -nbands $bands {*}$args
    }
    return $path
}

# The rows of a band (from 1) of a BIL file, read from its bytes.
proc bilRows {path {band 1}} {
    set t [rimage open $path]
    foreach o {-rows -columns -nbands -pixel -offset} {set h($o) [rimage cget $t $o]}
    rimage close $t
    set format [dict get {LONG i ULONG iu FLOAT r} $h(-pixel)]
    set f [open $path rb]
    set data [read $f]
    close $f
    set out {}
    for {set r 0} {$r < $h(-rows)} {incr r} {
        set at [expr {$h(-offset) + ($r * $h(-nbands) + $band - 1) * $h(-columns) * 4}]
        binary scan $data @$at$format$h(-columns) row
        lappend out $row
    }
    return $out
}

# "long" or "ulong" as a BIL file in the temporary folder (extra words go
# to rimage create: a georeference).
proc wideFile {kind args} {
    bilFile [file join [temporaryDirectory] $kind.bil] [string toupper $kind] \
        [list [wide $kind.1] [wide $kind.2]] {*}$args
}

# "long" or "ulong" as a memory image, copied from its file.
proc wideImage {kind tag args} {
    set path [wideFile $kind {*}$args]
    rimage open $tag MBIL -rows 4 -columns 6 -nbands 2 -pixel [string toupper $kind] {*}$args
    rimage copy -in $path -out $tag
    return $tag
}

# "ok", or where the two bands of an image (a file's bytes, or a memory
# image through vget) first differ from the reference name.1 and name.2.
proc sameAs {image name} {
    set r {}
    foreach band {1 2} {
        set got [expr {[file exists $image] ? [bilRows $image $band] : [bandRows $image $band]}]
        set diff [near $got [wide $name.$band] 0]
        if {$diff ne "ok"} {return "band $band: $diff"}
    }
    return ok
}
