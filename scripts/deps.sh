#!/usr/bin/env bash
# Installs the Debian packages mivo needs to build and test, only those missing.
set -euo pipefail
# Build: compiler, CMake, libnuma, GoogleTest, nlohmann-json.
build=(g++ cmake make libnuma-dev libgtest-dev libgmock-dev nlohmann-json3-dev)
# Programs the test scripts call: unshare, flock, dmesg (util-linux), mount,
# pgrep (procps), renice (bsdutils), objdump and readelf (binutils), awk
# (mawk), getconf and ldd (libc-bin), dpkg-deb, apt-get, and the basic tools.
# The guest runs add their emulator, busybox-static, cpio, xz-utils and zstd
# through this script when they start, and so do the fleet scripts their batch
# system (slurmctld slurmd slurm-client munge) and ansible-core, and the
# Prometheus test prometheus and prometheus-node-exporter, the report's browser
# test chromium.
tests=(util-linux mount procps bsdutils binutils mawk libc-bin dpkg apt coreutils findutils
       diffutils grep sed tar gzip)
# The result document's schema check and scripts/mivo-plot.
python=(python3 python3-jsonschema python3-matplotlib)
packages=("${build[@]}" "${tests[@]}" "${python[@]}" "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  # Tests that install their own packages may run side by side: wait for the lock.
  apt-get -o DPkg::Lock::Timeout=600 update -qq
  apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
