#!/usr/bin/env bash
# Builds Pirkel, makes the sample disk image and shows its partition record.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
build/make_sample build/sample.img
exec build/pirkel --disk build/sample.img "$@"
