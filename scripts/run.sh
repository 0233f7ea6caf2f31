#!/usr/bin/env bash
# Builds everything and starts Vorn Host in this terminal (ESC ends it).
set -eu
cd "$(dirname "$0")/.."
scripts/build.sh
exec build/bin/vornhost "$@"
