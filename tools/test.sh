#!/usr/bin/env bash
# Builds Pirkel (warnings are errors) and runs every test, then again under
# ASan and UBSan.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
export PIRKEL_REQUIRE_QEMU=1 PIRKEL_REQUIRE_TOOLS=1
jobs=$(nproc)
for variant in release sanitize; do
  dir=build
  flags=(-DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
  if [ "$variant" = sanitize ]; then
    dir=build-sanitize
    flags=(-DCMAKE_BUILD_TYPE=Debug -DPIRKEL_SANITIZE=ON -DCMAKE_COMPILE_WARNING_AS_ERROR=ON)
  fi
  cmake -S . -B "$dir" "${flags[@]}" >/dev/null
  cmake --build "$dir" -j "$jobs" >/dev/null
  echo "== tests ($variant)"
  ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300
  if [ "$variant" = release ]; then
    echo "== man page, install and package"
    bash tools/check_install.sh "$dir"
  fi
done
# A bounded run of every fuzz target, all at once.
echo "== fuzz targets (30 s each)"
bash tools/fuzz.sh 30
