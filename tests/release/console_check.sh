#!/usr/bin/env bash
# Checks one release tarball against the tested build: its contents, that its programs are statically
# linked, and that its install (run through EMULATOR when given, e.g. qemu-aarch64) does on the demo
# package exactly what the tested build's install does. auto, extract '*' and replace run with the same
# paths under both; their standard output and status, and the trees they leave (type, mode, size and
# contents of every file, the data files among them), must match byte for byte.
# Usage: console_check.sh WORK_DIR REFERENCE_RELEASE_DIR TARBALL [EMULATOR...]
set -uo pipefail
work=$1
reference=$2
tarball=$3
shift 3
emulator=("$@")

fail() {
  echo "FAILED: $*" >&2
  exit 1
}

rm -rf "$work"
mkdir -p "$work/unpacked" || fail "cannot create $work"
tar -xzf "$tarball" -C "$work/unpacked" || fail "cannot unpack $tarball"
package=$work/unpacked/$(basename "$tarball" .tar.gz)

want="install install_data.tav tavpack tavrin-install.1 unix.install.txt upgrade.txt whatsnew.txt"
have=$(cd "$package" && ls | tr '\n' ' ')
[[ $have == "$want " ]] || fail "the tarball holds: $have; expected: $want"
for program in install tavpack; do
  description=$(file -b "$package/$program")
  echo "$program: $description"
  [[ $description == *"statically linked"* ]] || fail "$program is not statically linked"
done
cmp "$package/install_data.tav" "$reference/install_data.tav" || fail "the archive differs from the tested build's"

# The type, mode, size and SHA-256 of everything below a directory, one sorted line each. A run's
# journal tells its tree and archive by their identities (inodes, times), which differ from run to
# run: of a journal, its lines' kinds and file names are compared instead.
manifest() {
  (cd "$1" && find . -mindepth 1 ! -name journal -printf '%y %m %s %p\n' | LC_ALL=C sort) || return 1
  (cd "$1" && find . -mindepth 1 -name journal -printf '%y %m %p\n' | LC_ALL=C sort) || return 1
  (cd "$1" && find . -type f ! -name journal -print0 | LC_ALL=C sort -z | xargs -0 -r sha256sum) || return 1
  local journal
  while IFS= read -r -d '' journal; do
    echo "$journal:"
    awk -F '\t' '$1 == "tree" || $1 == "boot" || $1 == "from" { print $1; next } { print $1, $3 }' "$1/$journal" ||
      return 1
  done < <(cd "$1" && find . -type f -name journal -print0 | LC_ALL=C sort -z)
}

# The root the runs install into: short, since every directory of an installation must fit the data
# files' 80-character fields, and the same for both runs, so that the data files record the same paths.
scratch=$(mktemp -d /tmp/tavrin-check-XXXXXX) || fail "cannot create a scratch directory in /tmp"
trap 'rm -rf "$scratch"' EXIT

# Runs the console commands of the release directory $1 (with the emulator words after $2), the
# results going to $2.
run() {
  local dir=$1 results=$2
  shift 2
  rm -rf "${scratch:?}"/*
  mkdir -p "$scratch/extracted" "$results"
  local step
  for step in "auto $scratch/root" "extract * $scratch/extracted" "replace $scratch/root" "--version"; do
    local name=${step%% *}
    read -r -a words <<<"$step"
    (cd "$dir" && "$@" ./install "${words[@]}") >"$results/${name#--}.out" 2>"$results/${name#--}.err"
    echo "status $?" >>"$results/${name#--}.out"
  done
  # The run folders are named by the time of their run, which two runs need not share.
  manifest "$scratch/root" | sed -E 's#backup/[0-9]{8}-[0-9]{6}(-[0-9]{2})?#backup/RUN#' >"$results/root.tree" ||
    fail "cannot list $scratch/root"
  manifest "$scratch/extracted" >"$results/extracted.tree" || fail "cannot list $scratch/extracted"
}

run "$reference" "$work/expected"
run "$package" "$work/actual" "${emulator[@]}"
[[ -s $work/expected/root.tree ]] || fail "the tested build installed nothing"
diff -r "$work/expected" "$work/actual" || fail "the release program's results differ from the tested build's"
echo "auto, extract, replace and --version: the same output, status and trees as the tested build"
