#!/usr/bin/env python3
"""Figures for bench_core.sh: pools hyperfine's JSON exports and measures peak memory.

Standard library only. Each subcommand prints its details and appends a one-line result
to the summary file that the shell script prints at the end."""

import argparse
import json
import math
import os
import shlex
import statistics
import subprocess
import sys
import tempfile


def load_times(paths):
    """Wall times in seconds for each command name, pooled over several hyperfine exports,
    with the mean CPU time (user + system) of each name and the per-round wall times."""
    pooled, cpu, rounds = {}, {}, []
    for path in paths:
        with open(path) as export:
            results = json.load(export)["results"]
        per_round = {}
        for result in results:
            name = result["command"]
            pooled.setdefault(name, []).extend(result["times"])
            cpu.setdefault(name, []).extend([result["user"] + result["system"]] * len(result["times"]))
            per_round[name] = result["times"]
        rounds.append(per_round)
    return pooled, {name: statistics.fmean(values) for name, values in cpu.items()}, rounds


class Arm:
    def __init__(self, name, times):
        if len(times) < 2:
            sys.exit("bench_core.py: too few runs for %r" % name)
        self.name = name
        self.n = len(times)
        self.mean = statistics.fmean(times)
        self.sd = statistics.stdev(times)
        self.median = statistics.median(times)
        self.min = min(times)
        self.cpu = math.nan

    @property
    def se(self):
        return self.sd / math.sqrt(self.n)

    def describe(self, scale, unit):
        return "%-8s n=%-4d mean %.3f ± %.3f %s (sd)   median %.3f   min %.3f   cpu %.3f" % (
            self.name, self.n, self.mean * scale, self.sd * scale, unit,
            self.median * scale, self.min * scale, self.cpu * scale)


def arms(args):
    pooled, cpu, rounds = load_times(args.exports)
    for name in (args.tool, args.direct):
        if name not in pooled:
            sys.exit("bench_core.py: no results named %r in %s" % (name, ", ".join(args.exports)))
    tool, direct = Arm(args.tool, pooled[args.tool]), Arm(args.direct, pooled[args.direct])
    tool.cpu, direct.cpu = cpu[args.tool], cpu[args.direct]
    return tool, direct, rounds


def append_summary(path, line):
    print(line)
    with open(path, "a") as summary:
        summary.write(line + "\n")


def floor_ratio(args, tool, direct, rounds):
    """What the tool adds over a direct start, as a multiple of what the floor launcher adds,
    pooled over all rounds (from medians and from means) and for each round (medians)."""
    pooled, cpu, _ = load_times(args.exports)
    if args.floor not in pooled:
        sys.exit("bench_core.py: no results named %r in %s" % (args.floor, ", ".join(args.exports)))
    floor = Arm(args.floor, pooled[args.floor])
    floor.cpu = cpu[args.floor]
    print(floor.describe(1000.0, "ms"))

    def ratio(tool_time, floor_time, direct_time):
        added = floor_time - direct_time
        return (tool_time - direct_time) / added if added > 0 else math.inf

    per_round = [ratio(*(statistics.median(r[name]) for name in (args.tool, args.floor, args.direct)))
                 for r in rounds]
    for number, value in enumerate(per_round, 1):
        print("  round %d: added time / floor's added time %.3f (medians)" % (number, value))
    by_median = ratio(tool.median, floor.median, direct.median)
    by_mean = ratio(tool.mean, floor.mean, direct.mean)
    by_cpu = ratio(tool.cpu, floor.cpu, direct.cpu)
    verdict = "met" if by_median <= args.target_floor else "MISSED"
    return ("floor ratio: corvel adds %.2f times what the floor adds (medians: +%.3f ms vs +%.3f ms; "
            "means: %.2f; user+system CPU: %.2f; rounds %.2f to %.2f, median of rounds %.2f) "
            "target <= %g: %s") % (
                by_median, (tool.median - direct.median) * 1000.0,
                (floor.median - direct.median) * 1000.0, by_mean, by_cpu, min(per_round),
                max(per_round), statistics.median(per_round), args.target_floor, verdict)


def cmd_overhead(args):
    """Milliseconds that the tool adds to a direct start of the same command."""
    tool, direct, rounds = arms(args)
    ms = 1000.0
    print(tool.describe(ms, "ms"))
    print(direct.describe(ms, "ms"))
    floor_line = floor_ratio(args, tool, direct, rounds) if args.floor else None
    added = (tool.mean - direct.mean) * ms
    se = math.hypot(tool.se, direct.se) * ms
    spread = math.hypot(tool.sd, direct.sd) * ms
    added_median = (tool.median - direct.median) * ms
    added_min = (tool.min - direct.min) * ms
    added_cpu = (tool.cpu - direct.cpu) * ms
    for number, per_round in enumerate(rounds, 1):
        print("  round %d: mean difference %.3f ms" % (
            number, (statistics.fmean(per_round[args.tool]) - statistics.fmean(per_round[args.direct])) * ms))
    verdict = "met" if added < args.target_ms else "MISSED"
    append_summary(args.summary, (
        "start overhead: +%.3f ms mean (± %.3f ms standard error, ± %.3f ms per-run sd; "
        "median +%.3f ms, min +%.3f ms, user+system CPU +%.3f ms; direct start %.3f ms; "
        "%d runs per arm) target < %g ms: %s") % (
            added, se, spread, added_median, added_min, added_cpu, direct.mean * ms, direct.n,
            args.target_ms, verdict))
    if floor_line:
        append_summary(args.summary, floor_line)


