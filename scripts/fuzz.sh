#!/usr/bin/env bash
# Runs every fuzz target of a fuzz build for the given number of seconds each, on a scratch copy of
# its seed corpus (fuzz/corpus/<target>/); an input that fails is kept as BUILD_DIR/fuzz/<target>-crash-...
# Usage: scripts/fuzz.sh BUILD_DIR SECONDS
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:?build directory}
seconds=${2:-10}

shopt -s nullglob
targets=("$build"/fuzz/fuzz_*)
for target in "${targets[@]}"; do
  [[ -x $target && -f $target ]] || continue
  name=$(basename "$target")
  scratch=$(mktemp -d)
  trap 'rm -rf "$scratch"' EXIT
  seeds=fuzz/corpus/${name#fuzz_}
  echo "== $name: ${seconds}s"
  if [[ -d $seeds ]]; then
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz/$name-" "$scratch" "$seeds" </dev/null
  else
    "$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 -artifact_prefix="$build/fuzz/$name-" "$scratch" </dev/null
  fi
  rm -rf "$scratch"
  trap - EXIT
done
