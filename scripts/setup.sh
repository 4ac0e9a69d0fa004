#!/usr/bin/env bash
# Installs on a Debian machine what building needs (scripts/setup.sh build), that and what the quick
# tests need (scripts/setup.sh quick), or everything the full test run needs (scripts/setup.sh full,
# the default); does nothing when all is there. The packages are the distribution's unversioned
# names, which follow its own compilers from one release to the next.
set -euo pipefail

build_packages=(cmake ninja-build g++)
quick_packages=(
  libgtest-dev libgmock-dev
  libbenchmark-dev
  libvterm-dev pkgconf
  valgrind strace
  groff-base mandoc                     # the manual page's checks
  clang-tidy clang-format               # scripts/lint.sh
)
full_packages=(
  googletest                            # GoogleTest's sources, built for the cross targets
  clang libclang-rt-dev                 # libFuzzer and the sanitizers' runtimes for clang
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user file
)

packages=("${build_packages[@]}")
case ${1:-full} in
  build) ;;
  quick) packages+=("${quick_packages[@]}") ;;
  full) packages+=("${quick_packages[@]}" "${full_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [build|quick|full]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get install -y "${missing[@]}" </dev/null || { apt-get update && apt-get install -y "${missing[@]}" </dev/null; }
fi
