#!/usr/bin/env bash
# The house's static checks, part of scripts/test.sh full; any finding fails:
#   clang-tidy (.clang-tidy) over the program's own sources, with the compile commands of BUILD_DIR
#   (a configured tree, build-test by default, whose generated headers exist: build it first);
#   clang-format --dry-run -Werror (.clang-format) over those sources and the tests.
# Usage: scripts/lint.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build-test}
sources=(app install archive screens term support tools)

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
find "${sources[@]}" -name '*.cpp' -print0 | sort -z | xargs -0 -P "$(nproc)" -n 1 bash -c 'tidy_one "$0" "$1"' "$db" ||
  { echo "clang-tidy found the problems above (.clang-tidy says which checks run)" >&2; exit 1; }

echo "== clang-format"
find "${sources[@]}" tests \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) -print0 | sort -z |
  xargs -0 clang-format --dry-run -Werror ||
  { echo "clang-format would change the files above: run clang-format -i on them" >&2; exit 1; }
echo "Lint passed."
