#!/usr/bin/env python3
"""Times the codec against the standalone baseline, as whole processes.

    bench/lzhuf_codec_ratio.py [--build DIR] [--runs N] [--corpus FILE] [--cpu N]
                               [--cxx COMPILER | --baseline PROGRAM]

Packing is `vlm a` into a new archive against `lzhuf_baseline e`, unpacking
`vlm p` into a file against `lzhuf_baseline d`, on the real-Pascal corpus
that bench/make_pascal_corpus.sh writes. The programs are run in turn
(baseline, ours, baseline, ours, ...) after one warm-up each, so that a
change in the machine's speed falls on both; a ratio is the median of the
pairwise ratios of wall time (and of user + system time), baseline over
ours, so above 1 means ours is faster. `--cpu N` pins both to processor N.

The baseline is compiled here the plain way a user builds such a program,
`g++ -O2 -std=c++20` of its two files and nothing else (`--cxx` names
another compiler), and the script prints that command. Built inside the
project's CMake it would take whatever the build directory was configured
with (the sanitizers, another compiler, flags of the user's) and so time
some other program. `--baseline` times a program built elsewhere instead.

`vlm` is timed rather than a driver of the codec alone because that is what
a user runs: its figures include reading and writing the files, both CRCs,
the entry header and the durable rewrite, all of which the baseline does
not do. Before timing, the script checks that both programs pack the corpus
to the same stream and unpack it to the corpus again.
"""
import argparse
import os
import pathlib
import resource
import statistics
import subprocess
import sys
import tempfile
import time

HERE = pathlib.Path(__file__).resolve().parent


def run(argv, stdout_path=None):
    """Runs argv once; returns (wall seconds, user + system seconds)."""
    out = open(stdout_path, "wb") if stdout_path else subprocess.DEVNULL
    try:
        start = time.perf_counter()
        proc = subprocess.Popen(argv, stdout=out, stderr=subprocess.PIPE)
        _, status, usage = os.wait4(proc.pid, 0)
        wall = time.perf_counter() - start
        proc.returncode = os.waitstatus_to_exitcode(status)
        err = proc.stderr.read().decode(errors="replace")
        proc.stderr.close()
    finally:
        if stdout_path:
            out.close()
    if proc.returncode != 0:
        sys.exit(f"{argv[0]} failed ({proc.returncode}): {err.strip()}")
    return wall, usage.ru_utime + usage.ru_stime


def entry_stream(archive):
    """The packed data of the first (only) entry of a .VLM archive."""
    data = archive.read_bytes()
    packed = int.from_bytes(data[7:11], "little")
    name_length = data[186]
    start = 189 + name_length
    return data[start:start + packed]


def compare(name, baseline_cmd, ours_cmd, runs, fresh_base, fresh_ours):
    walls, cpus = [], []
    base_walls, our_walls = [], []
    for i in range(runs + 1):
        fresh_base()
        bw, bc = baseline_cmd()
        fresh_ours()
        ow, oc = ours_cmd()
        if i == 0:
            continue  # warm-up
        base_walls.append(bw)
        our_walls.append(ow)
        walls.append(bw / ow)
        cpus.append(bc / oc)
    print(f"{name:7s} baseline {statistics.median(base_walls) * 1000:7.1f} ms   "
          f"ours {statistics.median(our_walls) * 1000:7.1f} ms   "
          f"ratio (wall) {statistics.median(walls):.2f}x  "
          f"[{min(walls):.2f} .. {max(walls):.2f}]   "
          f"ratio (cpu) {statistics.median(cpus):.2f}x")
    return statistics.median(walls)


