#!/usr/bin/env bash
# Installs what a fresh Debian 12 machine lacks to build, test and run the project (Debian packages
# only). Idempotent: it installs nothing when everything is there.
set -euo pipefail

packages=(
  cmake ninja-build g++ clang libclang-rt-14-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  binutils python3
  pkg-config libudev-dev umockdev libumockdev-dev libhidapi-dev libevdev-dev
  qt6-base-dev
  dpkg-dev file lintian man-db nsis lld systemd
  googletest g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix wine64
)
# Extra groups, asked for by name: KVE_BOOTSTRAP_EXTRAS="..." adds more packages.
if [[ -n "${KVE_BOOTSTRAP_EXTRAS:-}" ]]; then
  read -r -a extra <<<"$KVE_BOOTSTRAP_EXTRAS"
  packages+=("${extra[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  exit 0
fi

echo "bootstrap: installing ${missing[*]}" >&2
sudo=""
if [[ $(id -u) -ne 0 ]]; then
  sudo="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$sudo apt-get update -qq
$sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
