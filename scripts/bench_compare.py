#!/usr/bin/env python3
"""Runs the benchmarks that have a baseline and prints every row slower than it.

Each file bench/baseline/<name>.json is the JSON report of build/release's
bench_<name> (Google Benchmark's --benchmark_out), with the commit it was
measured on and the filter it ran with in its context ("tavrel_commit",
"tavrel_filter"). This runs the same binary with the same filter and
compares row by row: a row's wall time per iteration and each of its
counters that is a time (a name ending in _ns, _us, _ms or _s), higher
being slower; of a benchmark run in repetitions, only their median. A figure more than --slower (20 % unless told) over the
baseline's is printed with both values; the exit status is 1 when any is.

  scripts/bench_compare.py                  compare against every baseline
  scripts/bench_compare.py --only NAME      one benchmark binary
  scripts/bench_compare.py --write NAME [--filter REGEX]
                                            measure NAME again and keep it as
                                            its baseline, with this commit
"""

import argparse
import json
import os
import pathlib
import subprocess
import sys
import tempfile

ROOT = pathlib.Path(__file__).resolve().parent.parent
TO_NS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}
TIME_SUFFIXES = ("_ns", "_us", "_ms", "_s")


def load_average() -> str:
    return " ".join(f"{x:.1f}" for x in os.getloadavg())


def run(binary: pathlib.Path, bench_filter: str, context: dict, extra: tuple = ()) -> dict:
    with tempfile.NamedTemporaryFile(suffix=".json") as out:
        command = [str(binary), f"--benchmark_out={out.name}", "--benchmark_out_format=json"]
        if bench_filter:
            command.append(f"--benchmark_filter={bench_filter}")
        command += [f"--benchmark_context={key}={value}" for key, value in context.items()]
        command += list(extra)
        subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
        return json.loads(pathlib.Path(out.name).read_text())


def figures(row: dict) -> dict:
    """The row's figures where higher is slower, by name."""
    out = {}
    if "real_time" in row:
        out["time"] = (row["real_time"] * TO_NS.get(row.get("time_unit", "ns"), 1.0), "ns")
    for name, value in row.items():
        if isinstance(value, (int, float)) and name.endswith(TIME_SUFFIXES):
            out[name] = (float(value), name.rsplit("_", 1)[1])
    return out


def kept_rows(report: dict) -> dict:
    """Each row by name: of a benchmark run in repetitions, only the median
    over them (its single runs and spreads are noise)."""
    benchmarks = [row for row in report.get("benchmarks", []) if not row.get("error_occurred")]
    with_median = {row.get("run_name", row["name"]) for row in benchmarks
                   if row.get("run_type") == "aggregate" and row.get("aggregate_name") == "median"}
    out = {}
    for row in benchmarks:
        if row.get("run_name", row["name"]) in with_median and row.get("aggregate_name") != "median":
            continue
        out[row.get("run_name", row["name"])] = row
    return out


def rows(report: dict) -> dict:
    """The figures of each kept row by name."""
    return {row["name"]: figures(row) for row in kept_rows(report).values()}


def shown(value: float, unit: str) -> str:
    if unit == "ns":
        for scale, name in ((1e9, "s"), (1e6, "ms"), (1e3, "us")):
            if value >= scale:
                return f"{value / scale:.3g} {name}"
    return f"{value:.3g} {unit}"


def compare(name: str, baseline: dict, current: dict, slower: float) -> int:
    before, after = rows(baseline), rows(current)
    context = baseline.get("context", {})
    print(f"== bench_{name}: baseline {context.get('tavrel_commit', '?')} "
          f"({context.get('date', '?')}), load average now {load_average()}")
    found = 0
    for row, old in before.items():
        new = after.get(row)
        if new is None:
            print(f"  {row}: no longer reported")
            continue
        for figure, (was, unit) in old.items():
            if figure not in new or was <= 0:
                continue
            now = new[figure][0]
            if now > was * (1 + slower):
                found += 1
                print(f"  {row} {figure}: {shown(was, unit)} -> {shown(now, unit)} (+{(now / was - 1) * 100:.0f} %)")
    if not found:
        print(f"  no row more than {slower * 100:.0f} % slower")
    return found


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--build", default=str(ROOT / "build" / "release"))
    parser.add_argument("--baselines", default=str(ROOT / "bench" / "baseline"))
    parser.add_argument("--slower", type=float, default=0.20, help="the fraction over the baseline that counts")
    parser.add_argument("--only", help="compare only this benchmark binary (without bench_)")
    parser.add_argument("--write", metavar="NAME", help="measure NAME and keep it as its baseline")
    parser.add_argument("--filter", default="", help="with --write: the rows to measure")
    args = parser.parse_args()
    build, baselines = pathlib.Path(args.build), pathlib.Path(args.baselines)

    if args.write:
        commit = subprocess.run(["git", "-C", str(ROOT), "rev-parse", "--short=8", "HEAD"], check=True,
                                capture_output=True, text=True).stdout.strip()
        report = run(build / "bench" / f"bench_{args.write}", args.filter,
                     {"tavrel_commit": commit, "tavrel_filter": args.filter, "load_average": load_average()})
        baselines.mkdir(parents=True, exist_ok=True)
        (baselines / f"{args.write}.json").write_text(json.dumps(report, indent=1) + "\n")
        print(f"{baselines / (args.write + '.json')}: {len(report.get('benchmarks', []))} rows at {commit}")
        return 0

    names = [args.only] if args.only else sorted(p.stem for p in baselines.glob("*.json"))
    if not names:
        print(f"no baseline in {baselines}", file=sys.stderr)
        return 2
    slower_rows = 0
    for name in names:
        baseline = json.loads((baselines / f"{name}.json").read_text())
        binary = build / "bench" / f"bench_{name}"
        if not binary.exists():
            print(f"== bench_{name}: not built ({binary})")
            slower_rows += 1
            continue
        current = run(binary, baseline.get("context", {}).get("tavrel_filter", ""), {})
        slower_rows += compare(name, baseline, current, args.slower)
    return 1 if slower_rows else 0


if __name__ == "__main__":
    sys.exit(main())
