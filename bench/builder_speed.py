#!/usr/bin/env python3
"""The builder's speed against gzip -9, side by side in one run: rounds of gzip -9 over the
payload's tar and mksetup builds of the payload at the given levels and thread counts, each once
per round so that load changes hit all alike. Prints wall-clock and CPU (user + system) seconds,
best and median over the rounds, each round's wall times, and sizes against gzip -9's; the load
average before and after.

    bench/builder_speed.py [--levels 5,9] [--threads 1,2] [--rounds 3] [--mksetup PATH ...] [--peers]

Needs build/payload and the tar of payload_bench.py (build/bench-out/payload.tar) and a
mksetup (default: build/bench's). Extra --mksetup paths (NAME=PATH) are timed alongside at the
same levels with their default threads, e.g. an older build for before/after figures. --peers
adds xz -9 and zstd -19 over the tar, zstd held to this format's 1 MB window (--zstd=wlog=20),
the peers of the best level's size.
"""
import argparse
import os
import resource
import statistics
import subprocess
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
OUT = os.path.join(ROOT, "build", "bench-out")
PAYLOAD = os.path.join(ROOT, "build", "payload")
STUB_SIZE = 61952


def timed(cmd, stdin=None, stdout=subprocess.DEVNULL):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    t0 = time.perf_counter()
    subprocess.run(cmd, check=True, stdin=stdin, stdout=stdout)
    wall = time.perf_counter() - t0
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    cpu = (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)
    return wall, cpu


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--levels", default="5")
    ap.add_argument("--threads", default="1,2")
    ap.add_argument("--rounds", type=int, default=3)
    ap.add_argument("--mksetup", action="append", default=[], help="NAME=PATH of another mksetup to time")
    ap.add_argument("--peers", action="store_true", help="also xz -9 and zstd -19 with a 1 MB window")
    args = ap.parse_args()
    tar = os.path.join(OUT, "payload.tar")
    stub = os.path.join(OUT, "filler-stub.bin")
    with open(stub, "wb") as f:
        f.write(b"\0" * STUB_SIZE)
    ours = os.path.join(ROOT, "build", "bench", "tools", "mksetup", "mksetup")
    jobs = [("gzip -9", None)]
    # Peers over the tar: (name, command reading stdin and writing stdout).
    peers = {}
    if args.peers:
        peers = {"xz -9": ["xz", "-9", "-T1", "-c"],
                 "zstd -19 --zstd=wlog=20": ["zstd", "-19", "-T1", "-q", "--zstd=wlog=20", "-c"]}
        jobs += [(name, None) for name in peers]
    for level in args.levels.split(","):
        for threads in args.threads.split(","):
            jobs.append(("mksetup --level %s --threads %s" % (level, threads),
                         [ours, "build", PAYLOAD, "-o", None, "--stub", stub, "--level", level, "--threads", threads]))
        for other in args.mksetup:
            name, path = other.split("=", 1)
            jobs.append(("%s --level %s" % (name, level), [path, "build", PAYLOAD, "-o", None, "--stub", stub,
                                                          "--level", level]))
    with open("/proc/loadavg") as f:
        load_before = " ".join(f.read().split()[:3])
    times = {name: [] for name, _ in jobs}
    sizes = {}
    gz = os.path.join(OUT, "speed.tar.gz")
    for _ in range(args.rounds):
        for i, (name, cmd) in enumerate(jobs):
            if cmd is None:
                out = gz if name == "gzip -9" else os.path.join(OUT, "speed-peer-%d" % i)
                with open(tar, "rb") as src, open(out, "wb") as dst:
                    times[name].append(timed(peers.get(name, ["gzip", "-9", "-n"]), stdin=src, stdout=dst))
                sizes[name] = os.path.getsize(out)
            else:
                exe = os.path.join(OUT, "speed-%d.exe" % i)
                cmd = [exe if c is None else c for c in cmd]
                times[name].append(timed(cmd))
                sizes[name] = os.path.getsize(exe) - STUB_SIZE
    with open("/proc/loadavg") as f:
        load = " ".join(f.read().split()[:3])
    gz_size = sizes["gzip -9"]
    gz_wall = min(w for w, _ in times["gzip -9"])
    gz_median = statistics.median(w for w, _ in times["gzip -9"])
    print("rounds: %d; load average before: %s; after: %s" % (args.rounds, load_before, load))
    print()
    print("| compressor | size (bytes) | x gzip -9 | wall best (s) | wall median (s) | cpu best (s) | cpu median (s) "
          "| speed x gzip -9 (best wall) | speed x gzip -9 (median wall) | wall by round (s) |")
    print("|---|---:|---:|---:|---:|---:|---:|---:|---:|---|")
    for name, _ in jobs:
        walls = [w for w, _ in times[name]]
        cpus = [c for _, c in times[name]]
        print("| %s | %d | %.3f | %.2f | %.2f | %.2f | %.2f | %.2f | %.2f | %s |" % (
            name, sizes[name], sizes[name] / gz_size, min(walls), statistics.median(walls), min(cpus),
            statistics.median(cpus), gz_wall / min(walls), gz_median / statistics.median(walls),
            " ".join("%.2f" % w for w in walls)))


if __name__ == "__main__":
    main()
