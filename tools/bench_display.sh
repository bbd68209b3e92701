#!/usr/bin/env bash
# The display benchmark: what a display run of Pirkel costs next to the usual
# partition listers reading the same image.
#
# Usage: tools/bench_display.sh [ROUNDS]       (default 301 rounds)
#
# Builds the release binary (build/, unless PIRKEL names another binary),
# makes the sample image and a 2 TiB sparse copy of it, then measures in one
# run:
#   - instructions of the whole process, counted by valgrind's callgrind
#     (repeatable on a noisy machine), once per command;
#   - median wall time over ROUNDS alternating rounds (tools/bench_spawn.cc),
#     standard output to a file, standard input from /dev/null; a wall-time
#     ratio is the median of the ratios of the two runs within each round;
#     run in the real-time FIFO class when allowed, so that other work on the
#     machine does not stretch them;
# for `pirkel --disk IMG 0 R` (the R report), `pirkel --disk IMG` (the plain
# display), `fdisk -l IMG` and `sfdisk --dump IMG`, and the two Pirkel runs
# again on the 2 TiB image, and a statically linked program that does nothing
# (what starting a process costs here). Prints the figures, the ratios and the
# goal beside each ratio; exits 1 when a goal is missed.
set -euo pipefail

root="$(cd "$(dirname "$0")/.." && pwd)"
rounds="${1:-301}"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

# What the benchmark needs besides the build: valgrind, fdisk and sfdisk.
need=()
command -v valgrind >/dev/null || need+=(valgrind)
{ command -v fdisk && command -v sfdisk; } >/dev/null || need+=(fdisk)
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}" >/dev/null
fi
PATH="$PATH:/usr/sbin:/sbin"

if [[ -z "${PIRKEL:-}" ]]; then
  bash "$root/tools/setup.sh"
  cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release >/dev/null
  cmake --build "$root/build" -j "$(nproc)" --target pirkel make_sample >/dev/null
fi
pirkel="${PIRKEL:-$root/build/pirkel}"
make_sample="$(dirname "$pirkel")/make_sample"
[[ -x "$pirkel" ]] || { echo "$pirkel not built" >&2; exit 1; }

sample="$tmp/sample.img"
big="$tmp/big.img"
"$make_sample" "$sample"
cp --sparse=always "$sample" "$big"
truncate -s 2T "$big"

c++ -O2 -o "$tmp/bench_spawn" "$root/tools/bench_spawn.cc"
# The floor: a statically linked program that does nothing, for what starting
# any process costs on this machine.
echo 'int main(void) { return 0; }' | cc -O2 -static -x c -o "$tmp/noop" -

# The runs, by name, each an argument list joined with the unit separator.
sep=$'\x1f'
declare -A cmd
define() { local n="$1"; shift; cmd[$n]="$(IFS="$sep"; echo "$*")"; }
define fdisk fdisk -l "$sample"
define sfdisk sfdisk --dump "$sample"
define R "$pirkel" --disk "$sample" 0 R
define plain "$pirkel" --disk "$sample"
define R2T "$pirkel" --disk "$big" 0 R
define plain2T "$pirkel" --disk "$big"
define floor "$tmp/noop"
names=(fdisk sfdisk R plain R2T plain2T floor)
args_of() { IFS="$sep" read -r -a args <<<"${cmd[$1]}"; }

# Instructions of one whole run.
declare -A ir
for n in "${names[@]}"; do
  args_of "$n"
  valgrind --tool=callgrind --callgrind-out-file="$tmp/cg.$n" --log-file="$tmp/vg.$n" \
    "${args[@]}" </dev/null >"$tmp/out.$n" 2>/dev/null
  ir[$n]=$(sed -n 's/.*Collected : \([0-9]*\).*/\1/p' "$tmp/vg.$n")
  [[ -n "${ir[$n]}" ]] || { echo "no instruction count for ${cmd[$n]}" >&2; exit 1; }
done

