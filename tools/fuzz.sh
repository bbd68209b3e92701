#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, ASan and UBSan) and runs
# each for SECONDS (default 600), all at once, from the seeds make_fuzz_seeds
# and make_image_seeds.sh write and the corpus earlier runs kept in
# build-fuzz/corpus. Prints the executions and findings of each target;
# exits 1 when any target found one (the inputs are kept in build-fuzz/findings).
#   tools/fuzz.sh [SECONDS] [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-600}
shift || true
dir="$PWD/build-fuzz"  # absolute: a target may change its directory
CC=clang CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DPIRKEL_FUZZ=ON >/dev/null
cmake --build "$dir" -j "$(nproc)" >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  for src in tests/fuzz/fuzz_*.cc; do
    name=$(basename "$src" .cc)
    [ "$name" = fuzz_machine ] || targets+=("$name")
  done
fi
rm -rf "$dir/seeds"
# The FAT target starts from the FAT fixtures (the floppy and the hard disk's
# volume at sector 63), trimmed; the image targets from qemu-img's formats.
bash tests/fixtures/make_fat_fixtures.sh "$dir/fat" "$dir/boot_loader.bin" >/dev/null
"$dir/make_fuzz_seeds" "$dir/seeds" "$dir/fat/floppy.img@0" "$dir/fat/disk.img@$((63 * 512))"
bash tests/fuzz/make_image_seeds.sh "$dir/seeds"
mkdir -p "$dir/findings" "$dir/logs"
for t in "${targets[@]}"; do
  mkdir -p "$dir/corpus/$t" "$dir/seeds/$t"
  rm -f "$dir/findings/$t-"*
  "$dir/$t" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -close_fd_mask=3 -print_final_stats=1 \
    -artifact_prefix="$dir/findings/$t-" "$dir/corpus/$t" "$dir/seeds/$t" >"$dir/logs/$t.log" 2>&1 &
done
status=0
wait || true
for t in "${targets[@]}"; do
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$dir/logs/$t.log" | tail -1)
  found=$(find "$dir/findings" -name "$t-*" | wc -l)
  printf '%-20s %10s executions, %s findings\n' "$t" "${execs:-?}" "$found"
  if [ "$found" -gt 0 ] || [ -z "$execs" ]; then
    status=1
    grep -m 5 -E 'ERROR|runtime error|SUMMARY' "$dir/logs/$t.log" || tail -5 "$dir/logs/$t.log"
  fi
done
exit $status
