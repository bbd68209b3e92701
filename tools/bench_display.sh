#!/usr/bin/env bash
# Times a display run of an image against sfdisk reading the same image.
# Usage: tools/bench_display.sh [IMAGE] [ROUNDS]
# Without IMAGE the sample image is made in a temporary directory.
# Runs `build/pirkel --disk IMAGE 0 R` and `sfdisk --dump IMAGE` alternately
# and prints the median wall time of each and their ratio.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
pirkel="${PIRKEL:-$root/build/pirkel}"
rounds="${2:-30}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

image="${1:-}"
if [[ -z "$image" ]]; then
  image="$tmp/sample.img"
  "$root/build/make_sample" "$image"
fi
command -v sfdisk >/dev/null || { echo "sfdisk not found" >&2; exit 1; }
[[ -x "$pirkel" ]] || { echo "$pirkel not built" >&2; exit 1; }

# Wall time of one command in nanoseconds.
time_ns() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null 2>&1 </dev/null
  end=$(date +%s%N)
  echo $((end - start))
}

# Median of the numbers in a file, one a line.
median() { sort -n "$1" | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

for ((i = 0; i < rounds; i++)); do
  time_ns "$pirkel" --disk "$image" 0 R >>"$tmp/pirkel"
  time_ns sfdisk --dump "$image" >>"$tmp/sfdisk"
done

p=$(median "$tmp/pirkel")
s=$(median "$tmp/sfdisk")
awk -v p="$p" -v s="$s" -v n="$rounds" 'BEGIN {
  printf "rounds: %d\n", n
  printf "pirkel median: %.3f ms\n", p / 1e6
  printf "sfdisk median: %.3f ms\n", s / 1e6
  printf "ratio pirkel/sfdisk: %.2f\n", p / s
}'
