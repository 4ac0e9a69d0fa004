#!/usr/bin/env bash
# What a durable run costs: wall time of the installer's runs, each of which ends with syncfs(2)
# before it says it is done, against the previous release and against a floor made as durable
# (`cp -r` or `tar -xf` followed by `sync -f`, or only reading what the run must read). Prints a
# Markdown table of the figures.
#
# Usage: bench/durable_bench.sh [-n ROUNDS] [-d DIR] [-x OTHER_BUILD] [-f FIGURES] CURRENT_BUILD PREVIOUS_BUILD
#   CURRENT_BUILD, PREVIOUS_BUILD  build trees holding app/install (CURRENT_BUILD also tools/tavpack)
#   -n ROUNDS       rounds of every figure; each figure is the median of its rounds (default: 9)
#   -d DIR          where the packages and trees go, on the file system measured (default: /tmp)
#   -x OTHER_BUILD  a third build, timed beside the current one in the fresh installs (figures 1, 2)
#   -f FIGURES      the figures to measure, of 1-6, comma-separated (default: all)
# Needs python3, tar, cp, rsync, strace and about 10 GiB free in DIR (removed at the end).
#
# The figures:
#   1. `install auto ROOT` of the 1 GiB package into a fresh root: current, previous, and `cp -r`
#      of the package's files into a fresh directory followed by `sync -f` on it;
#   2. the same with 20,000 files of 1-8 KiB (all in DATA): against `tar -xf` + `sync -f`; and the
#      current program's system calls per file (strace -c -f, every call of the run / 20,000);
#   3. `install auto ROOT overwrite` right after a fresh install, of both packages: current,
#      previous, reading the archive and the tree once (`cat`), and `rsync -a` of the tree onto
#      an identical copy (which looks at sizes and times only); and the bytes it writes;
#   4. the same with 10 of the tree's files edited (a line appended) before the overwrite;
#   5. `install replace ROOT` of the 1 GiB package with the nine programs and prompts.dat, one
#      program of the tree changed: current against previous;
#   6. `install rollback ROOT` of an overwrite that replaced 100 edited files: the current program
#      against moving the 100 files into a folder and back by rename (`mv`) followed by `sync -f`;
#      and its fdatasync, fsync, syncfs and openat calls.
# Every figure's commands run in interleaved rounds, each round starting with another of them.
# Before each timed run its sources have just been read (the page cache is warm), what the run
# needs has been made (a fresh install before an overwrite), the last run's files removed, and
# `sync` has run, so that the run writes back only what it wrote itself. The first round is untimed
# and checks what each command did.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
rounds=9 base=/tmp other_build='' figures=1,2,3,4,5,6
while getopts n:d:x:f: opt; do
  case $opt in
    n) rounds=$OPTARG ;;
    d) base=$OPTARG ;;
    x) other_build=$OPTARG ;;
    f) figures=$OPTARG ;;
    *) exit 2 ;;
  esac
