#!/usr/bin/env bash
# Start-up figures of the client against a bare Qt Quick window: build/bench/bench_startup inside the
# demo environment (see demo_bench.sh). Arguments go to bench_startup
# (--rounds N, --hold-seconds S, --screenshots DIR).
exec "$(dirname "$0")/demo_bench.sh" bench_startup "$@"
