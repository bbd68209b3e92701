#!/usr/bin/env bash
# Benchmark, not a test: SYS copying a floppy of about 1.2 MB of system
# files onto the sample disk, against mcopy copying the same files from the
# same floppy onto the same volume. Prints instructions (callgrind) and wall
# time of each. Goal: SYS costs no more than mcopy.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
command -v valgrind >/dev/null || { echo "valgrind is needed (apt-get install valgrind)"; exit 1; }
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLS_NO_VFAT=1

# A floppy holding IO.SYS, MSDOS.SYS, a third system file and COMMAND.COM:
# 1,200,000 bytes in all.
floppy=$work/floppy.img
mformat -C -i "$floppy" -f 1440 -v BENCH ::
declare -A sizes=([IO.SYS]=400000 [MSDOS.SYS]=300000 [DRVSPACE.BIN]=300000 [COMMAND.COM]=200000)
for f in IO.SYS MSDOS.SYS DRVSPACE.BIN COMMAND.COM; do
  head -c "${sizes[$f]}" /dev/urandom > "$work/$f"
  mcopy -m -i "$floppy" "$work/$f" ::"$f"
done
mattrib -i "$floppy" +r +h +s ::IO.SYS ::MSDOS.SYS ::DRVSPACE.BIN

build/make_sample "$work/sample.img"
offset=$(( 63 * 512 ))
cat > "$work/mtoolsrc" <<RC
drive a: file="$floppy"
drive c: file="$work/target.img" offset=$offset
RC
export MTOOLSRC=$work/mtoolsrc

sys_run() { build/pirkel --disk "$work/target.img" --floppy "$floppy" 0 SYS </dev/null >/dev/null; }
mcopy_run() { mcopy -m a:IO.SYS a:MSDOS.SYS a:DRVSPACE.BIN a:COMMAND.COM c:; }

instructions() {  # NAME COMMAND...
  cp "$work/sample.img" "$work/target.img"
  valgrind --tool=callgrind --callgrind-out-file="$work/cg.out" "${@:2}" </dev/null >/dev/null 2>"$work/cg.log"
  grep -o 'Collected : [0-9]*' "$work/cg.log" | grep -o '[0-9]*'
}
wall() {  # FUNCTION: the best of five runs, in milliseconds
  local best=
  for _ in 1 2 3 4 5; do
    cp "$work/sample.img" "$work/target.img"
    local t0 t1
    t0=$(date +%s%N)
    "$1"
    t1=$(date +%s%N)
    local ms=$(( (t1 - t0) / 1000000 ))
    if [ -z "$best" ] || [ "$ms" -lt "$best" ]; then best=$ms; fi
  done
  echo "$best"
}

sys_ir=$(instructions sys build/pirkel --disk "$work/target.img" --floppy "$floppy" 0 SYS)
mcopy_ir=$(instructions mcopy mcopy -m a:IO.SYS a:MSDOS.SYS a:DRVSPACE.BIN a:COMMAND.COM c:)
sys_ms=$(wall sys_run)
mcopy_ms=$(wall mcopy_run)
printf '%-8s %15s %10s\n' "" instructions "wall ms"
printf '%-8s %15s %10s\n' SYS "$sys_ir" "$sys_ms"
printf '%-8s %15s %10s\n' mcopy "$mcopy_ir" "$mcopy_ms"
