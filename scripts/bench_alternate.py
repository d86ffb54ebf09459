#!/usr/bin/env python3
"""Runs two builds of one benchmark in turn and says whether they differ beyond noise.

Each round runs the before binary and the after binary once each, the
order swapped every round so that neither side always meets the other's
wake (a page cache warmed, a neighbour's build starting). Of each row it
takes one figure a round (the median of the round's repetitions), the
ratio after/before of each round, their median, and a bootstrap 95 %
interval of that median: when the interval holds 1.0 the two are within
noise. The load average is noted at each run.

  taskset -c 11-14 scripts/bench_alternate.py OLD/bench_x NEW/bench_x \\
      --filter '^BM_Ping/8/' --rounds 20 --repetitions 2 --figure req/s

The figure is a row's wall time per iteration unless --figure names one of
its counters (then read as it is: for req/s higher is faster). Pin the
script, not the binaries: they inherit its cores.
"""

import argparse
import random
import statistics
import sys
import pathlib

from bench_compare import TO_NS, kept_rows, load_average, run, shown

BOOTSTRAP_DRAWS = 20000


def figure_of(row: dict, figure: str) -> float:
    if figure == "time":
        return row["real_time"] * TO_NS.get(row.get("time_unit", "ns"), 1.0)
    return float(row[figure])


def shown_figure(value: float, figure: str) -> str:
    if figure == "time":
        return shown(value, "ns")
    return f"{value:,.0f}" if value >= 1000 else f"{value:.3g}"


def interval(ratios: list, draws: int = BOOTSTRAP_DRAWS) -> tuple:
    """A bootstrap 95 % interval of the median of `ratios`, drawn the same
    way on every call (a fixed seed) so that a report can be checked."""
    draw = random.Random(len(ratios))
    medians = sorted(statistics.median(draw.choices(ratios, k=len(ratios))) for _ in range(draws))
    return medians[int(0.025 * draws)], medians[int(0.975 * draws) - 1]


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("before", type=pathlib.Path)
    parser.add_argument("after", type=pathlib.Path)
    parser.add_argument("--filter", default="", help="the rows to run")
    parser.add_argument("--rounds", type=int, default=20)
    parser.add_argument("--repetitions", type=int, default=1, help="runs of each row a round")
    parser.add_argument("--figure", default="time", help="'time', or the name of a counter")
    args = parser.parse_args()
    if args.rounds < 2:
        parser.error("at least two rounds: one round in each order")

    extra = (f"--benchmark_repetitions={args.repetitions}",) if args.repetitions > 1 else ()
    taken = {"before": {}, "after": {}}  # side -> row -> figures by round
    loads = []
    for round_number in range(args.rounds):
        order = ("before", "after") if round_number % 2 == 0 else ("after", "before")
        for side in order:
            loads.append(load_average())
            report = run(getattr(args, side), args.filter, {}, extra)
            for name, row in kept_rows(report).items():
                taken[side].setdefault(name, {})[round_number] = figure_of(row, args.figure)
        print(f"round {round_number + 1} of {args.rounds} ({order[0]} first), load {loads[-2]}", file=sys.stderr)

    last_minute = sorted(float(load.split()[0]) for load in loads)
    print(f"after/before of {args.figure}, {args.rounds} rounds, load average (1 min) "
          f"{last_minute[0]:.1f} .. {last_minute[-1]:.1f}")
    for name, before in taken["before"].items():
        after = taken["after"].get(name, {})
        rounds = sorted(set(before) & set(after))
        if len(rounds) < 2:
            print(f"  {name}: not reported by both in two rounds")
            continue
        old = [before[r] for r in rounds]
        new = [after[r] for r in rounds]
        ratios = [b / a for a, b in zip(old, new) if a > 0]
        low, high = interval(ratios)
        verdict = "within noise" if low <= 1.0 <= high else "beyond noise"
        print(f"  {name}: before {shown_figure(statistics.median(old), args.figure)} [{shown_figure(min(old), args.figure)} .. "
              f"{shown_figure(max(old), args.figure)}], after {shown_figure(statistics.median(new), args.figure)} [{shown_figure(min(new), args.figure)} .. "
              f"{shown_figure(max(new), args.figure)}]; ratio {statistics.median(ratios):.3f}, 95 % [{low:.3f}, {high:.3f}], "
              f"after lower in {sum(r < 1 for r in ratios)} of {len(ratios)}: {verdict}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
