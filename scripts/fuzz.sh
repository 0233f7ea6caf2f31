#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang's libFuzzer and the address and
# undefined-behaviour sanitizers in build-fuzz/, and runs each for a bounded
# time as a test. Without clang++ the tests say SKIP (and ctest counts them
# as skipped), never passed.  Usage: scripts/fuzz.sh [seconds per target]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-15}
scripts/deps.sh fuzz
compiler=$(command -v clang++ || command -v c++)
cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER="$compiler" \
  -DVORN_FUZZ=ON -DVORN_TESTS=OFF -DVORN_FUZZ_SECONDS="$seconds" >/dev/null
cmake --build build-fuzz -j"$(nproc)"
ctest --test-dir build-fuzz -L fuzz --output-on-failure
