#!/usr/bin/env python3
# Runs a command and prints what it read, from the kernel's own count: "RCHAR SYSCR STATUS".
#
# Usage: read_count.py COMMAND [ARG...]   (standard output of the command goes to /dev/null)
# rchar counts every byte the process got from read(2), pread(2) and copy_file_range(2), from any
# file. The counters are read after the process has ended but before it is reaped (waitid with
# WNOWAIT), so they are complete and nothing after the command's own work is counted.
import os
import subprocess
import sys

if len(sys.argv) < 2:
    sys.exit("usage: read_count.py COMMAND [ARG...]")
child = subprocess.Popen(sys.argv[1:], stdout=subprocess.DEVNULL)
os.waitid(os.P_PID, child.pid, os.WEXITED | os.WNOWAIT)
with open("/proc/%d/io" % child.pid) as f:
    counters = dict(line.split(": ") for line in f.read().splitlines())
status = child.wait()
print(counters["rchar"], counters["syscr"], status)
