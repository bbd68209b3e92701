#!/usr/bin/env bash
# Builds Pirkel, makes the sample disk image and a sample system floppy, and
# shows the disk's partition record.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$(nproc)" >/dev/null
build/make_sample build/sample.img
bash tests/fixtures/make_fat_fixtures.sh build/floppy - >/dev/null
echo "Sample floppy: build/floppy/floppy.img (build/pirkel --disk build/sample.img --floppy build/floppy/floppy.img 0 SYS)" >&2
exec build/pirkel --disk build/sample.img "$@"
