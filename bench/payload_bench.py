#!/usr/bin/env python3
"""Benchmarks the builder on the benchmark payload, side by side in one run, and prints a
markdown table (also written to build/bench-out/results.md).

The payload: the cc1plus binary of Debian's g++-12 and the C++ header tree of
libstdc++-12-dev, copied with their relative paths by bench/make_payload.sh. Reference: a tar
of the same files (sorted names), compressed with gzip -9, xz -9 and zstd -19.

    bench/payload_bench.py [--levels 1,3,5,7,9] [--runs 3] [--no-context]

Timings are wall-clock seconds, best of --runs (one run for the slow compressors); the machine
should be otherwise idle. MB are 10^6 bytes of input (compression) or output (decoding).
"""
import argparse
import os
import shutil
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
BUILD = os.path.join(ROOT, "build", "bench")
OUT = os.path.join(ROOT, "build", "bench-out")
PAYLOAD = os.path.join(ROOT, "build", "payload")
DEFAULT_LEVEL = 5


def run(cmd, **kw):
    return subprocess.run(cmd, check=True, **kw)


def best_time(cmd, runs, stdout=subprocess.DEVNULL, stdin_path=None):
    best = None
    for _ in range(runs):
        stdin = open(stdin_path, "rb") if stdin_path else None
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdout=stdout, stdin=stdin)
        t = time.perf_counter() - t0
        if stdin:
            stdin.close()
        best = t if best is None or t < best else best
    return best


