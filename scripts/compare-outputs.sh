#!/usr/bin/env bash
# Compares what two builds of the driver deliver, write and rebuild, byte for
# byte (bench/dump_outputs.cpp says what is dumped).
#
#   scripts/compare-outputs.sh BASE_LIB_DIR NEW_LIB_DIR [DUMP_OUTPUTS]
#
# Each LIB_DIR holds libzundss.so, libwin32compat.so and libxzunlog.so of one
# build (copy them aside before changing the code). DUMP_OUTPUTS defaults to
# build/bench/bench/dump_outputs.
set -euo pipefail
base=$(realpath "$1")
new=$(realpath "$2")
tool=${3:-build/bench/bench/dump_outputs}
root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
for side in base new; do
  lib=$base
  [ "$side" = new ] && lib=$new
  # The same work folder for both runs: the paths of the files written are
  # part of what the driver writes.
  rm -rf "$root/work" && mkdir -p "$root/work" "$root/$side"
  LD_LIBRARY_PATH=$lib "$tool" "$lib/libzundss.so" "$root/work" "$root/$side"
done
count=$(ls "$root/base" | wc -l)
if diff -r "$root/base" "$root/new" >/dev/null; then
  echo "same: $count results of $tool"
else
  diff -rq "$root/base" "$root/new" || true
  exit 1
fi
