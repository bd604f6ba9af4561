#!/usr/bin/env bash
# Start-up figures of the client against a bare Qt Quick window: builds what is needed, then runs
# build/bench/bench_startup inside the demo environment (test account server, stand-in tunnel core),
# in a virtual X display when there is no display. Arguments go to bench_startup
# (--rounds N, --hold-seconds S, --screenshots DIR).
set -euo pipefail
cd "$(dirname "$0")/../.."

cmake --preset default >/dev/null
cmake --build --preset default -j 3 --target bench_startup standin_singbox
command=(/usr/bin/python3 tools/demo/demo.py --run-dir build/bench/.run --exec build/bench/bench_startup "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "${command[@]}"
fi
exec "${command[@]}"
