#!/usr/bin/env python3
# Runs a command and prints what it wrote, from the kernel's own count:
# "WRITE_BYTES CANCELLED_WRITE_BYTES WCHAR SYSCW STATUS".
#
# Usage: write_count.py COMMAND [ARG...]   (standard output of the command goes to /dev/null)
# write_bytes counts the bytes of the page-cache pages the process made dirty (what it gave the disk
# to write), cancelled_write_bytes those of them it threw away again before they were written (a file
# truncated or removed while its pages were still dirty); wchar and syscw count the bytes and calls of
# write(2) and the like, to any file, the console too. The counters are read after the process has
# ended but before it is reaped (waitid with WNOWAIT), as read_count.py does.
import os
import subprocess
import sys

if len(sys.argv) < 2:
    sys.exit("usage: write_count.py COMMAND [ARG...]")
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
with open("/proc/%d/io" % child.pid) as f:
    counters = dict(line.split(": ") for line in f.read().splitlines())
status = child.wait()
print(counters["write_bytes"], counters["cancelled_write_bytes"], counters["wchar"], counters["syscw"], status)
