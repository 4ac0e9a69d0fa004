#!/usr/bin/env bash
# Installs on a Debian machine what building needs (scripts/setup.sh build), or that and what the tests
# need (scripts/setup.sh, or scripts/setup.sh test); does nothing when all is there. The packages are
# the distribution's unversioned names, which follow its own compilers from one release to the next.
set -euo pipefail

build_packages=(cmake ninja-build g++)
test_packages=(
  libgtest-dev libgmock-dev googletest  # googletest: the sources, built for the cross targets
  libbenchmark-dev
  libvterm-dev pkgconf
  clang libclang-rt-dev                 # libFuzzer and the sanitizers' runtimes for clang
  valgrind strace
  g++-aarch64-linux-gnu g++-arm-linux-gnueabihf qemu-user file
  groff-base mandoc                     # the manual page's checks
)

packages=("${build_packages[@]}")
case ${1:-test} in
  build) ;;
  test) packages+=("${test_packages[@]}") ;;
  *)
    echo "usage: scripts/setup.sh [build|test]" >&2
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
