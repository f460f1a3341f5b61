#!/usr/bin/env bash
# Builds the library and runs the whole test suite, once plainly and once
# under AddressSanitizer and UndefinedBehaviorSanitizer; warnings (with
# -Wshadow and -Wconversion) fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
jobs=$(nproc)
status=0
for variant in plain asan; do
  dir=build/$variant
  sanitize=OFF
  [ "$variant" = asan ] && sanitize=ON
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNDSS_SANITIZE=$sanitize -DZUNDSS_WERROR=ON >/dev/null
  cmake --build "$dir" -j "$jobs"
  echo "== tests ($variant)"
  ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    ctest --test-dir "$dir" -j "$jobs" --output-on-failure --timeout 300 || status=1
  if [ "$variant" = plain ]; then
    # The digit fields of the headers are local time: the host tests once
    # more in a time zone with daylight saving time.
    echo "== host tests ($variant, TZ=Europe/Berlin)"
    TZ=Europe/Berlin ctest --test-dir "$dir" -j "$jobs" -L host --output-on-failure --timeout 300 || status=1
  fi
done
exit $status
