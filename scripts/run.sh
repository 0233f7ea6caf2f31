#!/usr/bin/env bash
# The main job: builds everything and runs the demo, Vorn Call calling Vorn
# Host on a virtual phone line, files crossing both ways (see scripts/demo.sh).
set -eu
cd "$(dirname "$0")/.."
exec scripts/demo.sh "$@"
