#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing;
# clang and its runtime libraries build the libFuzzer targets; clang-format
# checks the layout of the sources.
set -euo pipefail
packages=(g++ cmake ninja-build pkg-config libssl-dev uuid-dev libinih-dev libgtest-dev libgmock-dev libbenchmark-dev tzdata
  clang libclang-rt-dev clang-format)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -ne 0 ] && SUDO="sudo"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "${missing[@]}"
fi
