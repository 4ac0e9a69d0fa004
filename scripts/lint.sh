#!/usr/bin/env bash
# The house's static checks; any finding fails:
#   clang-tidy (.clang-tidy) over the program's own sources, with the compile commands of BUILD_DIR
#   (a configured tree, build-test by default, whose generated headers exist: build it first);
#   clang-format --dry-run -Werror (.clang-format) over those sources and the tests.
# scripts/test.sh full checks every file. With --changed (scripts/test.sh's quick run) only the files
# changed since this branch left main (the merge base with origin/main, else main; committed or not,
# and new files), and for a changed header the sources that include it; every file when there is no
# git checkout or no such base.
# Usage: scripts/lint.sh [--changed] [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
changed=no
if [[ ${1:-} == --changed ]]; then
  changed=yes
  shift
fi
build=${1:-build-test}
sources=(app install archive screens term support tools)

# The files to look at: tidied (.cpp of the sources) and formatted (sources and tests).
mapfile -d '' tidied < <(find "${sources[@]}" -name '*.cpp' -print0 | sort -z)
mapfile -d '' formatted < <(find "${sources[@]}" tests \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z)
base=
if [[ $changed == yes ]] && git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  base=$(git merge-base HEAD origin/main 2>/dev/null || git merge-base HEAD main 2>/dev/null || true)
fi
if [[ -n $base ]]; then
  declare -A touched=()
  while IFS= read -r -d '' file; do
    [[ -f $file ]] && touched[$file]=1
  done < <(git diff -z --name-only "$base" --; git ls-files -z --others --exclude-standard)
  keep_touched() {
    local -n list=$1
    local kept=() file
    for file in "${list[@]}"; do
      [[ -n ${touched[$file]:-} ]] && kept+=("$file")
    done
    list=("${kept[@]}")
  }
  # A header is checked through the sources that include it.
  for file in "${!touched[@]}"; do
    if [[ $file == *.h ]]; then
      while IFS= read -r -d '' user; do touched[$user]=1; done < <(grep -lZF "#include \"$file\"" "${tidied[@]}" || true)
    fi
  done
  keep_touched tidied
  keep_touched formatted
  echo "Lint of the files changed since $(git rev-parse --short "$base"): ${#tidied[@]} to tidy, ${#formatted[@]} to format"
fi

# The test binary compiles some of the tools' sources again with GCC's precompiled GoogleTest header,
# which clang cannot read: clang-tidy gets the program's and the tools' own compile commands, one per
# file. (python3 comes with clang-tidy, whose run-clang-tidy is written in it.)
db=$build/lint
mkdir -p "$db"
python3 - "$build/compile_commands.json" "$db/compile_commands.json" <<'EOF'
import json, sys
seen, kept = set(), []
for entry in json.load(open(sys.argv[1])):
    if "tests/CMakeFiles/" in entry["command"] or entry["file"] in seen:
        continue
    seen.add(entry["file"])
    kept.append(entry)
json.dump(kept, open(sys.argv[2], "w"), indent=1)
EOF

# One clang-tidy per file, in parallel; a file's output is shown only when it has findings.
tidy_one() {
  local out
  if ! out=$(clang-tidy -p "$1" --quiet --extra-arg=-Wno-unknown-warning-option "$2" 2>&1); then
    printf '%s\n' "$out" | grep -v ' warnings\? generated\.$' >&2
    return 1
  fi
}
export -f tidy_one
echo "== clang-tidy"
if ((${#tidied[@]})); then
  printf '%s\0' "${tidied[@]}" | xargs -0 -P "$(nproc)" -n 1 bash -c 'tidy_one "$0" "$1"' "$db" ||
    { echo "clang-tidy found the problems above (.clang-tidy says which checks run)" >&2; exit 1; }
fi

echo "== clang-format"
if ((${#formatted[@]})); then
  printf '%s\0' "${formatted[@]}" | xargs -0 clang-format --dry-run -Werror ||
    { echo "clang-format would change the files above: run clang-format -i on them" >&2; exit 1; }
fi
echo "Lint passed."
