#!/bin/sh
# Builds the client programs against an installed HailoRT and compares the C part of its headers
# with the stand-in's listing.
# Usage: build_against_hailort.sh COMPILER PREFIX WORKDIR STAND_IN_LISTING LISTING_SOURCE CLIENT_SOURCE...
set -eu
compiler=$1 prefix=$2 workdir=$3 stand_in_listing=$4 listing_source=$5
shift 5
if [ ! -f "$prefix/include/hailo/hailort.hpp" ]; then
    echo "no HailoRT headers under $prefix/include" >&2
    exit 1
fi
if grep -rq hailort-sim "$prefix/include/hailo" || grep -rq "HAILO_SIM_ABI" "$prefix/include/hailo"; then
    echo "$prefix holds the stand-in, not the vendor's runtime" >&2
    exit 1
fi
mkdir -p "$workdir"
library=$(ls "$prefix"/lib/libhailort.so* "$prefix"/lib/*/libhailort.so* 2>/dev/null | head -n 1)
for source in "$@"; do
    program=$workdir/$(basename "$source" .cpp)
    if [ -n "$library" ]; then
        "$compiler" -std=c++14 -Wall -Wextra -Werror -I"$prefix/include" "$source" "$library" -o "$program"
    else
        "$compiler" -std=c++14 -Wall -Wextra -Werror -I"$prefix/include" -c "$source" -o "$program.o"
    fi
    echo "built $(basename "$source") against $prefix"
done
"$compiler" -std=c++14 -Wall -Wextra -Werror -I"$prefix/include" "$listing_source" -o "$workdir/c_part_listing"
"$workdir/c_part_listing" > "$workdir/installed.txt"
"$stand_in_listing" > "$workdir/stand_in.txt"
if ! diff -u "$workdir/installed.txt" "$workdir/stand_in.txt"; then
    echo "the C part differs between $prefix and the stand-in (- installed, + stand-in)" >&2
    exit 1
fi
echo "C part: $(wc -l < "$workdir/installed.txt") items the same"