def build_baseline(cxx, out):
    """Compiles the baseline's two files as a plain program; returns how."""
    sources = [HERE / "lzhuf_baseline_program.cpp", HERE / "lzhuf_baseline.cpp"]
    # Its sources include "bench/lzhuf_baseline.h" from the top of the tree.
    argv = [cxx, "-O2", "-std=c++20", "-I", str(HERE.parent), *map(str, sources), "-o", str(out)]
    try:
        version = subprocess.run([cxx, "--version"], capture_output=True, text=True, check=True)
        subprocess.run(argv, check=True)
    except (OSError, subprocess.CalledProcessError) as e:
        sys.exit(f"cannot build the baseline with {cxx}: {e}")
    shown = " ".join([cxx, "-O2", "-std=c++20", *(f"bench/{s.name}" for s in sources)])
    return f"{shown} ({version.stdout.splitlines()[0]})"


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default=str(HERE.parent / "build"), help="the build directory of vlm")
    ap.add_argument("--runs", type=int, default=11, help="timed pairs of each kind (default: 11)")
    ap.add_argument("--corpus", help="an existing corpus file (default: make one)")
    ap.add_argument("--cpu", type=int, help="run both programs on this processor alone")
    which = ap.add_mutually_exclusive_group()
    which.add_argument("--cxx", default="g++", help="the compiler the baseline is built with (default: g++)")
    which.add_argument("--baseline", help="time this baseline program instead of building one")
    args = ap.parse_args()
    if args.runs < 1:
        sys.exit("--runs must be at least 1")
    vlm = pathlib.Path(args.build).resolve() / "bin" / "vlm"
    if not vlm.exists():
        sys.exit(f"{vlm} is missing: build the project first")
    if args.baseline and not os.access(args.baseline, os.X_OK):
        sys.exit(f"{args.baseline} is not a program that can be run")
    if args.cpu is not None:
        # The programs started from here inherit it.
        try:
            os.sched_setaffinity(0, {args.cpu})
        except (OSError, ValueError) as e:
            sys.exit(f"cannot run on processor {args.cpu}: {e}")

    with tempfile.TemporaryDirectory(prefix="lzhuf-ratio-") as tmp:
        tmp = pathlib.Path(tmp)
        if args.baseline:
            baseline = pathlib.Path(args.baseline).resolve()
            built = f"{baseline}, as given"
        else:
            baseline = tmp / "lzhuf_baseline"
            built = build_baseline(args.cxx, baseline)
        corpus = tmp / "CORPUS.PAS"
        if args.corpus:
            corpus.write_bytes(pathlib.Path(args.corpus).read_bytes())
        else:
            subprocess.run([str(HERE / "make_pascal_corpus.sh"), str(corpus)], check=True)
        text = corpus.read_bytes()
        archive = tmp / "CORPUS.VLM"
        base_packed = tmp / "base.lzh"
        ours_out = tmp / "ours.out"
        base_out = tmp / "base.out"

        def pack_ours():
            return run([str(vlm), "aq", str(archive), str(corpus)])

        def pack_base():
            return run([str(baseline), "e", str(corpus), str(base_packed)])

        def unpack_ours():
            return run([str(vlm), "p", str(archive)], stdout_path=ours_out)

        def unpack_base():
            return run([str(baseline), "d", str(base_packed), str(base_out)])

        # Each run writes a new file: replacing an old one would add the
        # freeing of its pages to one side's time and not the other's.
        def fresh(path):
            return lambda: path.unlink(missing_ok=True)

        # The streams first: the same bytes, and both unpack to the corpus.
        fresh(archive)()
        pack_ours()
        pack_base()
        ours_stream = entry_stream(archive)
        base_stream = base_packed.read_bytes()[4:]
        if ours_stream != base_stream:
            sys.exit(f"the streams differ ({len(ours_stream)} bytes ours, {len(base_stream)} the baseline's)")
        unpack_ours()
        unpack_base()
        if ours_out.read_bytes() != text or base_out.read_bytes() != text:
            sys.exit("an unpacked corpus differs from the corpus")

        print(f"corpus: {len(text)} bytes of Pascal source, packed to {len(ours_stream)} bytes; "
              f"the same stream from both; {args.runs} runs each, in turn")
        print(f"baseline: {built}")
        print(f"ours: {vlm}")
        pinned = f"; both on processor {args.cpu}" if args.cpu is not None else ""
        print(f"load average: {' '.join(f'{x:.2f}' for x in os.getloadavg())} "
              f"on {os.cpu_count()} processors{pinned}")
        compare("pack", pack_base, pack_ours, args.runs, fresh(base_packed), fresh(archive))
        # The files of the last packing runs stay for the unpacking runs.
        compare("unpack", unpack_base, unpack_ours, args.runs, fresh(base_out), fresh(ours_out))


if __name__ == "__main__":
    main()
