#!/bin/sh
# The stand-in's binary names are its own: no runtime symbol that the stand-in exports or that the
# plug-in imports has a name the vendor's library defines (a C++ name of namespace hailort
# without the tag hailort_sim, a C function hailo_*).
# Usage: check_binary_names.sh STAND_IN_LIBRARY PLUG_IN
set -eu
vendor_like() {
    grep -E '(^|_Z.*)7hailort|^hailo_' | grep -v 'B11hailort_sim\|^hailo_sim_' || true
}
exported=$(nm -D --defined-only "$1" | awk '{print $3}' | vendor_like)
imported=$(nm -D --undefined-only "$2" | awk '{print $2}' | vendor_like)
if [ -n "$exported$imported" ]; then
    echo "names the vendor's runtime also has:" >&2
    printf '%s\n' $exported $imported >&2
    exit 1
fi
count=$(nm -D --undefined-only "$2" | grep -c 'B11hailort_sim\|hailo_sim_' || true)
if [ "$count" -eq 0 ]; then
    echo "the plug-in imports nothing of the stand-in: is it built against it?" >&2
    exit 1
fi
echo "the plug-in imports $count runtime symbols, all under the stand-in's own names"
