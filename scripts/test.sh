#!/usr/bin/env bash
# Builds everything and runs every test, with warnings as errors:
#   build-test      Release: the unit and end-to-end tests, the manual page's checks, and the release
#                   tarballs of every architecture (dist), checked as shipped; the ARM programs and
#                   their portable unit tests run under qemu-user
#   build-sanitize  Debug: the same tests under AddressSanitizer and UndefinedBehaviorSanitizer
#   build-fuzz      a short run of each fuzz target (clang)
set -euo pipefail
cd "$(dirname "$0")/.."

scripts/setup.sh test

jobs=$(nproc)

cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=Release -DINSTALLER_WERROR=ON -DINSTALLER_RELEASE_CHECKS=ON
cmake --build build-test
ctest --test-dir build-test --output-on-failure -j"$jobs"

cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DINSTALLER_WERROR=ON -DINSTALLER_SANITIZE=ON
cmake --build build-sanitize
ctest --test-dir build-sanitize --output-on-failure -j"$jobs"

cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DINSTALLER_WERROR=ON \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DINSTALLER_FUZZ=ON
cmake --build build-fuzz
scripts/fuzz.sh build-fuzz 10

echo "All tests passed."