def cmd_ratio(args):
    """Wall time of the tool's run relative to the direct run."""
    tool, direct, rounds = arms(args)
    print(tool.describe(1.0, "s"))
    print(direct.describe(1.0, "s"))
    ratio = tool.mean / direct.mean
    error = ratio * math.hypot(tool.se / tool.mean, direct.se / direct.mean)
    per_round = [statistics.fmean(r[args.tool]) / statistics.fmean(r[args.direct]) for r in rounds]
    print("  ratio of means per round: " + " ".join("%.4f" % value for value in per_round))
    verdict = "met" if ratio <= args.target_ratio else "MISSED"
    append_summary(args.summary, (
        "real install: ratio %.4f ± %.4f (standard error; median ratio %.4f; rounds %.4f to %.4f; "
        "user+system CPU ratio %.4f; corvel %.3f s, direct %.3f s mean; %d runs per arm) "
        "target <= %g: %s") % (
            ratio, error, tool.median / direct.median, min(per_round), max(per_round),
            tool.cpu / direct.cpu, tool.mean, direct.mean, direct.n, args.target_ratio, verdict))


def cmd_speedup(args):
    """How many times faster the fast arm ran than the slow one, over rounds of one run each."""
    pooled, cpu, rounds = load_times(args.exports)
    for name in (args.slow, args.fast):
        if name not in pooled:
            sys.exit("bench_core.py: no results named %r in %s" % (name, ", ".join(args.exports)))
    slow, fast = pooled[args.slow], pooled[args.fast]
    per_round = [statistics.fmean(r[args.slow]) / statistics.fmean(r[args.fast]) for r in rounds]
    print("  %s: %s s" % (args.slow, " ".join("%.1f" % value for value in slow)))
    print("  %s: %s s" % (args.fast, " ".join("%.1f" % value for value in fast)))
    append_summary(args.summary, (
        "%s: %s %.1f s, %s %.1f s (medians of %d; ranges %.1f-%.1f and %.1f-%.1f); speed-up %.2f "
        "(ratio of medians; per round %s; user+system CPU ratio %.2f)") % (
            args.label, args.slow, statistics.median(slow), args.fast, statistics.median(fast),
            len(slow), min(slow), max(slow), min(fast), max(fast),
            statistics.median(slow) / statistics.median(fast),
            " ".join("%.2f" % value for value in per_round), cpu[args.slow] / cpu[args.fast]))


def launch(tool, command, env):
    """(ru_maxrss in KiB, minor page faults) of `command` as the static launcher reports them."""
    out = subprocess.run([tool, *command], env=env, stdin=subprocess.DEVNULL,
                         stdout=subprocess.PIPE, check=True, text=True).stdout.split()
    if len(out) != 3:
        sys.exit("bench_core.py: unexpected launcher output %r" % out)
    kib, status, faults = (int(field) for field in out)
    if status != 0:
        sys.exit("bench_core.py: %s ended with status %d" % (" ".join(command), status))
    return kib, faults


def maxrss(tool, command, env):
    return launch(tool, command, env)[0]


def cmd_faults(args):
    """Minor page faults of each arm, the stand-in Rscript included: unlike wall time, a count
    that a busy machine does not change, and on a virtual machine a large part of a start."""
    env = dict(os.environ, PATH=args.noop_dir)
    counts = {}
    for _ in range(args.runs):
        for arm in args.arms:
            name, _, command = arm.partition("=")
            counts.setdefault(name, []).append(launch(args.maxrss, shlex.split(command), env)[1])
    medians = {name: statistics.median(values) for name, values in counts.items()}
    for name, values in counts.items():
        print("%-8s minor page faults: median %g, range %d to %d" % (name, medians[name], min(values), max(values)))
    tool, floor, direct = medians[args.tool], medians[args.floor], medians[args.direct]
    added = floor - direct
    append_summary(args.summary, (
        "page faults: corvel adds %g, the floor %g, direct %g in all (medians of %d runs; ratio %.2f)") % (
            tool - direct, added, direct, args.runs, (tool - direct) / added if added > 0 else math.inf))


