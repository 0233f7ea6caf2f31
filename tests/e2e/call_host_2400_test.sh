#!/usr/bin/env bash
# The call of call_host_test.sh on a 2400 bps line, the configuration's own
# default speed: a transfer there takes seconds a block, and still ends in order.
E2E_SPEED=2400 exec bash "$(dirname "$0")/call_host_test.sh" "$@"
