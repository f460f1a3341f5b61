#!/usr/bin/env bash
# Builds the library and runs the whole test suite, once plainly and once
# under AddressSanitizer and UndefinedBehaviorSanitizer; warnings (with
# -Wshadow and -Wconversion) fail the build.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
# ZUNDSS_JOBS caps the parallel jobs (several builds sharing one machine).
jobs=${ZUNDSS_JOBS:-$(nproc)}
status=0
echo "== format"
bash scripts/format-check.sh || status=1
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

# Each libFuzzer target for a while from its seeds, under ASan and UBSan,
# when clang is there: every change is fuzzed on the open, read and edit
# paths. ZUNDSS_FUZZ_SECONDS sets the time per target (0 skips).
fuzz_seconds=${ZUNDSS_FUZZ_SECONDS:-30}
if [ "$fuzz_seconds" -gt 0 ] && command -v clang++ >/dev/null 2>&1; then
  dir=build/fuzz
  CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DZUNDSS_FUZZ=ON \
    -DZUNDSS_SANITIZE=ON -DZUNDSS_BENCH=OFF >/dev/null
  cmake --build "$dir" -j "$jobs" --target zundss_fuzz_open_read zundss_fuzz_open_dir zundss_fuzz_edit zundss_fuzz_seeds
  rm -rf "$dir/seeds" "$dir/corpus" "$dir/artifacts"
  mkdir -p "$dir/seeds/open_read" "$dir/seeds/open_dir" "$dir/seeds/edit" "$dir/artifacts"
  "$dir/fuzz/zundss_fuzz_seeds" "$dir/seeds/open_read" "$dir/seeds/open_dir" "$dir/seeds/edit" >/dev/null
  for target in open_read open_dir edit; do
    echo "== fuzz ($target, ${fuzz_seconds} s)"
    mkdir -p "$dir/corpus/$target"
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
      "$dir/fuzz/zundss_fuzz_$target" -max_len=65536 -timeout=10 -rss_limit_mb=2048 \
      -max_total_time="$fuzz_seconds" -print_final_stats=1 -artifact_prefix="$dir/artifacts/$target-" \
      "$dir/corpus/$target" "$dir/seeds/$target" >"$dir/fuzz-$target.log" 2>&1 ||
      {
        status=1
        tail -n 60 "$dir/fuzz-$target.log"
      }
    grep -E "stat::number_of_executed_units" "$dir/fuzz-$target.log" || true
  done
elif [ "$fuzz_seconds" -gt 0 ]; then
  echo "== fuzz: skipped, no clang++"
fi
exit $status
