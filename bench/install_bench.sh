#!/usr/bin/env bash
# The installer's whole-program benchmark: wall time of `install auto` and `install extract '*'`
# against `tar -xf` and `cp -r` of the same files, peak resident memory for a 100 MiB and a 1 GiB
# package, many small files, and what is read of the archive. Prints a Markdown table of the figures.
#
# Usage: bench/install_bench.sh [BUILD_DIR] [RUNS]
#   BUILD_DIR  build tree holding app/install and tools/tavpack/tavpack (default: build)
#   RUNS       timed runs of each command; every figure is their median (default: 9)
# Needs python3, tar, cp, strace, /usr/bin/time and about 5 GiB free in /tmp.
#
# The packages come from bench/make_packages.py (fixed seed). Every timed command writes into a
# destination that does not exist yet, after `sync`, with the sources, tars and archives in the
# page cache (one untimed warm-up round, which also checks that every command writes the same files).
# Rounds interleave the commands, each round starting with another, so that load from elsewhere on
# the machine falls on all alike.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$(pwd)
build=${1:-build}
runs=${2:-9}
install_bin=$(realpath "$build/app/install")
tavpack_bin=$(realpath "$build/tools/tavpack/tavpack")
for tool in python3 tar cp strace /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "install_bench: $tool is missing" >&2; exit 1; }
done
umask 022
load_start=$(cut -d ' ' -f 1-3 /proc/loadavg)

scratch=$(mktemp -d /tmp/install-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
sections=(ROOT DATA TEXT MENUS SCRIPT DOCS)

python3 bench/make_packages.py "$scratch/files"
for pkg in large medium small; do
  mkdir "$scratch/$pkg"
  args=()
  for s in "${sections[@]}"; do args+=("$s=$scratch/files/$pkg/$s"); done
  "$tavpack_bin" create "$scratch/$pkg/install_data.tav" "${args[@]}" >/dev/null
  (cd "$scratch/files/$pkg" && tar -cf "$scratch/$pkg/files.tar" "${sections[@]}")
done
mkdir "$scratch/noarchive"

dest=$scratch/dest
out=/dev/null
fresh() { rm -rf "$dest"; sync; }
# Reads a command's sources once, untimed, so that its run finds them in the page cache even when
# something else on the machine has pushed them out since the last run.
warm() {
  case $2 in
    tar) cat "$scratch/$1/files.tar" >/dev/null ;;
    cp) find "$scratch/files/$1" -type f -exec cat {} + >/dev/null ;;
    *) cat "$scratch/$1/install_data.tav" >/dev/null ;;
  esac
}

# timed LABEL COMMAND...: runs the command once from the current directory, appends its wall time
# in nanoseconds to $scratch/t_LABEL, its processor time (user + system) in seconds to
# $scratch/c_LABEL and its peak resident set in KiB to $scratch/m_LABEL. Standard
# output goes to $out (/dev/null in the timed rounds, so that the console lines cost what they cost
# the program, not what a log file on the same disk costs). A command that fails ends the benchmark.
timed() {
  local label=$1 start end status=0
  shift
  start=$(date +%s%N)
  /usr/bin/time -f "%M %U %S" -o "$scratch/rss" "$@" >"$out" || status=$?
  end=$(date +%s%N)
  ((status == 0)) || { echo "install_bench: $label: '$*' ended with status $status" >&2; exit 1; }
  echo $((end - start)) >>"$scratch/t_$label"
  tail -n 1 "$scratch/rss" | awk '{ print $1 }' >>"$scratch/m_$label"
  tail -n 1 "$scratch/rss" | awk '{ print $2 + $3 }' >>"$scratch/c_$label"
}

