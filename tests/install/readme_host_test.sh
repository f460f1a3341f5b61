#!/usr/bin/env bash
# Installs the build into a scratch prefix, compiles the C program of the
# README against it with pkg-config, and runs it on a fixture dictation with
# nothing but the installed files to go by.
set -euo pipefail
cmake=$1 build=$2 readme=$3 make_dictation=$4 cc=$5 flags=$6

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
"$cmake" --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "FAIL: $*" >&2; exit 1; }

# What a host finds: the header, the versioned libraries with their links,
# a run path that names their own folder, the pkg-config file.
[ -f "$prefix/include/ffd.h" ] || fail "ffd.h not installed"
pc=$(find "$prefix" -name zundss.pc)
[ -n "$pc" ] || fail "zundss.pc not installed"
libdir=$(dirname "$(dirname "$pc")")
for lib in zundss win32compat xzunlog; do
  [ -f "$libdir/lib$lib.so.1.0.0" ] || fail "lib$lib.so.1.0.0 not installed"
  [ "$(readlink "$libdir/lib$lib.so.1")" = "lib$lib.so.1.0.0" ] || fail "lib$lib.so.1 link"
  [ "$(readlink "$libdir/lib$lib.so")" = "lib$lib.so.1" ] || fail "lib$lib.so link"
  readelf -d "$libdir/lib$lib.so.1.0.0" | grep -q "(RUNPATH).*\[\$ORIGIN\]" || fail "lib$lib run path"
done

# The program is the README's only C block.
awk '/^```c$/ { inside = 1; next } inside && /^```$/ { exit } inside' "$readme" >"$work/host.c"
[ -s "$work/host.c" ] || fail "no C block in $readme"
export PKG_CONFIG_PATH=$(dirname "$pc")
# shellcheck disable=SC2046,SC2086
"$cc" -std=c11 -Wall -Wextra -Werror -pedantic $flags "$work/host.c" -o "$work/host" \
  $(pkg-config --cflags --libs zundss)

"$make_dictation" "$work/memo.dss"
driver=$(pkg-config --variable=driver zundss)
(cd "$work" && env -u LD_LIBRARY_PATH ./host memo.dss "$driver") >"$work/out" || {
  cat "$work/out"
  fail "the host program failed"
}
cat "$work/out"
expected=$'memo.dss: 12000 Hz, 42-byte slots, 4200 bytes of sound\nread 4200 bytes in 2 reads'
[ "$(cat "$work/out")" = "$expected" ] || fail "unexpected output"
