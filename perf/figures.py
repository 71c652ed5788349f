#!/usr/bin/env python3
# Runs the benchmarks several times and prints the README's Performance tables: each figure over the runs.
"""Usage: perf/figures.py BUILD_DIR [--runs N] [--only bench_a,bench_b]

Every run of a benchmark program gives each figure once (the median of its rounds, both sides of
a ratio timed in alternating rounds of that run). The programs take turns, run 1 of each, then
run 2 of each, so that a change in the machine's load falls on all of them. For each figure the
table gives the minimum, the median and the maximum over the runs, the spread (largest distance
of a run from the median, in per cent of it) and the machine's load average over one minute while
its program ran. A figure stands in the table when every run but at most one comes within 25 % of
the median; one that more runs miss by more is not reproducible on this machine and is listed
after the table instead. The runs' own values are printed at the end.
"""
import argparse
import json
import os
import statistics
import subprocess
import sys

# (program, benchmark name up to "/iterations", counter, what it is, unit, goal)
FIGURES = [
    ("bench_passthrough", "TransferAgainstPlainFile/Write10AgainstPwrite", "speed_vs_pwrite_med",
     "64 KiB WRITE(10) through platform + rig vs `pwrite` into a sparse file (speed)", "x", "≥ 0.9"),
    ("bench_passthrough", "TransferAgainstPlainFile/Read10AgainstPread", "speed_vs_pread_med",
     "64 KiB READ(10) vs `pread` (speed)", "x", "≥ 0.95"),
    ("bench_passthrough", "ImageFileAgainstPlainFile/PwriteOnTheImage", "image_vs_plain_med",
     "`pwrite` on the rig's `units.img` with the rig open vs on the plain file outside it (speed)", "x", "1"),
    ("bench_passthrough", "ImageFileAgainstPlainFile/PreadOnTheImage", "image_vs_plain_med",
     "`pread` on `units.img` with the rig open vs on the plain file (speed)", "x", "1"),
    ("bench_passthrough", "TestUnitReadyWholeCommand", "test_unit_ready_ns_med",
     "TEST UNIT READY, whole command", "ns", "≤ 500 ns"),
    ("bench_passthrough", "HostOverheadPerCommand/VendorStatus512", "host_overhead_ns_med",
     "host overhead (sender + platform beyond the rig), 512-byte DD 04 status read", "ns", "≤ 130 ns"),
    ("bench_passthrough", "HostOverheadPerCommand/Read10Of512", "host_overhead_ns_med",
     "host overhead, 512-byte READ(10) (beside the rig's `pread`)", "ns", "≤ 130 ns"),
    ("bench_pageisbad", "PageIsBadAgainstPopcountLoop/0", "cost_vs_loop_med",
     "`PageIsBad` vs a popcount-instruction loop, clean record (cost)", "x", "≤ 1.2"),
    ("bench_pageisbad", "PageIsBadAgainstPopcountLoop/3", "cost_vs_loop_med",
     "`PageIsBad` vs the loop, worn record, 3 bits in every chunk (cost)", "x", "≤ 1.2"),
    ("bench_builddpt", "PageScanAgainstRigAndMemcpy", "rig_vs_memcpy_med",
     "rig alone producing a chip enable's page records vs `memcpy` of the same bytes (speed)", "x", "≥ 0.3"),
    ("bench_builddpt", "PageScanAgainstRigAndMemcpy", "builddpt_vs_rig_memcmp_med",
     "`BuildDpt` vs the rig alone followed by a plain `memcmp` of every record (speed)", "x", "≥ 0.9"),
    ("bench_builddpt", "PageScanAgainstRigAndMemcpy", "builddpt_vs_rig_med",
     "`BuildDpt` vs the rig alone producing the same records (speed)", "x", "reported"),
    ("bench_builddpt", "PageScanAgainstRigAndMemcpy", "rig_alone_ms_med",
     "the rig alone, one scan of a chip enable (2.4 GB of records)", "ms", "reported"),
    ("bench_builddpt", "PageScanAgainstRigAndMemcpy", "rig_memcmp_ms_med",
     "the rig alone followed by a plain `memcmp` of every record, one scan", "ms", "reported"),
    ("bench_builddpt", "PageScanAgainstRigAndMemcpy", "builddpt_ms_med",
     "`BuildDpt`, one scan of a chip enable", "ms", "reported"),
    ("bench_builddpt", "PageScanAgainstRigAndMemcpy", "scan_heap_peak_KiB",
     "heap peak of one `BuildDpt` scan (platform, rig and scan together)", "KiB", "reported"),
    ("bench_usbwalk", "UsbWalkAfterRigChange/16", "first_walk_ms_med",
     "USB walk, 16 drives behind 3 hub tiers, first walk after another machine's change", "ms", "< 1 ms"),
    ("bench_usbwalk", "UsbWalkAfterRigChange/16", "steady_walk_ms_med",
     "the same walk on an unchanged rig", "ms", "reported"),
    ("bench_reset", "ResetPairAgainstTheRigAlone", "pair_cpu_ms_med",
     "RESET pair (NG type 2, then type 0) on a 3.5 GiB drive, process CPU time", "ms", "< 2000 ms"),
    ("bench_reset", "ResetPairAgainstTheRigAlone", "rig_alone_cpu_ms_med",
     "the rig alone answering the same 8,309 commands through `Machine::execute`, CPU time", "ms", "reported"),
    ("bench_reset", "ResetPairAgainstTheRigAlone", "tool_share_med",
     "the reset tool's share of the pair's CPU time (1 − rig alone / pair)", "%", "≤ 50 %"),
    ("bench_poll", "PollTickWithoutChange", "cpu_time",
     "one poll tick of the main window without change (`PollTickWithoutChange`)", "µs", "< 1000 µs"),
    ("bench_poll", "IdlePollingCpuShare", "cpu_share_percent",
     "idle polling at the 1-second period, process CPU share (`IdlePollingCpuShare`)", "% of a core", "< 0.5 %"),
    ("bench_startup", "ToolWindowOpens/0", "open_ms_med",
     "reset tool start in process (language table, three windows, main window shown), shipped part list", "ms",
     "reported"),
    ("bench_startup", "ToolWindowOpens/1000", "open_ms_med",
     "the same with 1,000 extra part lines under `[Kestrel]` in `HWConfig.INI` (the settings window lists them)",
     "ms", "reported"),
    ("bench_startup", "ToolWindowOpens/100000", "open_ms_med",
     "the same with 100,000 extra part lines under `[Kestrel]`", "ms", "< 2000 ms"),
    ("bench_autorun", "RootCleaning", "cleaning_ms",
     "root cleaning of 10,000 shortcuts on a FAT32 unit (deletes, folder, marker), wall time", "ms", "< 5000 ms"),
    ("bench_autorun", "RootCleaning", "longest_unpainted_ms",
     "the longest time the window's events waited during that cleaning", "ms", "reported"),
    ("bench_autorun", "FailingUnitCleaning", "cleaning_ms",
     "cleaning of a FAT16 unit whose every READ(10) times out (rig's real clock), wall time", "ms", "< 8100 ms"),
    ("bench_autorun", "FailingUnitCleaning", "longest_unpainted_ms",
     "the longest time the window's events waited during that cleaning", "ms", "< 2100 ms"),
    ("bench_timeout", "TimedOutCallReturnsAtItsLimit", "past_limit_ms_med",
     "pass-through call past its 1 s `TimeOutValue` (rig's real clock): return after the limit", "ms", "≤ 100 ms"),
    ("bench_cdstart", "CdStartReads/60", "start_reads_ms_med",
     "the unlock program's start reads from its CD (setup.ini refused by size, guide, 31 pictures), 60 MB setup.ini", "ms", "< 1000 ms"),
    ("bench_cdstart", "CdStartReads/0", "start_reads_ms_med",
     "the same reads with the shipped setup.ini", "ms", "reported"),
    ("bench_cdstart", "CdStartReads/60", "read_per_start_MiB",
     "bytes read per start (the unit's sectors and the view's own file), 60 MB setup.ini", "MiB", "reported"),
    ("bench_cdstart", "CdStartReads/60", "peak_rss_MiB",
     "peak resident memory of the benchmark process after the 60 MB setup.ini's starts (rig and CD included)", "MiB", "not growing with setup.ini"),
]

