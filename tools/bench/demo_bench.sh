#!/usr/bin/env bash
# Runs one benchmark inside the demo environment (test account server, stand-in tunnel core), in a
# virtual X display when there is no display:  tools/bench/demo_bench.sh bench_window [ARGS...]
set -euo pipefail
cd "$(dirname "$0")/../.."
bench="$1"
shift

cmake --preset default >/dev/null
cmake --build --preset default -j 3 --target "$bench" standin_singbox
command=(/usr/bin/python3 tools/demo/demo.py --run-dir "build/bench/.run-$bench" --exec "build/bench/$bench" "$@")
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  exec xvfb-run -a -s "-screen 0 1280x1024x24" "${command[@]}"
fi
exec "${command[@]}"