done
shift $((OPTIND - 1))
(($# == 2)) || { sed -n '7,13p' "$0" | cut -c 3- >&2; exit 2; }
cur_bin=$(realpath "$1/app/install")
old_bin=$(realpath "$2/app/install")
tavpack_bin=$(realpath "$1/tools/tavpack/tavpack")
oth_bin=
[[ -n $other_build ]] && oth_bin=$(realpath "$other_build/app/install")
for tool in python3 tar cp rsync strace; do
  command -v "$tool" >/dev/null || { echo "durable_bench: $tool is missing" >&2; exit 1; }
done
wants() { [[ ,$figures, == *,$1,* ]]; }
umask 022
load_start=$(cut -d ' ' -f 1-3 /proc/loadavg)

scratch=$(mktemp -d "$(realpath "$base")/durable-bench-XXXXXX")
trap 'rm -rf "$scratch"' EXIT
sections=(ROOT DATA TEXT MENUS SCRIPT DOCS)
files=$scratch/files

# The packages: the 1 GiB one of make_packages.py, the 20,000 small files with the three data files
# that `install auto` rewrites, and the 1 GiB one with the programs that `install replace` writes.
# The additions are hard links, so each package's files are those of make_packages.py.
python3 bench/make_packages.py "$files"
cp -al "$files/small" "$files/small_auto"
cp -al "$files/large/ROOT/tavrin.dat" "$files/small_auto/ROOT/"
cp -al "$files/large/DATA/mbases.dat" "$files/large/DATA/fbases.dat" "$files/small_auto/DATA/"
cp -al "$files/large" "$files/large_programs"
cp -al "$files/programs/ROOT/." "$files/large_programs/ROOT/"
cp -al "$files/programs/DATA/." "$files/large_programs/DATA/"
for pkg in large small_auto large_programs; do
  mkdir "$scratch/$pkg"
  args=()
  for s in "${sections[@]}"; do args+=("$s=$files/$pkg/$s"); done
  "$tavpack_bin" create "$scratch/$pkg/install_data.tav" "${args[@]}" >/dev/null
done
(cd "$files/small_auto" && tar -cf "$scratch/small_auto/files.tar" "${sections[@]}")
file_count() { find "$files/$1" -type f | wc -l; }
large_files=$(file_count large)
small_files=$(file_count small_auto)

dest=$scratch/dest
aside=$scratch/aside
tree5=$scratch/tree5
tree6=$scratch/tree6
out=/dev/null

declare -A bins=([cur]=$cur_bin [old]=$old_bin [oth]=$oth_bin)
warm_archive() { cat "$scratch/$1/install_data.tav" >/dev/null; }
# pick N ROOT: every Nth of the package's numbered files in the tree, by name; edit LIST ROOT appends
# a line to each file of the list.
pick() { (cd "$2" && find . -path ./backup -prune -o -type f -name 'f[0-9]*.dat' -print | sort | awk -v n="$1" 'NR % n == 1'); }
edit() { while read -r f; do echo "edited by durable_bench" >>"$2/$f"; done <"$1"; }
# Removes the run folders of a tree but the ones listed in FILE (those of its first install), so
# that every round finds the same backup/.
prune_runs() {
  local d
  [[ -d $1/backup ]] || return 0
  for d in "$1"/backup/*/; do
    [[ -d $d ]] || continue
    d=${d%/}
    grep -qxF "${d##*/}" "$2" || rm -rf "$d"
  done
}
# install_fresh PKG PROGRAM ROOT: an untimed install of the package into a fresh root.
install_fresh() {
  rm -rf "$3"
  (cd "$scratch/$1" && "${bins[$2]}" auto "$3" >"$scratch/log") || { echo "durable_bench: install of $1 failed" >&2; exit 1; }
}

# prepare LABEL: what a timed run of the label's command needs, untimed: its sources read, its
# tree made, the last run's files gone. Labels are FIGURE_PACKAGE_COMMAND (fresh_large_cur,
# over_small_floor, ...).
prepare() {
  local fig pkg cmd
  IFS=_ read -r fig pkg cmd <<<"$1"
  local archive=large
  [[ $pkg == small ]] && archive=small_auto
  case $fig in
    fresh)
      rm -rf "$dest"
      case $cmd in
        cp) find "$files/large" -type f -exec cat {} + >/dev/null ;;
        tar) cat "$scratch/small_auto/files.tar" >/dev/null ;;
        *) warm_archive "$archive" ;;
      esac
      ;;
    over | edit)
      local who=$cmd
      [[ $who == floor || $who == rsync ]] && who=cur
      install_fresh "$archive" "$who" "$dest"
      if [[ $cmd == rsync ]]; then
        rm -rf "$dest.copy"
        cp -a "$dest" "$dest.copy"
      fi
      if [[ $fig == edit ]]; then
        local every=$((large_files / 10))
        [[ $pkg == small ]] && every=$((small_files / 10))
        pick "$every" "$dest" >"$scratch/edited"
        edit "$scratch/edited" "$dest"
      fi
      warm_archive "$archive"
      ;;
    replace)
      prune_runs "$tree5-$cmd" "$scratch/runs5-$cmd"
      echo "changed by durable_bench" >>"$tree5-$cmd/tavsrv"
      warm_archive large_programs
      ;;
    rollback)
      if [[ $cmd == cur ]]; then
        prune_runs "$tree6" "$scratch/runs6"
        (cd "$scratch/large" && "$cur_bin" auto "$tree6" overwrite >"$scratch/log") ||
          { echo "durable_bench: the overwrite before the rollback failed" >&2; exit 1; }
      fi
      ;;
  esac
  sync
}

