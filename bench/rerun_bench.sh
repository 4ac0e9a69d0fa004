#!/usr/bin/env bash
# The second run's benchmark: wall time of a fresh `install auto ROOT` and of `install auto ROOT
# overwrite` over the unchanged tree it made, for two builds of the installer side by side (before
# and after a change), in interleaved rounds on the 1 GiB package of make_packages.py.
#
# Usage: bench/rerun_bench.sh OLD_INSTALL NEW_INSTALL [ROUNDS]
#   OLD_INSTALL, NEW_INSTALL  the two programs (app/install of two build trees)
#   ROUNDS                    rounds of both commands with both programs (default: 5)
# Needs python3, a tavpack in build-test/tools/tavpack, and about 3 GiB free in /tmp.
set -euo pipefail
cd "$(dirname "$0")/.."
old=$(realpath "$1")
new=$(realpath "$2")
rounds=${3:-5}
scratch=$(mktemp -d /tmp/rerun-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
python3 bench/make_packages.py "$scratch/files" >/dev/null
args=()
for s in ROOT DATA TEXT MENUS SCRIPT DOCS; do args+=("$s=$scratch/files/large/$s"); done
mkdir "$scratch/release"
build-test/tools/tavpack/tavpack create "$scratch/release/install_data.tav" "${args[@]}" >/dev/null
cd "$scratch/release"
cat install_data.tav >/dev/null
seconds() {
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
echo "| round | program | fresh install (s) | overwrite of the unchanged tree (s) |"
echo "|---|---|---|---|"
for round in $(seq "$rounds"); do
  # Each round the other program goes first, so that neither always follows the other's writes.
  order="old new"
  ((round % 2 == 0)) && order="new old"
  for who in $order; do
    bin=$old
    [[ $who == new ]] && bin=$new
    rm -rf "$scratch/root-$who"
    sync
    fresh=$(seconds "$bin" auto "$scratch/root-$who")
    sync
    over=$(seconds "$bin" auto "$scratch/root-$who" overwrite)
    echo "| $round | $who | $fresh | $over |"
  done
done