# Median wall times, all runs alternating in one loop.
spawn_args=()
for n in "${names[@]}"; do
  [ ${#spawn_args[@]} -gt 0 ] && spawn_args+=(";")
  args_of "$n"
  spawn_args+=("${args[@]}")
done
load_before=$(cut -d' ' -f1 /proc/loadavg)
"$tmp/bench_spawn" "$rounds" "$tmp/out" "${spawn_args[@]}" >"$tmp/wall"
load_after=$(cut -d' ' -f1 /proc/loadavg)

if readelf -l "$pirkel" 2>/dev/null | grep -q 'Requesting program interpreter'; then
  linkage="dynamically linked"
else
  linkage="statically linked"
fi

{
  echo "rounds $rounds"
  echo "load $load_before $load_after $(nproc)"
  echo "binary $pirkel ($linkage)"
  for i in "${!names[@]}"; do echo "name $i ${names[$i]} ${ir[${names[$i]}]}"; done
  cat "$tmp/wall"
} | awk '
  $1 == "rounds" { rounds = $2; next }
  $1 == "load" { load1 = $2; load2 = $3; cpus = $4; next }
  $1 == "scheduling" { scheduling = $2; next }
  $1 == "binary" { sub(/^binary /, ""); binary = $0; next }
  $1 == "name" { name[$2] = $3; ir[$3] = $4; next }
  $1 == "median" { ns[name[$2]] = $3; next }
  $1 == "ratio" { wall[name[$2], name[$3]] = $4; next }
  function grouped(v,   s) {
    s = sprintf("%d", v)
    while (s ~ /[0-9][0-9][0-9][0-9]/) sub(/[0-9][0-9][0-9]($|,)/, ",&", s)
    return s
  }
  # One ratio row: the two ratios, the goal beside each, and whether both are met.
  # A goal "<= G" means at most G; "~ T" means within T (relative) of 1.
  function row(label, a, b, igoal, wgoal,   ri, rw, ok) {
    ri = ir[a] / ir[b]; rw = wall[a, b]
    ok = meets(ri, igoal) && meets(rw, wgoal)
    printf "%-30s %8.3f  %-11s %8.3f  %-11s %s\n", label, ri, shown(igoal), rw, shown(wgoal),
           (igoal == "" && wgoal == "") ? "" : (ok ? "ok" : "MISSED")
    if (!ok) missed = 1
  }
  function shown(g,   p) {
    if (g == "") return "-"
    split(g, p, " ")
    return p[1] == "<=" ? "<= " p[2] : sprintf("%.2f-%.2f", 1 - p[2], 1 + p[2])
  }
  function meets(r, g,   p) {
    if (g == "") return 1
    split(g, p, " ")
    return p[1] == "<=" ? r <= p[2] : (r >= 1 - p[2] && r <= 1 + p[2])
  }
  END {
    printf "Display benchmark: %d alternating rounds; %s\n", rounds, binary
    printf "load average %s before the timed runs, %s after, on %d processors; ", load1, load2, cpus
    if (scheduling == "fifo") {
      printf "timed runs in the real-time FIFO class\n\n"
    } else {
      printf "timed runs in the normal class"
      if (load1 > cpus / 2 || load2 > cpus / 2) printf " (busy machine: wall times include waits for a processor)"
      printf "\n\n"
    }
    printf "%-30s %14s  %12s\n", "run", "instructions", "median wall"
    label["fdisk"] = "fdisk -l"
    label["sfdisk"] = "sfdisk --dump"
    label["R"] = "pirkel 0 R"
    label["plain"] = "pirkel (display, to a file)"
    label["R2T"] = "pirkel 0 R, 2 TiB sparse"
    label["plain2T"] = "pirkel display, 2 TiB sparse"
    label["floor"] = "floor: a static no-op program"
    split("fdisk sfdisk R plain R2T plain2T floor", order, " ")
    for (i = 1; i <= 7; ++i) {
      n = order[i]
      printf "%-30s %14s  %9.3f ms\n", label[n], grouped(ir[n]), ns[n] / 1e6
    }
    printf "\n%-30s %8s  %-11s %8s  %-11s %s\n", "ratio", "instr", "goal", "wall", "goal", ""
    row("R report / fdisk -l", "R", "fdisk", "<= 0.35", "<= 0.60")
    row("R report / sfdisk --dump", "R", "sfdisk", "", "")
    row("display / fdisk -l", "plain", "fdisk", "<= 0.25", "")
    row("display / sfdisk --dump", "plain", "sfdisk", "", "")
    row("R report, 2 TiB / sample", "R2T", "R", "~ 0.05", "~ 0.05")
    row("display, 2 TiB / sample", "plain2T", "plain", "~ 0.05", "~ 0.05")
    row("floor / fdisk -l", "floor", "fdisk", "", "")
    exit missed
  }'