# run_one PKG COMMAND: one timed run of a command on one package, from the package's directory,
# into a destination that does not exist yet (tar and the installer's extract get it made empty).
# The command extract_log is install extract with its console lines going to a file on the same disk.
run_one() {
  local pkg=$1 cmd=$2
  cd "$scratch/$pkg"
  warm "$pkg" "$cmd"
  # The last run's files go only now, just before this run: the machine is a virtual one that hands
  # memory left free for a second or two back to its host, and taking it back costs the next run
  # up to twice its time. So every run starts the same short while after the same kind of removal.
  fresh
  case $cmd in
    auto) timed "${pkg}_$cmd" "$install_bin" auto "$dest" ;;
    extract) mkdir "$dest" && timed "${pkg}_$cmd" "$install_bin" extract '*' "$dest" ;;
    extract_log) mkdir "$dest" && out=$scratch/log timed "${pkg}_$cmd" "$install_bin" extract '*' "$dest" ;;
    tar) mkdir "$dest" && timed "${pkg}_$cmd" tar -xf files.tar -C "$dest" ;;
    cp) timed "${pkg}_$cmd" cp -r "$scratch/files/$pkg" "$dest" ;;
  esac
  if [[ -n ${check:-} ]]; then
    listing "$dest" >"$scratch/got"
    cmp -s "$scratch/got" "$scratch/want" || { echo "install_bench: $cmd ($pkg) wrote other files than the package's" >&2; exit 1; }
    local log=$out
    [[ $cmd == extract_log ]] && log=$scratch/log
    if [[ $cmd == auto || $cmd == extract* ]]; then
      tail -n 1 "$log" | grep -qxE 'Operations complete|Installation complete' && ! grep -q ERROR "$log" ||
        { echo "install_bench: $cmd ($pkg) did not report success:" >&2; cat "$log" >&2; exit 1; }
    fi
  fi
  cd "$repo"
}
# The commands measured on each package: the small and medium ones serve one figure each.
commands_of() {
  case $1 in
    large) echo auto extract tar cp ;;
    medium) echo auto extract ;;
    small) echo extract tar extract_log ;;
  esac
}

# Name, mode and digest of every file under a directory, whatever the directories they stand in,
# but for the three data files, which install auto rewrites with the chosen directories.
listing() {
  (cd "$1" && find . -type f -exec md5sum {} + | awk '{ n = $2; sub(/.*\//, "", n); print n, $1 }' | sort >"$scratch/sums" &&
    find . -type f -printf '%f %m\n' | sort | join - "$scratch/sums" | grep -vE '^(tavrin|mbases|fbases)\.dat ')
}

# Warm-up round: checks what each command writes.
for pkg in large medium small; do
  listing "$scratch/files/$pkg" >"$scratch/want"
  for cmd in $(commands_of "$pkg"); do out=$scratch/out check=1 run_one "$pkg" "$cmd"; done
done
rm -f "$scratch"/[tcm]_*