# The USB walk per drive, in µs: first walk after a change and walk on an unchanged rig.
WALK_DRIVES = [1, 2, 4, 8, 16]


def load_average():
    with open("/proc/loadavg") as f:
        return float(f.read().split()[0])


def run(build, program):
    """One run of a program: {benchmark name: its JSON record}, and the load before and after."""
    before = load_average()
    out = subprocess.run([os.path.join(build, "perf", program), "--benchmark_format=json"], check=True,
                         stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True).stdout
    after = load_average()
    records = {}
    for b in json.loads(out)["benchmarks"]:
        if "error_message" in b:
            sys.exit(f"{program}: {b['name']}: {b['error_message']}")
        records[b["name"].split("/iterations")[0]] = b
    return records, (before, after)


def shown(value, unit):
    if unit == "%":
        return f"{100 * value:.0f} %"
    if unit == "x":
        return f"{value:.2f}"
    if unit == "KiB":
        return f"{value / 1024:.1f} MiB"
    return f"{value:.3g} {unit}" if value < 100 else f"{value:.0f} {unit}"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("build")
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--only", default="")
    args = parser.parse_args()
    programs = list(dict.fromkeys(f[0] for f in FIGURES))
    if args.only:
        programs = [p for p in programs if p in args.only.split(",")]
    values = {}  # (program, name, counter) -> [value per run]
    loads = {p: [] for p in programs}
    for r in range(args.runs):
        for program in programs:
            records, load = run(args.build, program)
            loads[program] += load
            for name, record in records.items():
                for counter, value in record.items():
                    if isinstance(value, (int, float)):
                        values.setdefault((program, name, counter), []).append(float(value))
            print(f"run {r + 1}/{args.runs}: {program} done (load {load[0]:.1f} to {load[1]:.1f})", file=sys.stderr)

    header = "| figure | program | min | median | max | spread | load | goal |\n|---|---|---|---|---|---|---|---|"
    print(header)
    unstable = []
    for program, name, counter, what, unit, goal in FIGURES:
        if program not in programs:
            continue
        v = values.get((program, name, counter))
        if not v:
            sys.exit(f"{program}: no {counter} of {name}")
        median = statistics.median(v)
        spread = max(abs(x - median) for x in v) / abs(median) if median else float("inf")
        load = f"{min(loads[program]):.1f}–{max(loads[program]):.1f}"
        row = (f"| {what} | `{program}` | {shown(min(v), unit)} | {shown(median, unit)} | {shown(max(v), unit)} | "
               f"±{100 * spread:.0f} % | {load} | {goal} |")
        missed = sum(1 for x in v if abs(x - median) > 0.25 * abs(median))
        if missed > 1:
            unstable.append(row)
        else:
            print(row)
    if unstable:
        print("\nMore than one run farther than 25 % from the median, so not in the table:\n")
        print(header)
        for row in unstable:
            print(row)
    if "bench_usbwalk" in programs:
        print("\n| drives | " + " | ".join(str(d) for d in WALK_DRIVES) + " |")
        print("|---" * (len(WALK_DRIVES) + 1) + "|")
        for label, counter in (("first walk after a change", "first_walk_per_drive_us_med"),
                               ("walk on an unchanged rig", "steady_walk_per_drive_us_med")):
            cells = [f"{statistics.median(values[('bench_usbwalk', f'UsbWalkAfterRigChange/{d}', counter)]):.0f}"
                     for d in WALK_DRIVES]
            print(f"| {label} | " + " | ".join(cells) + " |")
    print(f"\n{args.runs} runs of each program; load: the one-minute load average before and after each run.")
    print("\nThe runs' values:\n")
    for program, name, counter, what, unit, goal in FIGURES:
        if program in programs:
            print(f"- {what}: " + ", ".join(shown(x, unit) for x in values[(program, name, counter)]))


if __name__ == "__main__":
    main()
