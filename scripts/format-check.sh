#!/usr/bin/env bash
# Checks that every C and C++ file in the tree is formatted as .clang-format
# says, and names those that are not. With --fix it formats them instead.
set -euo pipefail
cd "$(dirname "$0")/.."
format=${CLANG_FORMAT:-clang-format}
command -v "$format" >/dev/null || { echo "format-check: $format not found" >&2; exit 2; }

mapfile -t files < <(git ls-files -- '*.c' '*.cpp' '*.h')
if [ "${1:-}" = "--fix" ]; then
  "$format" -i -- "${files[@]}"
  exit 0
fi

differ=()
for f in "${files[@]}"; do
  "$format" --dry-run --Werror -- "$f" >/dev/null 2>&1 || differ+=("$f")
done
if [ ${#differ[@]} -gt 0 ]; then
  printf '%s\n' "${differ[@]}"
  echo "format-check: ${#differ[@]} of ${#files[@]} files differ from .clang-format ($format --version: $("$format" --version | sed 's/.*version //'))" >&2
  echo "format-check: bash scripts/format-check.sh --fix formats them" >&2
  exit 1
fi
echo "format-check: ${#files[@]} files formatted"