for ((run = 1; run <= runs; run++)); do
  for pkg in large medium small; do
    # Each round starts with another command, so that none always follows the same one.
    read -ra cmds <<<"$(commands_of "$pkg")"
    for ((i = 0; i < ${#cmds[@]}; i++)); do run_one "$pkg" "${cmds[(i + run) % ${#cmds[@]}]}"; done
  done
done

median() { sort -n "$scratch/t_$1" | awk '{ v[NR] = $1 } END { printf "%.3f", (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2) / 1e9 }'; }
cpu() { sort -n "$scratch/c_$1" | awk '{ v[NR] = $1 } END { printf "%.2f", NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }
best() { sort -n "$scratch/t_$1" | head -n 1; }
spread() { sort -n "$scratch/t_$1" | awk 'NR == 1 { min = $1 } { max = $1 } END { printf "%.3f-%.3f", min / 1e9, max / 1e9 }'; }
peak() { sort -n "$scratch/m_$1" | tail -n 1; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", a / b }'; }
verdict() { awk -v v="$1" -v max="$2" 'BEGIN { print (v <= max ? "met" : "MISSED") }'; }

# What an extract of the archive's last entry alone, and a whole install, take from the archive.
# strace sums the bytes of every call on the archive's descriptor; rchar (the kernel's count of the
# process's reads, less that of a run that finds no archive: the loader reading libraries) counts
# read, pread and copy_file_range but not splice, by which entries over 64 KiB travel.
cd "$scratch/large"
"$tavpack_bin" list install_data.tav >"$scratch/list"
entries=$(wc -l <"$scratch/list")
last=$(tail -n 1 "$scratch/list")
last_name=${last##* }
last_size=$(awk '{ print $3 }' <<<"$last")
data_bytes=$(awk '{ s += $3 } END { print s }' "$scratch/list")
small_bytes=$(awk '$3 <= 65536 { s += $3 } END { print s + 0 }' "$scratch/list")
headers=$((11 + entries * 98))
last_expect=$((headers + last_size))
last_expect_rchar=$((headers + (last_size <= 65536 ? last_size : 0)))
# install auto reads the archive header once and the entry headers seven times: a walk that checks
# the whole archive before anything is created, then the six sections' walks.
entry_headers=$((entries * 98))
auto_expect=$((11 + 7 * entry_headers + data_bytes))
# The rewrite of the data files reads them whole twice (the copy that keeps their holes, then the
# records to change), and rchar counts that too.
data_files_bytes=$(cat "$scratch/files/large/ROOT/tavrin.dat" "$scratch/files/large/DATA/"[mf]bases.dat | wc -c)
auto_expect_rchar=$((11 + 7 * entry_headers + small_bytes + 2 * data_files_bytes))

read -r base_rchar _ _ < <(cd "$scratch/noarchive" && python3 "$repo/bench/io_count.py" read "$install_bin" extract x)
# archive_reads COMMAND...: runs the command under strace and prints the bytes and calls that read
# the archive, then "name:calls:bytes" for each kind of call.
archive_reads() {
  strace -qq -y -e trace=read,pread64,copy_file_range,sendfile,splice -o "$scratch/trace" "$@" >/dev/null
  awk 'index($0, "install_data.tav>") == 0 { next }
    { call = $0; sub(/\(.*/, "", call); n[call]++; b[call] += $NF; total += $NF; calls++ }
    END { printf "%d %d", total, calls; for (c in n) printf " %s:%d:%d", c, n[c], b[c]; print "" }' "$scratch/trace"
}
fresh && mkdir "$dest"
read -r last_rchar _ last_status < <(python3 "$repo/bench/io_count.py" read "$install_bin" extract "$last_name" "$dest")
fresh && mkdir "$dest"
read -r last_bytes last_calls last_detail < <(archive_reads "$install_bin" extract "$last_name" "$dest")
fresh
read -r auto_rchar _ auto_status < <(python3 "$repo/bench/io_count.py" read "$install_bin" auto "$dest")
fresh
read -r auto_bytes auto_calls auto_detail < <(archive_reads "$install_bin" auto "$dest")
fresh
((last_status == 0 && auto_status == 0)) || { echo "install_bench: read-count runs failed" >&2; exit 1; }

# System calls per file for the small files.
cd "$scratch/small" && mkdir "$dest"
strace -qq -c -o "$scratch/counts" "$install_bin" extract '*' "$dest" >/dev/null
small_calls=$(awk '$NF == "total" { print $4 }' "$scratch/counts")
fresh
cd "$repo"

la=$(median large_auto) le=$(median large_extract) lt=$(median large_tar) lc=$(median large_cp)
se=$(median small_extract) st=$(median small_tar) sl=$(median small_extract_log)
echo
echo "install_bench: wall time, the median of $runs runs each (their range in brackets) and the median"
echo "processor time of the command (user + system); ratios of the medians, and of the best runs in"
echo "brackets; $(nproc) cores, $(uname -r), $(findmnt -no FSTYPE -T "$scratch");"
echo "load average at the start $load_start, at the end $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo
echo "| Figure | Measured | Target |"
echo "|---|---|---|"
echo "| 1 GiB package ($entries files): \`install auto\` | $la s ($(spread large_auto)); processor $(cpu large_auto) s | |"
echo "| 1 GiB package: \`install extract '*'\` | $le s ($(spread large_extract)); processor $(cpu large_extract) s | |"
echo "| 1 GiB package: \`tar -xf\` | $lt s ($(spread large_tar)); processor $(cpu large_tar) s | |"
echo "| 1 GiB package: \`cp -r\` | $lc s ($(spread large_cp)); processor $(cpu large_cp) s | |"
echo "| \`install auto\` / \`tar -xf\` | $(ratio "$la" "$lt") (best runs: $(ratio "$(best large_auto)" "$(best large_tar)")) | <= 0.55, $(verdict "$(ratio "$la" "$lt")" 0.55) |"
echo "| \`install auto\` / \`cp -r\` | $(ratio "$la" "$lc") (best runs: $(ratio "$(best large_auto)" "$(best large_cp)")) | <= 1.15, $(verdict "$(ratio "$la" "$lc")" 1.15) |"
echo "| \`install extract '*'\` / \`tar -xf\` | $(ratio "$le" "$lt") (best runs: $(ratio "$(best large_extract)" "$(best large_tar)")) | <= 0.55, $(verdict "$(ratio "$le" "$lt")" 0.55) |"
echo "| \`install extract '*'\` / \`cp -r\` | $(ratio "$le" "$lc") (best runs: $(ratio "$(best large_extract)" "$(best large_cp)")) | <= 1.15, $(verdict "$(ratio "$le" "$lc")" 1.15) |"
for pkg in medium large; do
  size=$([[ $pkg == large ]] && echo "1 GiB" || echo "100 MiB")
  for cmd in auto extract; do
    kib=$(peak "${pkg}_$cmd")
    echo "| peak RSS, \`install $cmd\`, $size package | $kib KiB | < 4096 KiB, $( ((kib < 4096)) && echo met || echo MISSED) |"
  done
done
echo "| 20,000 files of 1-8 KiB: \`install extract '*'\` | $se s ($(spread small_extract)); processor $(cpu small_extract) s | |"
echo "| 20,000 files of 1-8 KiB: \`tar -xf\` | $st s ($(spread small_tar)); processor $(cpu small_tar) s | |"
echo "| small files: \`install extract '*'\` / \`tar -xf\` | $(ratio "$se" "$st") (best runs: $(ratio "$(best small_extract)" "$(best small_tar)")) | <= 0.8, $(verdict "$(ratio "$se" "$st")" 0.8) |"
echo "| small files: \`install extract '*'\` with its lines going to a file | $sl s ($(spread small_extract_log)); processor $(cpu small_extract_log) s | |"
echo "| small files: system calls of \`install extract '*'\` per file | $(ratio "$small_calls" 20000) | |"
met() { (($1 == $2)) && echo met || echo MISSED; }
echo "| \`install extract\` of the last entry ($last_size bytes): bytes taken from the archive (strace) | $last_bytes in $last_calls calls (${last_detail// /, }) | 11 + $entries x 98 + $last_size = $last_expect, $(met "$last_bytes" "$last_expect") |"
echo "| the same: rchar less start-up ($base_rchar) | $((last_rchar - base_rchar)) | $last_expect_rchar: the headers$( ((last_size <= 65536)) && echo " and the entry"), $(met $((last_rchar - base_rchar)) "$last_expect_rchar") |"
echo "| \`install auto\`: bytes taken from the archive (strace) | $auto_bytes in $auto_calls calls (${auto_detail// /, }) | 11 + 7 x $entries x 98 + $data_bytes = $auto_expect, $(met "$auto_bytes" "$auto_expect") |"
echo "| the same: rchar less start-up | $((auto_rchar - base_rchar)) | 11 + 7 x $entries x 98 + $small_bytes (the entries up to 64 KiB) + 2 x $data_files_bytes (the data files) = $auto_expect_rchar, $(met $((auto_rchar - base_rchar)) "$auto_expect_rchar") |"
echo
