#!/usr/bin/env bash
# Installs the Debian packages mivo needs to build and test, only those missing.
set -euo pipefail
packages=(g++ cmake make libnuma-dev libgtest-dev libgmock-dev util-linux binutils
  nlohmann-json3-dev python3 python3-jsonschema python3-matplotlib "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
