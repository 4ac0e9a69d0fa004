#!/usr/bin/env python3
# Runs a command and prints what it read or wrote, from the kernel's own count (/proc/<pid>/io):
#   io_count.py read COMMAND [ARG...]    "RCHAR SYSCR STATUS"
#   io_count.py write COMMAND [ARG...]   "WRITE_BYTES CANCELLED_WRITE_BYTES WCHAR SYSCW STATUS"
# (standard output of the command goes to /dev/null).
# rchar counts every byte the process got from read(2), pread(2) and copy_file_range(2), from any
# file. write_bytes counts the bytes of the page-cache pages the process made dirty (what it gave
# the disk to write), cancelled_write_bytes those of them it threw away again before they were
# written (a file truncated or removed while its pages were still dirty); wchar and syscw count the
# bytes and calls of write(2) and the like, to any file, the console too. The counters are read
# after the process has ended but before it is reaped (waitid with WNOWAIT), so they are complete
# and nothing after the command's own work is counted.
import os
import subprocess
import sys

FIELDS = {
    "read": ["rchar", "syscr"],
    "write": ["write_bytes", "cancelled_write_bytes", "wchar", "syscw"],
}

if len(sys.argv) < 3 or sys.argv[1] not in FIELDS:
    sys.exit("usage: io_count.py read|write COMMAND [ARG...]")
child = subprocess.Popen(sys.argv[2:], stdout=subprocess.DEVNULL)
os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
with open("/proc/%d/io" % child.pid) as f:
    counters = dict(line.split(": ") for line in f.read().splitlines())
status = child.wait()
print(*[counters[name] for name in FIELDS[sys.argv[1]]], status)
