#!/usr/bin/env python3
# Makes the benchmark packages' files, always the same bytes (fixed seed), as plain directory trees.
#
# Usage: make_packages.py OUT_DIR
# OUT_DIR/large   about 1 GiB in 2,000 files, spread over the six install sections (one directory each)
# OUT_DIR/medium  about 100 MiB in 200 files of the same shape
# OUT_DIR/small   20,000 files of 1-8 KiB, all in the DATA section
# OUT_DIR/programs  the nine programs (ROOT) and prompts.dat (DATA) that `install replace` refreshes,
#                 256 KiB to 4 MiB each, to be added to a package that should carry them
# Each package directory holds one directory per section (ROOT, DATA, TEXT, MENUS, SCRIPT, DOCS);
# file names are unique across a package, so `install extract '*'` can put all in one directory.
# Every tenth file is executable. The large and medium packages also carry the three data files an
# install rewrites (tavrin.dat in ROOT, mbases.dat and fbases.dat in DATA), so that `install auto` does all
# of its work.
import os
import random
import sys

SECTIONS = ["ROOT", "DATA", "TEXT", "MENUS", "SCRIPT", "DOCS"]
# How the files of the mixed packages fall into the sections: most are data and display files.
SECTION_WEIGHTS = [10, 35, 30, 8, 7, 10]


def mixed_sizes(rng, total, count):
    """Most files small, about a quarter between 64 KiB and 1 MiB, a few of some tens of MiB."""
    small = [rng.randint(0, 64 << 10) for _ in range(count * 70 // 100)]
    medium = [rng.randint(64 << 10, 1 << 20) for _ in range(count * 28 // 100)]
    large = [rng.randint(4 << 20, 40 << 20) for _ in range(count - len(small) - len(medium))]
    scale = (total - sum(small) - sum(medium)) / sum(large)
    large = [int(s * scale) for s in large]
    sizes = small + medium + large
    sizes[-1] += total - sum(sizes)
    rng.shuffle(sizes)
    return sizes


def write_package(out, sizes, sections, rng, pool):
    for name in SECTIONS:
        os.makedirs(os.path.join(out, name), exist_ok=True)
    for i, (size, section) in enumerate(zip(sizes, sections)):
        path = os.path.join(out, section, "f%05d.dat" % i)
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


def write_data_files(out):
    """An unconfigured configuration record, and twenty message and file base records."""
    data = os.path.join(out, "DATA")
    with open(os.path.join(out, "ROOT", "tavrin.dat"), "wb") as f:
        f.write(bytes(8192))
    with open(os.path.join(data, "mbases.dat"), "wb") as f:
        f.write(bytes(768 * 20))
    with open(os.path.join(data, "fbases.dat"), "wb") as f:
        for i in range(20):
            record = bytearray(640)
            name = b"base%02d" % i
            record[124] = len(name)
            record[125:125 + len(name)] = name
            f.write(record)


PROGRAMS = ["tavsrv", "tavbatch", "tavrin", "tavwatch", "tavconv", "tavmail", "tavpkt", "tavcomp", "taved"]


def write_programs(out, rng, pool):
    """The files `install replace` writes, with a random generator of their own, so that adding them
    leave the other packages' bytes as they were."""
    files = [("ROOT", name, 0o755) for name in PROGRAMS] + [("DATA", "prompts.dat", 0o644)]
    for section, name, mode in files:
        os.makedirs(os.path.join(out, section), exist_ok=True)
        size = rng.randint(256 << 10, 4 << 20)
        start = rng.randrange(len(pool) - size)
        path = os.path.join(out, section, name)
        with open(path, "wb") as f:
            f.write(pool[start:start + size])
        os.chmod(path, mode)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: make_packages.py OUT_DIR")
    out = sys.argv[1]
    rng = random.Random(20240601)
    pool = rng.randbytes(16 << 20)  # file contents are slices of this, so no two files share a start

    for name, total, count in (("large", 1 << 30, 2000), ("medium", 100 << 20, 200)):
        sizes = mixed_sizes(rng, total, count)
        sections = rng.choices(SECTIONS, weights=SECTION_WEIGHTS, k=count)
        write_package(os.path.join(out, name), sizes, sections, rng, pool)
        write_data_files(os.path.join(out, name))

    sizes = [rng.randint(1 << 10, 8 << 10) for _ in range(20000)]
    write_package(os.path.join(out, "small"), sizes, ["DATA"] * len(sizes), rng, pool)

    write_programs(os.path.join(out, "programs"), random.Random(20240602), pool)


main()
