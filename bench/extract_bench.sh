#!/usr/bin/env bash
# Times `install extract '*' DIR` on a package of about 1 GiB in 2,000 files of mixed sizes against
# `tar -xf` of a tar of the same files (best of several runs each), and prints the ratio, the
# installer's peak resident memory, and what an extract of the last file alone reads of the archive.
# Usage: bench/extract_bench.sh [BUILD_DIR] [RUNS]   (needs python3, strace and /usr/bin/time; about 4 GiB of /tmp)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
runs=${2:-3}
install_bin=$(realpath "$build/app/install")
tavpack_bin=$(realpath "$build/tools/tavpack/tavpack")
for tool in python3 strace /usr/bin/time tar; do
  command -v "$tool" >/dev/null || { echo "extract_bench: $tool is missing" >&2; exit 1; }
done

scratch=$(mktemp -d /tmp/extract-bench-XXXXXX)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/files" "$scratch/pkg"

# 2,000 files, 1 GiB together: many small ones, some of a few hundred KiB, a hundred of several MiB,
# in shuffled order, every tenth executable. Contents come from a seeded pool, so runs are alike.
python3 - "$scratch/files" <<'PY'
import os, random, sys
out = sys.argv[1]
rng = random.Random(20240601)
total, count = 1 << 30, 2000
sizes = [rng.randint(0, 64 << 10) for _ in range(1400)]
sizes += [rng.randint(64 << 10, 1 << 20) for _ in range(500)]
large = [rng.randint(1 << 20, 13 << 20) for _ in range(100)]
scale = (total - sum(sizes)) / sum(large)
sizes += [int(s * scale) for s in large]
sizes[-1] += total - sum(sizes)
rng.shuffle(sizes)
pool = rng.randbytes(16 << 20)
for i, size in enumerate(sizes):
    path = os.path.join(out, "f%04d.dat" % i)
    start = rng.randrange(len(pool))
    with open(path, "wb") as f:
        left = size
        while left > 0:
            piece = pool[start:start + min(left, 1 << 20)]
            f.write(piece)
            left -= len(piece)
            start = 0 if start + len(piece) >= len(pool) else start + len(piece)
    if i % 10 == 0:
        os.chmod(path, 0o755)
PY

last=$(cd "$scratch/files" && ls | sort | tail -n 1)
last_size=$(stat -c %s "$scratch/files/$last")
file_bytes=$(find "$scratch/files" -type f -printf "%s\n" | awk "{ s += \$1 } END { print s }")
"$tavpack_bin" create "$scratch/pkg/install_data.tav" "DATA=$scratch/files"
(cd "$scratch/files" && tar -cf "$scratch/files.tar" -- *)
rm -rf "$scratch/files"  # both archives hold them now; the disk is needed for the extractions
archive_bytes=$(stat -c %s "$scratch/pkg/install_data.tav")

now() { date +%s%N; }
best_install=""
best_tar=""
peak_kib=0
for ((run = 1; run <= runs; run++)); do
  rm -rf "$scratch/dest" && mkdir "$scratch/dest" && sync
  start=$(now)
  (cd "$scratch/pkg" && /usr/bin/time -f %M -o "$scratch/rss" "$install_bin" extract '*' "$scratch/dest" >"$scratch/out")
  took=$(($(now) - start))
  tail -n 1 "$scratch/out" | grep -qx 'Operations complete' && ! grep -q ERROR "$scratch/out" ||
    { echo "extract_bench: install extract failed" >&2; exit 1; }
  [[ -z $best_install || $took -lt $best_install ]] && best_install=$took
  rss=$(cat "$scratch/rss")
  ((rss > peak_kib)) && peak_kib=$rss

  rm -rf "$scratch/dest" && mkdir "$scratch/dest" && sync
  start=$(now)
  /usr/bin/time -f %M -o "$scratch/rss" tar -xf "$scratch/files.tar" -C "$scratch/dest"
  took=$(($(now) - start))
  [[ -z $best_tar || $took -lt $best_tar ]] && best_tar=$took
done
extracted=$(find "$scratch/dest" -type f | wc -l)

# The last file alone: every header is read, every other entry's data passed over by seeking.
rm -rf "$scratch/dest" && mkdir "$scratch/dest"
(cd "$scratch/pkg" && strace -y -e trace=read,copy_file_range,lseek -o "$scratch/trace" \
  "$install_bin" extract "$last" "$scratch/dest" >/dev/null)
archive_read() { awk -v call="$1" 'index($0, call "(") == 1 && /install_data\.tav>/ { n++; sum += $NF } END { printf "%d bytes in %d calls", sum, n }' "$scratch/trace"; }

awk -v files="$extracted" -v bytes="$file_bytes" -v archive="$archive_bytes" -v runs="$runs" \
  -v ins="$best_install" -v tar="$best_tar" -v kib="$peak_kib" 'BEGIN {
  printf "package:            %d files, %d bytes; archive %d bytes\n", files, bytes, archive
  printf "install extract:    best %.3f s of %d runs (%.0f MiB/s)\n", ins / 1e9, runs, bytes / 1048576 / (ins / 1e9)
  printf "tar -xf:            best %.3f s of %d runs (%.0f MiB/s)\n", tar / 1e9, runs, bytes / 1048576 / (tar / 1e9)
  printf "ratio install/tar:  %.2f\n", ins / tar
  printf "install peak RSS:   %d KiB (%.2f MiB)\n", kib, kib / 1024
}'
echo "extract of the last file only ($last, $last_size bytes), from the archive:"
echo "  read():            $(archive_read read)  (the headers: 11 + 2000 x 98 = $((11 + 2000 * 98)) bytes)"
echo "  copy_file_range(): $(archive_read copy_file_range)"
echo "  lseek():           $(archive_read lseek | sed 's/.* in //')"
