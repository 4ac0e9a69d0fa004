#!/usr/bin/env bash
# Counts the write(2) calls and bytes of one full header repaint with strace, standard output on
# /dev/null, as a cross-check of bench_output_writes' own count. Usage: bench/output_writes.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
driver=$build/bench/bench_output_writes
[[ -x $driver ]] || { echo "build $driver first" >&2; exit 1; }

"$driver"

command -v strace >/dev/null || { echo "strace is not installed: no cross-check" >&2; exit 0; }
# Writes to descriptor 1 of a run with one repaint and of a run with two; the difference is one
# repaint (both runs end in the same state, so creation and destruction cost the same).
count() {
  local log
  log=$(mktemp)
  strace -qq -e trace=write -e signal=none -o "$log" "$driver" --repaint "$1" >/dev/null 2>/dev/null
  awk '/^write\(1,/ { n++; sub(/.*= /, ""); bytes += $0 } END { printf "%d %d\n", n, bytes }' "$log"
  rm -f "$log"
}
read -r w1 b1 < <(count 1)
read -r w2 b2 < <(count 2)
echo "strace, standard output on /dev/null: one repaint = $((w2 - w1)) write calls, $((b2 - b1)) bytes"
