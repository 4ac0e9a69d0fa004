#!/usr/bin/env bash
# Builds and runs the tests, with compiler warnings as errors. Two speeds:
#   scripts/test.sh        quick, the loop of an edit: one Release tree (build-test) with the program,
#                          the tools, every unit and end-to-end test (each in its own process) but the
#                          power cuts, and a replay of the fuzz targets' seed inputs, after clang-tidy
#                          and clang-format (scripts/lint.sh) of the files changed since the branch left
#                          main
#   scripts/test.sh full   the quick run with the lint of every file, the power cuts (ctest label
#                          power_cut: runs cut by a power loss on loop devices, as root) and the whole
#                          suite once more in one shuffled process (ctest label whole_suite), then the
#                          release tarballs of every architecture (dist), checked as shipped (the ARM
#                          programs and their portable unit tests under qemu-user), the tests again
#                          under AddressSanitizer and UndefinedBehaviorSanitizer (build-sanitize), and
#                          each fuzz target for 10
#                          seconds (build-fuzz, clang). This is what CI runs.
set -euo pipefail
cd "$(dirname "$0")/.."

mode=${1:-quick}
case $mode in
  quick | full) ;;
  *)
    echo "usage: scripts/test.sh [full]" >&2
    exit 2
    ;;
esac
scripts/setup.sh "$mode"

jobs=$(nproc)
common=(-G Ninja -DINSTALLER_WERROR=ON)
if command -v ccache >/dev/null; then
  common+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
release_checks=OFF
[[ $mode == full ]] && release_checks=ON
# Tests that need root's powers skip without them. The full run as root has them, so there such a
# skip means a broken machine or harness: the tests fail it instead (tests/harness/root_only.h).
if [[ $mode == full && $(id -u) == 0 ]]; then
  export INSTALLER_EXPECT_ROOT=1
fi

cmake -S . -B build-test "${common[@]}" -DCMAKE_BUILD_TYPE=Release -DINSTALLER_RELEASE_CHECKS=$release_checks \
  -DINSTALLER_DIST_JOBS="$jobs" >/dev/null
cmake --build build-test --parallel "$jobs"
# The static checks first, where a finding should not wait for the tests: of every file in the full
# run; in the quick one of the files changed on this branch, which takes seconds, not minutes.
if [[ $mode == full ]]; then
  scripts/lint.sh build-test
  ctest --test-dir build-test --output-on-failure --parallel "$jobs" --label-exclude release
else
  scripts/lint.sh --changed build-test
  ctest --test-dir build-test --output-on-failure --parallel "$jobs" --label-exclude 'release|whole_suite|power_cut'
fi
if [[ $mode == quick ]]; then
  echo "Quick tests passed (scripts/test.sh full adds the whole lint, the power cuts, the one-process suite,"
  echo "the release tarballs, sanitizers and fuzzing)."
  exit 0
fi

cmake --build build-test --target dist --parallel "$jobs"
ctest --test-dir build-test --output-on-failure --parallel "$jobs" --label-regex release

cmake -S . -B build-sanitize "${common[@]}" -DCMAKE_BUILD_TYPE=Debug -DINSTALLER_SANITIZE=ON >/dev/null
cmake --build build-sanitize --parallel "$jobs"
ctest --test-dir build-sanitize --output-on-failure --parallel "$jobs"

cmake -S . -B build-fuzz "${common[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DINSTALLER_FUZZ=ON >/dev/null
cmake --build build-fuzz --parallel "$jobs"
scripts/fuzz.sh build-fuzz 10

echo "All tests passed."
