#!/bin/sh
# Builds the client programs against an installed HailoRT, compares the C part of its headers
# with the stand-in's listing, and compiles header_names.cpp once per header of HEADER_TABLE, so
# that the table asks of the stand-in's headers only what the vendor's bring in.
# Usage: build_against_hailort.sh COMPILER PREFIX WORKDIR STAND_IN_LISTING LISTING_SOURCE HEADER_TABLE CLIENT_SOURCE...
set -eu
compiler=$1 prefix=$2 workdir=$3 stand_in_listing=$4 listing_source=$5 header_table=$6
shift 6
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
names_source=$(dirname "$header_table")/header_names.cpp
while read -r header groups; do
    set -- -DHAILORT_HEADER="\"$header\""
    for group in $groups; do
        set -- "$@" -DHAILORT_NAMES_"$group"
    done
    "$compiler" -std=c++14 -Wall -Wextra -Werror -I"$prefix/include" "$@" -c "$names_source" -o "$workdir/header_names.o"
    echo "the names of $header build against $prefix"
done < "$header_table"
"$compiler" -std=c++14 -Wall -Wextra -Werror -I"$prefix/include" "$listing_source" -o "$workdir/c_part_listing"
"$workdir/c_part_listing" > "$workdir/installed.txt"
"$stand_in_listing" > "$workdir/stand_in.txt"
if ! diff -u "$workdir/installed.txt" "$workdir/stand_in.txt"; then
    echo "the C part differs between $prefix and the stand-in (- installed, + stand-in)" >&2
    exit 1
fi
echo "C part: $(wc -l < "$workdir/installed.txt") items the same"
