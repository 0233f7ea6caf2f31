#!/usr/bin/env bash
# Builds everything and runs every test: unit, scenario and end-to-end.
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
ctest --test-dir build --output-on-failure -j"$(nproc)"