def cmd_memory(args):
    """Peak resident memory of the tool, apart from the stand-in that it starts."""
    base = {"LANG": "C.UTF-8", "LC_ALL": "C.UTF-8", "HOME": os.environ.get("HOME", "/")}
    install = [args.corvel, "-l", "/tmp/x", "pkg"]
    hwm, whole, version, standin = [], [], [], []
    with tempfile.TemporaryDirectory(prefix="corvel-bench-mem-") as scratch:
        hwm_file = os.path.join(scratch, "hwm")
        for _ in range(args.runs):
            if os.path.exists(hwm_file):
                os.unlink(hwm_file)
            # The probe reads corvel's VmHWM from /proc while corvel waits for it.
            maxrss(args.maxrss, install, dict(base, PATH=args.probe_dir, CORVEL_BENCH_HWM_FILE=hwm_file))
            with open(hwm_file) as probe:
                hwm.append(int(probe.read()))
            # ru_maxrss of corvel counts the stand-in as well, which is the larger of the two
            # only if the stand-in is; the empty static stand-in alone shows that it is not.
            whole.append(maxrss(args.maxrss, install, dict(base, PATH=args.noop_dir)))
            version.append(maxrss(args.maxrss, [args.corvel, "--version"], dict(base, PATH=args.noop_dir)))
            standin.append(maxrss(args.maxrss, [os.path.join(args.noop_dir, "Rscript")], base))

    def show(label, values):
        print("%-44s median %5d KiB   max %5d KiB" % (label, statistics.median(values), max(values)))

    show("corvel -l /tmp/x pkg, ru_maxrss (with stand-in)", whole)
    show("corvel -l /tmp/x pkg, VmHWM when it starts Rscript", hwm)
    show("corvel --version, ru_maxrss", version)
    show("empty stand-in alone, ru_maxrss", standin)
    # ru_maxrss is the larger of corvel's peak and the stand-in's, and the stand-in alone shows
    # which one it is; VmHWM leaves the stand-in out but misses corvel's last steps. The two
    # come from different runs, so the larger of them is reported.
    peak = max(max(whole), max(hwm))
    owner = "corvel's" if max(whole) > max(standin) else "the stand-in's"
    verdict = "met" if peak < args.target_kib else "MISSED"
    append_summary(args.summary, (
        "peak memory: %d KiB = %.2f MiB (max of %d runs; ru_maxrss %d KiB, %s; VmHWM at the "
        "start of Rscript %d KiB; --version %d KiB; empty stand-in %d KiB) target < %.0f MiB: %s") % (
            peak, peak / 1024.0, args.runs, max(whole), owner, max(hwm), max(version),
            max(standin), args.target_kib / 1024.0, verdict))


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    commands = parser.add_subparsers(dest="command", required=True)

    for name, handler in (("overhead", cmd_overhead), ("ratio", cmd_ratio)):
        sub = commands.add_parser(name)
        sub.set_defaults(handler=handler)
        sub.add_argument("--summary", required=True)
        sub.add_argument("--tool", default="corvel", help="hyperfine command name of the tool's arm")
        sub.add_argument("--direct", default="direct", help="hyperfine command name of the direct arm")
        sub.add_argument("--target-ms", type=float, default=2.0)
        sub.add_argument("--target-ratio", type=float, default=1.01)
        sub.add_argument("--floor", default="", help="hyperfine command name of the floor launcher's arm")
        sub.add_argument("--target-floor", type=float, default=1.25)
        sub.add_argument("exports", nargs="+", help="hyperfine --export-json files")

    sub = commands.add_parser("speedup")
    sub.set_defaults(handler=cmd_speedup)
    sub.add_argument("--summary", required=True)
    sub.add_argument("--label", required=True)
    sub.add_argument("--slow", required=True, help="hyperfine command name of the reference arm")
    sub.add_argument("--fast", required=True, help="hyperfine command name of the arm to compare")
    sub.add_argument("exports", nargs="+", help="hyperfine --export-json files")

    sub = commands.add_parser("faults")
    sub.set_defaults(handler=cmd_faults)
    sub.add_argument("--summary", required=True)
    sub.add_argument("--maxrss", required=True, help="the compiled maxrss launcher")
    sub.add_argument("--noop-dir", required=True, help="directory whose Rscript is the empty stand-in")
    sub.add_argument("--runs", type=int, default=20)
    sub.add_argument("--tool", default="corvel")
    sub.add_argument("--floor", default="floor")
    sub.add_argument("--direct", default="direct")
    sub.add_argument("arms", nargs="+", help="NAME=COMMAND, words split as a POSIX shell would")

    sub = commands.add_parser("memory")
    sub.set_defaults(handler=cmd_memory)
    sub.add_argument("--summary", required=True)
    sub.add_argument("--corvel", required=True)
    sub.add_argument("--maxrss", required=True, help="the compiled maxrss launcher")
    sub.add_argument("--probe-dir", required=True, help="directory whose Rscript is the VmHWM probe")
    sub.add_argument("--noop-dir", required=True, help="directory whose Rscript is the empty stand-in")
    sub.add_argument("--runs", type=int, default=20)
    sub.add_argument("--target-kib", type=float, default=4096.0)

    args = parser.parse_args()
    args.handler(args)


if __name__ == "__main__":
    main()
