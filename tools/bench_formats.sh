#!/usr/bin/env bash
# The image format benchmark: what opening a container through qemu-nbd
# costs a display run, next to the same disk as a raw image.
#
# Usage: tools/bench_formats.sh [ROUNDS]       (default 51 rounds)
#
# Builds the release binary (build/, unless PIRKEL names another binary),
# makes the sample image and converts it with qemu-img to qcow2 and to a
# dynamic VHD, then measures the median wall time over ROUNDS alternating
# rounds (tools/bench_spawn.cc) of `pirkel --disk IMG 0 R` for each. Prints
# the figures and the extra time of each container over the raw image, with
# the goal (qcow2 within 40 ms of raw); exits 1 when the goal is missed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-51}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

if [[ -z "${PIRKEL:-}" ]]; then
  bash "$root/tools/setup.sh"
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j "$(nproc)" --target pirkel make_sample >/dev/null
fi
pirkel="${PIRKEL:-$root/build/pirkel}"
make_sample="$(dirname "$pirkel")/make_sample"
[[ -x "$pirkel" ]] || { echo "$pirkel not built" >&2; exit 1; }

sample="$tmp/sample.img"
"$make_sample" "$sample"
qemu-img convert -O qcow2 "$sample" "$tmp/sample.qcow2"
qemu-img convert -O vpc "$sample" "$tmp/sample.vhd"
c++ -O2 -o "$tmp/bench_spawn" "$root/tools/bench_spawn.cc"

# bench_spawn prints "scheduling ...", then "median I NS" per command and
# "ratio I J R" per pair (the median of the paired rounds' ratios).
"$tmp/bench_spawn" "$rounds" "$tmp/out" \
  "$pirkel" --disk "$sample" 0 R ";" \
  "$pirkel" --disk "$tmp/sample.qcow2" 0 R ";" \
  "$pirkel" --disk "$tmp/sample.vhd" 0 R >"$tmp/times" || { echo "timing failed" >&2; exit 1; }

awk -v rounds="$rounds" '
  $1 == "scheduling" { scheduling = $2 }
  $1 == "median" { ns[$2] = $3 }
  END {
    if (!(0 in ns) || !(1 in ns) || !(2 in ns)) { print "timing failed" > "/dev/stderr"; exit 1 }
    printf "Image format benchmark: %d alternating rounds (%s scheduling), pirkel --disk IMG 0 R\n\n", rounds, scheduling
    printf "%-24s %12s  %12s  %s\n", "image", "median wall", "over raw", "goal"
    printf "%-24s %9.3f ms\n", "raw", ns[0] / 1e6
    extra = (ns[1] - ns[0]) / 1e6
    ok = extra <= 40
    printf "%-24s %9.3f ms  %9.3f ms  <= 40 ms %s\n", "qcow2 (qemu-nbd)", ns[1] / 1e6, extra, ok ? "ok" : "MISSED"
    printf "%-24s %9.3f ms  %9.3f ms\n", "VHD dynamic (qemu-nbd)", ns[2] / 1e6, (ns[2] - ns[0]) / 1e6
    exit ok ? 0 : 1
  }' "$tmp/times"
