#!/usr/bin/env python3
"""Processor time of each thread of a command, sampled from /proc while it runs: on a machine
whose cores are shared with other work, the busiest thread's processor time is what the wall
time of the run comes down to once the cores are its own (plus whatever the threads wait on
each other, which the sum against the wall of a quiet run shows).

    bench/thread_split.py [--rounds N] -- COMMAND...

Prints, per round, the wall time, the process's processor time, and that of each thread that
ran 0.05 s or more (user + system, seconds). Threads are sampled every 20 ms: a thread's last
20 ms, and threads that live shorter, are missed (the process's total counts them).
"""
import os
import subprocess
import sys
import time

TICK = os.sysconf("SC_CLK_TCK")


def thread_times(pid):
    out = {}
    try:
        tids = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return out
    for tid in tids:
        try:
            with open("/proc/%d/task/%s/stat" % (pid, tid)) as f:
                fields = f.read().rsplit(")", 1)[1].split()
            out[int(tid)] = (int(fields[11]) + int(fields[12])) / TICK
        except (OSError, IndexError, ValueError):
            pass
    return out


def main():
    args = sys.argv[1:]
    rounds = 1
    if args[:1] == ["--rounds"]:
        rounds = int(args[1])
        args = args[2:]
    if args[:1] == ["--"]:
        args = args[1:]
    for r in range(rounds):
        seen = {}
        t0 = time.perf_counter()
        p = subprocess.Popen(args, stdout=subprocess.DEVNULL)
        while True:
            seen.update(thread_times(p.pid))
            pid, status, ru = os.wait4(p.pid, os.WNOHANG)
            if pid:
                break
            time.sleep(0.02)
        wall = time.perf_counter() - t0
        total = ru.ru_utime + ru.ru_stime
        threads = sorted((t for t in seen.values() if t >= 0.05), reverse=True)
        with open("/proc/loadavg") as f:
            load = f.read().split()[0]
        print("round %d: wall %.2f s, processor time %.2f s, by thread %s s (busiest %.2f), load %s" %
              (r + 1, wall, total, " ".join("%.2f" % t for t in threads), threads[0] if threads else 0, load))


if __name__ == "__main__":
    main()
