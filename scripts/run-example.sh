#!/usr/bin/env bash
# Builds the library and runs the example host; arguments go to the host
# (none: it makes and shows a demonstration dictation).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build/plain -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/plain -j "$(nproc)" --target zundss zundss_host
exec build/plain/examples/zundss_host "$@"
