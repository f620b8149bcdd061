#!/bin/sh
# Times the real page bridge under Xvfb (cold start, memory, then round trips beside a minimal
# WebKitGTK window). Usage: host/bench/bridge_bench.sh [build dir]; needs the targets
# bench_bridge, sorvanta_e2e and minimal_webview built.
set -eu
build="${1:-$(dirname "$0")/../../build}"
exec xvfb-run -a -s "-screen 0 1280x800x24" "$build/host/bench/bench_bridge"