# run LABEL: the timed command of the label, from the package's directory; its standard output to
# $out. Returns the command's status.
run() {
  local fig pkg cmd
  IFS=_ read -r fig pkg cmd <<<"$1"
  case $fig-$cmd in
    fresh-cp) cp -r "$files/large" "$dest" && sync -f "$dest" ;;
    fresh-tar) mkdir "$dest" && tar -xf "$scratch/small_auto/files.tar" -C "$dest" && sync -f "$dest" ;;
    fresh-*) "${bins[$cmd]}" auto "$dest" >"$out" ;;
    over-floor | edit-floor) cat install_data.tav >/dev/null && find "$dest" -type f -exec cat {} + >/dev/null ;;
    over-rsync) rsync -a --exclude=/backup "$dest/" "$dest.copy/" ;;
    over-* | edit-*) "${bins[$cmd]}" auto "$dest" overwrite >"$out" ;;
    replace-*) "${bins[$cmd]}" replace "$tree5-$cmd" >"$out" ;;
    rollback-cur) "$cur_bin" rollback "$tree6" >"$out" ;;
    rollback-floor) sh "$scratch/moves.sh" ;;
  esac
}
dir_of() {
  case $1 in
    *_small_*) echo "$scratch/small_auto" ;;
    replace_*) echo "$scratch/large_programs" ;;
    *) echo "$scratch/large" ;;
  esac
}

# timed LABEL: prepares and runs the label's command once, and appends its wall time in
# nanoseconds to $scratch/t_LABEL. A command that fails ends the benchmark.
timed() {
  local label=$1 start end status=0
  prepare "$label"
  cd "$(dir_of "$label")"
  start=$(date +%s%N)
  run "$label" || status=$?
  end=$(date +%s%N)
  cd "$repo"
  ((status == 0)) || { echo "durable_bench: $label ended with status $status" >&2; exit 1; }
  echo $((end - start)) >>"$scratch/t_$label"
}

# check LABEL: an untimed run of the label's command, and a look at what it did.
check() {
  local label=$1 fig pkg cmd
  IFS=_ read -r fig pkg cmd <<<"$label"
  out=$scratch/out timed "$label"
  local fail=
  case $fig-$cmd in
    *-cp | *-tar | *-floor | *-rsync) ;;
    rollback-cur) tail -n 1 "$scratch/out" | grep -q '^Rolled back the run' || fail="no rollback line" ;;
    *) grep -qxE 'Installation complete|Operations complete' "$scratch/out" && ! grep -q ERROR "$scratch/out" ||
      fail="no success" ;;
  esac
  case $fig in
    fresh)
      local want=$large_files
      [[ $pkg == small ]] && want=$small_files
      (($(find "$dest" -path "$dest/backup" -prune -o -type f -print | wc -l) == want)) || fail="not $want files"
      ;;
    edit) [[ $cmd == floor ]] || while read -r f; do grep -q 'edited by durable_bench' "$dest/$f" && fail="$f still edited"; done <"$scratch/edited" ;;
    replace) cmp -s "$tree5-$cmd/tavsrv" "$files/programs/ROOT/tavsrv" || fail="tavsrv not replaced" ;;
    rollback) while read -r f; do grep -q 'edited by durable_bench' "$tree6/$f" || fail="$f not edited"; done <"$scratch/edited6" ;;
  esac
  rm -f "$scratch/t_$label"
  [[ -z $fail ]] || { echo "durable_bench: $label: $fail" >&2; cat "$scratch/out" >&2; exit 1; }
}

# measure LABEL...: the checking round, then $rounds interleaved rounds of the labels' commands.
measure() {
  local labels=("$@") n=$# r i
  echo "durable_bench: $rounds rounds of $*" >&2
  for label in "${labels[@]}"; do check "$label"; done
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < n; i++)); do timed "${labels[(i + r) % n]}"; done
  done
}