def compress_to(cmd, src, dst):
    with open(src, "rb") as i, open(dst, "wb") as o:
        t0 = time.perf_counter()
        subprocess.run(cmd, check=True, stdin=i, stdout=o)
        return time.perf_counter() - t0


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--levels", default="1,3,5,7,9")
    ap.add_argument("--runs", type=int, default=3)
    ap.add_argument("--no-context", action="store_true", help="skip xz -9 and zstd -19")
    args = ap.parse_args()
    levels = [int(x) for x in args.levels.split(",")]
    if DEFAULT_LEVEL not in levels:
        levels.append(DEFAULT_LEVEL)

    os.makedirs(OUT, exist_ok=True)
    if not os.path.isdir(BUILD) or not os.path.exists(os.path.join(BUILD, "build.ninja")):
        run(["cmake", "-S", ROOT, "-B", BUILD, "-G", "Ninja", "-DCMAKE_BUILD_TYPE=Release", "-DKSRN_BENCH=ON",
             "-DKSRN_TESTS=OFF"], stdout=subprocess.DEVNULL)
    run(["cmake", "--build", BUILD, "-j2", "--target", "mksetup", "bench_payload"], stdout=subprocess.DEVNULL)
    mksetup = os.path.join(BUILD, "tools", "mksetup", "mksetup")
    bench = os.path.join(BUILD, "bench", "builder", "bench_payload")
    if not os.path.isdir(PAYLOAD):
        run([os.path.join(ROOT, "bench", "make_payload.sh"), PAYLOAD])

    files = []
    for d, _, names in os.walk(PAYLOAD):
        for n in names:
            files.append(os.path.relpath(os.path.join(d, n), PAYLOAD))
    files.sort()
    size = sum(os.path.getsize(os.path.join(PAYLOAD, f)) for f in files)
    tar = os.path.join(OUT, "payload.tar")
    with open(os.path.join(OUT, "files.txt"), "w") as fl:
        fl.write("\n".join(files) + "\n")
    run(["tar", "-C", PAYLOAD, "--no-recursion", "--owner=0", "--group=0", "--numeric-owner", "-cf", tar,
         "-T", os.path.join(OUT, "files.txt")])
    tar_size = os.path.getsize(tar)

    stub = os.path.join(ROOT, "build", "win32", "src", "setup", "Setup.exe")
    if not os.path.exists(stub):
        stub = os.path.join(OUT, "stub.bin")
        with open(stub, "wb") as f:
            f.write(b"\x90" * 60000)
    stub_size = os.path.getsize(stub)

    rows = {}
    gz = os.path.join(OUT, "payload.tar.gz")
    rows["gzip -9"] = (os.path.getsize(tar), compress_to(["gzip", "-9", "-n"], tar, gz), gz)
    if not args.no_context:
        xz = os.path.join(OUT, "payload.tar.xz")
        rows["xz -9"] = (tar_size, compress_to(["xz", "-9", "-T1"], tar, xz), xz)
        zst = os.path.join(OUT, "payload.tar.zst")
        rows["zstd -19"] = (tar_size, compress_to(["zstd", "-19", "-T1", "-q"], tar, zst), zst)

    installers = {}
    env = dict(os.environ, SOURCE_DATE_EPOCH="1700000000")
    for level in levels:
        exe = os.path.join(OUT, "Setup-%d.exe" % level)
        t0 = time.perf_counter()
        subprocess.run([mksetup, "build", PAYLOAD, "-o", exe, "--stub", stub, "--level", str(level)], check=True,
                       env=env)
        installers[level] = (time.perf_counter() - t0, exe)

    default_exe = installers[DEFAULT_LEVEL][1]
    t_test = best_time([mksetup, "test", default_exe], args.runs)
    t_gunzip = best_time(["gzip", "-dc", gz], args.runs)
    dec = subprocess.run([bench, "decode", default_exe, gz, str(max(args.runs, 3))], check=True,
                         capture_output=True, text=True).stdout
    crc = subprocess.run([bench, "crc", tar, str(max(args.runs, 3))], check=True, capture_output=True,
                         text=True).stdout
    figures = {}
    for line in (dec + crc).splitlines():
        kind, name, nbytes, secs, mbps = line.split(",")[:5]
        figures[(kind, name)] = (int(nbytes), float(secs), float(mbps))

    gz_size = os.path.getsize(gz)
    lines = []
    lines.append("Payload: %d files, %d bytes (tar %d bytes); stub %d bytes; cpu: %s" %
                 (len(files), size, tar_size, stub_size, cpu_name()))
    lines.append("")
    lines.append("| compressor | size (bytes) | x gzip -9 | time (s) | MB/s |")
    lines.append("|---|---:|---:|---:|---:|")
    for level in sorted(installers):
        t, exe = installers[level]
        archive = os.path.getsize(exe) - stub_size
        mark = " (default)" if level == DEFAULT_LEVEL else ""
        lines.append("| mksetup --level %d%s, solid | %d | %.3f | %.2f | %.1f |" %
                     (level, mark, archive, archive / gz_size, t, size / 1e6 / t))
    for name, (nbytes, t, path) in rows.items():
        s = os.path.getsize(path)
        lines.append("| %s (tar) | %d | %.3f | %.2f | %.1f |" % (name, s, s / gz_size, t, nbytes / 1e6 / t))
    lines.append("")
    lines.append("| decoding | output (bytes) | time (s) | MB/s |")
    lines.append("|---|---:|---:|---:|")
    test_out = size
    lines.append("| mksetup test (level %d installer: read, decode, CRC) | %d | %.3f | %.1f |" %
                 (DEFAULT_LEVEL, test_out, t_test, test_out / 1e6 / t_test))
    lines.append("| gzip -dc payload.tar.gz > /dev/null | %d | %.3f | %.1f |" % (tar_size, t_gunzip,
                                                                                   tar_size / 1e6 / t_gunzip))
    for key, label in [(("decode", "ours"), "product decoder, in memory"),
                       (("decode", "ours+crc"), "product decoder + CRC-32, in memory"),
                       (("decode", "zlib"), "zlib inflate, gzip (+ its CRC-32), in memory"),
                       (("decode", "zlib-raw"), "zlib inflate alone, in memory"),
                       (("decode", "libdeflate"), "libdeflate, gzip (+ its CRC-32), in memory"),
                       (("decode", "libdeflate-raw"), "libdeflate inflate alone, in memory")]:
        n, s, m = figures[key]
        lines.append("| %s | %d | %.4f | %.1f |" % (label, n, s, m))
    lines.append("")
    lines.append("| CRC-32 over the tar | MB/s |")
    lines.append("|---|---:|")
    for key, label in [(("crc", "product"), "product (Crc32Update)"),
                       (("crc", "product-sliced"), "product, sliced form (no carry-less multiply)"),
                       (("crc", "builder"), "builder (pack::Crc32)"),
                       (("crc", "zlib"), "zlib crc32()")]:
        lines.append("| %s | %.1f |" % (label, figures[key][2]))
    text = "\n".join(lines) + "\n"
    with open(os.path.join(OUT, "results.md"), "w") as f:
        f.write(text)
    sys.stdout.write(text)


def cpu_name():
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    return line.split(":", 1)[1].strip()
    except OSError:
        pass
    return "unknown"


if __name__ == "__main__":
    main()