seconds() { awk -v v="$1" 'BEGIN { printf "%.3f", v / 1e9 }'; }
median_ns() { sort -n "$scratch/t_$1" | awk '{ v[NR] = $1 } END { print NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best_ns() { sort -n "$scratch/t_$1" | head -n 1; }
spread() { sort -n "$scratch/t_$1" | awk 'NR == 1 { min = $1 } { max = $1 } END { printf "%.3f-%.3f", min / 1e9, max / 1e9 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v max="$2" 'BEGIN { print (v <= max ? "met" : "MISSED") }'; }
rows=()
row() { rows+=("| $1 | $2 | $3 |"); }
time_row() { row "$1" "$(seconds "$(median_ns "$2")") s ($(spread "$2"))" ""; }
# ratio_row TEXT A B [TARGET]: the ratio of the medians of two labels (of their best runs in brackets).
ratio_row() {
  local r
  r=$(ratio "$(median_ns "$2")" "$(median_ns "$3")")
  row "$1" "$r (best runs: $(ratio "$(best_ns "$2")" "$(best_ns "$3")"))" "${4:+<= $4, $(verdict "$r" "$4")}"
}
# counts FILE CALL...: "call N" of each call in strace -c's summary, and the total.
counts() {
  local file=$1
  shift
  awk -v want=" $* " '$NF == "total" { t = $4 } index(want, " " $NF " ") { n[$NF] = $4 }
    END { split(substr(want, 2), w, " "); for (i = 1; i in w; i++) printf "%s %d, ", w[i], n[w[i]]; printf "total %d", t }' "$file"
}
strace_c() { strace -qq -f -c -o "$1" "${@:2}" >/dev/null; }
# write_row LABEL WHO: what the label's command writes, by the kernel's count, in an untimed run.
write_row() {
  local label=$1 wb cb wc cw status
  prepare "$label"
  cd "$(dir_of "$label")"
  read -r wb cb wc cw status < <(python3 "$repo/bench/io_count.py" write "${bins[${label##*_}]}" auto "$dest" overwrite)
  cd "$repo"
  ((status == 0)) || { echo "durable_bench: $label (write count) ended with status $status" >&2; exit 1; }
  row "$2: bytes written" "write_bytes $wb, cancelled_write_bytes $cb (dirty and then thrown away), wchar $wc in $cw calls" ""
}

with_other=()
[[ -n $oth_bin ]] && with_other=(oth)

# fresh_rows PKG FLOOR WHAT FLOOR_WHAT TARGET: the fresh installs of a package against the previous
# release, the other build and the floor (cp or tar), and their rows.
fresh_rows() {
  local pkg=$1 floor=$2
  measure "fresh_${pkg}_cur" "fresh_${pkg}_old" "fresh_${pkg}_$floor" "${with_other[@]/#/fresh_${pkg}_}"
  time_row "$3, fresh \`install auto\`: current" "fresh_${pkg}_cur"
  time_row "the same, previous release" "fresh_${pkg}_old"
  [[ -n $oth_bin ]] && time_row "the same, other build ($other_build)" "fresh_${pkg}_oth"
  time_row "$4 of its files + \`sync -f\`" "fresh_${pkg}_$floor"
  ratio_row "current / $4 + \`sync -f\`" "fresh_${pkg}_cur" "fresh_${pkg}_$floor" "$5"
  ratio_row "current / previous" "fresh_${pkg}_cur" "fresh_${pkg}_old"
  [[ -n $oth_bin ]] && ratio_row "other build / current" "fresh_${pkg}_oth" "fresh_${pkg}_cur"
  return 0
}

if wants 1; then
  fresh_rows large cp "1 GiB package ($large_files files)" "\`cp -r\`" 1.2
fi

if wants 2; then
  fresh_rows small tar "20,000 files of 1-8 KiB ($small_files with the data files)" "\`tar -xf\`" 1.1
  prepare fresh_small_cur
  (cd "$scratch/small_auto" && strace_c "$scratch/counts" "$cur_bin" auto "$dest")
  total=$(awk '$NF == "total" { print $4 }' "$scratch/counts")
  top=$(awk '$NF != "total" && $4 ~ /^[0-9]+$/ && $4 >= 1000 { printf "%s %.2f, ", $NF, $4 / 20000 }' "$scratch/counts")
  per_file=$(ratio "$total" 20000)
  row "current: system calls per file (strace -c -f, $total / 20,000)" "$per_file (${top%, })" "<= 13, $(verdict "$per_file" 13)"
fi

for fig in over edit; do
  { [[ $fig == over ]] && wants 3; } || { [[ $fig == edit ]] && wants 4; } || continue
  for pkg in large small; do
    if [[ $fig == over ]]; then
      measure "${fig}_${pkg}_cur" "${fig}_${pkg}_old" "${fig}_${pkg}_floor" "${fig}_${pkg}_rsync"
    else
      measure "${fig}_${pkg}_cur" "${fig}_${pkg}_old" "${fig}_${pkg}_floor"
    fi
    what="1 GiB package, overwrite of the unchanged tree"
    [[ $pkg == small ]] && what="20,000 small files, overwrite of the unchanged tree"
    [[ $fig == edit ]] && what="${what/unchanged tree/tree with 10 files edited}"
    target=1.1
    [[ $fig == edit ]] && target=1.2
    time_row "$what: current" "${fig}_${pkg}_cur"
    time_row "the same, previous release" "${fig}_${pkg}_old"
    time_row "reading the archive and the tree once (\`cat\`)" "${fig}_${pkg}_floor"
    ratio_row "current / reading once" "${fig}_${pkg}_cur" "${fig}_${pkg}_floor" "$target"
    ratio_row "current / previous" "${fig}_${pkg}_cur" "${fig}_${pkg}_old"
    if [[ $fig == over ]]; then
      time_row "\`rsync -a\` of the tree onto an identical copy (size and time only)" "${fig}_${pkg}_rsync"
      ratio_row "current / \`rsync -a\`" "${fig}_${pkg}_cur" "${fig}_${pkg}_rsync"
    fi
    write_row "${fig}_${pkg}_cur" "current"
    write_row "${fig}_${pkg}_old" "previous"
  done
done

if wants 5; then
  for who in cur old; do
    install_fresh large_programs "$who" "$tree5-$who"
    ls "$tree5-$who/backup" >"$scratch/runs5-$who" 2>/dev/null || true
  done
  measure replace_large_cur replace_large_old
  time_row "1 GiB package with its programs, \`install replace\` with one program changed: current" replace_large_cur
  time_row "the same, previous release" replace_large_old
  ratio_row "current / previous" replace_large_cur replace_large_old 1.2
  for who in cur old; do
    prepare "replace_large_$who"
    (cd "$scratch/large_programs" && strace_c "$scratch/counts" "${bins[$who]}" replace "$tree5-$who")
    row "the same, system calls of the $([[ $who == cur ]] && echo current || echo previous) program" \
      "$(counts "$scratch/counts" fdatasync fsync syncfs openat newfstatat pread64 read)" ""
  done
fi

if wants 6; then
  install_fresh large cur "$tree6"
  ls "$tree6/backup" >"$scratch/runs6" 2>/dev/null || true
  pick 20 "$tree6" >"$scratch/edited6"
  edit "$scratch/edited6" "$tree6"
  # The floor: the 100 files into a folder by one `mv`, and back by one `mv` for each directory
  # they came from, then `sync -f`: 200 renames in a few processes.
  mkdir "$aside"
  {
    echo "cd '$tree6'"
    echo "mv -t '$aside' $(tr '\n' ' ' <"$scratch/edited6")"
    awk -v aside="$aside" '{ d = $0; sub(/\/[^\/]*$/, "", d); n = $0; sub(/.*\//, "", n); l[d] = l[d] " " aside "/" n }
      END { for (d in l) print "mv -t " d l[d] }' "$scratch/edited6"
    echo "sync -f ."
  } >"$scratch/moves.sh"
  measure rollback_large_cur rollback_large_floor
  time_row "\`install rollback\` of an overwrite that replaced $(wc -l <"$scratch/edited6") files (1 GiB package's tree): current" rollback_large_cur
  time_row "moving the files into a folder and back (\`mv\`) + \`sync -f\`" rollback_large_floor
  ratio_row "current / moving them" rollback_large_cur rollback_large_floor 2
  prepare rollback_large_cur
  strace_c "$scratch/counts" "$cur_bin" rollback "$tree6"
  row "the same, system calls of the rollback" "$(counts "$scratch/counts" fdatasync fsync syncfs openat renameat2)" ""
fi

echo
echo "durable_bench: wall time, the median of $rounds rounds (their range in brackets); ratios of the"
echo "medians, and of the best runs in brackets; $(nproc) cores, $(uname -r), $(findmnt -no FSTYPE -T "$scratch") ($(findmnt -no OPTIONS -T "$scratch"));"
echo "load average at the start $load_start, at the end $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
echo "| Figure | Measured | Target |"
echo "|---|---|---|"
printf '%s\n' "${rows[@]}"
echo
