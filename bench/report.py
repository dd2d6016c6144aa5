"""Turns the figures of one scripts/bench.sh run into the tables of
docs/performance.md: the comparison with the peers and the limits, the
throughput of each function, the goals with their ratios, and (with --linear) the time per
byte across sizes.

    python3 report.py RESULTS_DIR

RESULTS_DIR holds what scripts/bench.sh left there:
  compare-*.json  Google Benchmark output of plaincgi_compare, one benchmark
                  per process, several rounds
  peers.txt       lines "PEER INPUT NANOSECONDS" from the Python and Node peers
  once.txt        lines "PARSER INPUT NANOSECONDS" from plaincgi_compare --once
  functions.json  plaincgi_bench at its default sizes
  peak.txt        lines "WHAT KIB" from plaincgi_peak on an 8 MiB body
  linear.json     plaincgi_bench --linear (optional)
"""
import collections
import json
import pathlib
import re
import statistics
import sys

INPUTS = ["short_fields_1M", "short_fields_8M", "escape_heavy_1M", "long_plain_4M",
          "long_prose_4M"]
PARSERS = ["plaincgi", "uriparser", "cgicc", "python", "node"]
LIMITS = ["memcpy", "alloc_floor", "table_floor"]


def load_benchmarks(path):
    """name -> CPU time in ns, and name -> bytes per second."""
    data = json.loads(path.read_text())
    times, rates = {}, {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration" or b.get("error_occurred"):
            continue
        scale = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}[b.get("time_unit", "ns")]
        times[b["name"]] = b["cpu_time"] * scale
        rates[b["name"]] = b.get("bytes_per_second", 0.0)
    return times, rates


def fastest_of_rounds(results):
    """The fastest round of each parser/input: the one least disturbed by
    whatever else the machine was doing."""
    best = {}
    for path in sorted(results.glob("compare-*.json")):
        times, _ = load_benchmarks(path)
        for name, ns in times.items():
            best[name] = min(ns, best.get(name, ns))
    for line in (results / "peers.txt").read_text().splitlines():
        peer, name, ns = line.split()
        best[f"{peer}/{name}"] = float(ns)
    return best


def ms(ns):
    return f"{ns / 1e6:.2f} ms" if ns >= 1e5 else f"{ns / 1e3:.1f} us"


def gbps(rate):
    return f"{rate / 1e9:.2f} GB/s"


def comparison_table(best, peers):
    names = {"uriparser": "uriparser", "cgicc": "GNU cgicc", "python": "Python parse_qsl",
             "node": "Node URLSearchParams"}
    lines = ["| input | plaincgi | " + " | ".join(names[p] for p in peers) +
             " | memcpy | alloc floor | table floor |",
             "|---|---|" + "---|" * (len(peers) + 3)]
    for name in INPUTS:
        own = best[f"plaincgi/{name}"]
        cells = [name, ms(own)]
        for peer in peers:
            cells.append(f"{best[f'{peer}/{name}'] / own:.2f}x")
        for limit in LIMITS:
            cells.append(f"{own / best[f'{limit}/{name}']:.2f}x of it")
        lines.append("| " + " | ".join(cells) + " |")
    lines.append("")
    lines.append("Peers: how many times plaincgi's time each peer takes (above 1: plaincgi is "
                 "faster). Limits: plaincgi's time as a multiple of the limit's.")
    return lines


def function_table(rates):
    lines = ["| benchmark | throughput |", "|---|---|"]
    for name, rate in rates.items():
        if rate:
            lines.append(f"| {name} | {gbps(rate)} |")
    return lines


Goal = collections.namedtuple("Goal", "text figure met")


def parse_goals(best):
    """The goals on parsing, for one table of times; those whose peer is
    missing from it are left out."""
    out = []

    def goal(text, numerator, denominator, limit, faster=True, suffix="x"):
        if numerator not in best or denominator not in best:
            return
        r = best[numerator] / best[denominator]
        out.append(Goal(text, f"{r:.2f}{suffix}", r >= limit if faster else r <= limit))

    for name in ["short_fields_1M", "short_fields_8M"]:
        for floor in ["alloc_floor", "table_floor"]:
            goal(f"{name}: within 1.1x of the {floor.replace('_', ' ')}", f"plaincgi/{name}",
                 f"{floor}/{name}", 1.1, faster=False)
    goal("short_fields_1M: never slower than uriparser", "uriparser/short_fields_1M",
         "plaincgi/short_fields_1M", 1.0, suffix="x faster")
    goal("short_fields_8M: at least 1.15x faster than uriparser", "uriparser/short_fields_8M",
         "plaincgi/short_fields_8M", 1.15)
    goal("escape_heavy_1M: at least 2.5x faster than uriparser", "uriparser/escape_heavy_1M",
         "plaincgi/escape_heavy_1M", 2.5)
    for name in ["long_plain_4M", "long_prose_4M"]:
        goal(f"{name}: at least 4x faster than uriparser", f"uriparser/{name}",
             f"plaincgi/{name}", 4)
    for name in INPUTS:
        goal(f"{name}: at least 1.8x faster than GNU cgicc", f"cgicc/{name}", f"plaincgi/{name}",
             1.8)
    for name in ["short_fields_1M", "short_fields_8M"]:
        goal(f"{name}: at least 7x faster than Python", f"python/{name}", f"plaincgi/{name}", 7)
    for name in ["long_plain_4M", "long_prose_4M"]:
        goal(f"{name}: never slower than Python", f"python/{name}", f"plaincgi/{name}", 1.0,
             suffix="x faster")
    return out


def other_goals(rates, peak, linear):
    out = []

    def ratio_goal(text, figure, met):
        out.append(Goal(text, figure, met))

    decode = rates.get("decode/plain/1M", 0.0)
    copy = rates.get("memcpy/plain/1M", 0.0)
    if decode and copy:
        r = decode / copy
        ratio_goal("CGI_decode of plain text: at least 1/4 of memcpy's speed",
                   f"{r:.2f} ({gbps(decode)} against {gbps(copy)})", r >= 0.25)
    for name, text in [("encode/plain/1M", "CGI_encode of plain text"),
                       ("print_html_escaped/prose/1M", "CGI_print_html_escaped of prose")]:
        if name in rates:
            ratio_goal(f"{text}: at least 2 GB/s", gbps(rates[name]), rates[name] >= 2e9)

    if peak:
        own = peak["plaincgi"] - peak["read"]
        peer = peak["uriparser"] - peak["read"]
        ratio_goal("8 MiB body of short fields: peak memory no higher than uriparser's",
                   f"{peak['plaincgi']} KiB against {peak['uriparser']} KiB "
                   f"(reading the body alone: {peak['read']} KiB; parsing adds {own} "
                   f"against {peer})", peak["plaincgi"] <= peak["uriparser"])

    if linear:
        worst, where = linear_worst(linear)
        ratio_goal("time per byte flat within +-30% from 1 KiB to 64 MiB, every function and "
                   "input", f"worst {worst:+.0%} ({where})", abs(worst) <= 0.30)
        worst, where = linear_worst(linear, {"64M"})
        ratio_goal("the same from 1 KiB to 4 MiB, where the data stay in the cache",
                   f"worst {worst:+.0%} ({where})", abs(worst) <= 0.30)
    return out


def linear_rows(linear):
    """family/input -> [(size label, ns per byte)], in size order. The
    limits are left out: the allocation floor of one field takes the same
    time at every size, and memcpy is there to show what the memory
    hierarchy alone does to the time per byte."""
    rows = collections.OrderedDict()
    for name, rate in linear.items():
        match = re.fullmatch(r"(.+)/([0-9]+[KM]?)", name)
        if not match or not rate or name.startswith(("alloc_floor/", "memcpy/")):
            continue
        rows.setdefault(match.group(1), []).append((match.group(2), 1e9 / rate))
    return rows


def linear_worst(rates, skip=()):
    """The largest deviation of one size's time per byte from the median of
    its row, leaving out the sizes in skip."""
    worst, where = 0.0, ""
    for row, points in linear_rows(rates).items():
        points = [(size, ns) for size, ns in points if size not in skip]
        middle = statistics.median(ns for _, ns in points)
        for size, ns in points:
            deviation = ns / middle - 1
            if abs(deviation) > abs(worst):
                worst, where = deviation, f"{row} at {size}"
    return worst, where


def linear_table(rates):
    rows = collections.OrderedDict()
    for name, rate in rates.items():
        match = re.fullmatch(r"(memcpy/.+)/([0-9]+[KM]?)", name)
        if match and rate:
            rows.setdefault(match.group(1), []).append((match.group(2), 1e9 / rate))
    rows.update(linear_rows(rates))
    sizes = []
    for points in rows.values():
        for size, _ in points:
            if size not in sizes:
                sizes.append(size)
    lines = ["| function/input | " + " | ".join(sizes) + " | spread |",
             "|---|" + "---|" * (len(sizes) + 1)]
    for row, points in rows.items():
        by_size = dict(points)
        middle = statistics.median(by_size.values())
        spread = max(abs(ns / middle - 1) for ns in by_size.values())
        cells = [f"{by_size[s]:.3f}" if s in by_size else "" for s in sizes]
        lines.append(f"| {row} | " + " | ".join(cells) + f" | {spread:.0%} |")
    lines.append("")
    lines.append("Nanoseconds per byte; spread is the largest deviation of a size from the "
                 "row's median.")
    return lines


def load_once(path):
    once = {}
    if path.exists():
        for line in path.read_text().splitlines():
            parser, name, ns = line.split()
            once[f"{parser}/{name}"] = float(ns)
    return once


def main():
    results = pathlib.Path(sys.argv[1])
    best = fastest_of_rounds(results)
    once = load_once(results / "once.txt")
    _, rates = load_benchmarks(results / "functions.json")
    peak = {}
    if (results / "peak.txt").exists():
        for line in (results / "peak.txt").read_text().splitlines():
            what, kib = line.split()
            peak[what] = int(kib)
    linear = None
    if (results / "linear.json").exists():
        _, linear = load_benchmarks(results / "linear.json")

    loop_goals = parse_goals(best)
    once_goals = {goal.text: goal for goal in parse_goals(once)}
    rest = other_goals(rates, peak, linear)
    out = ["### Goals", "",
           "| goal | parsing in a loop | met | once per process | met |",
           "|---|---|---|---|---|"]
    mark = lambda goal: "yes" if goal.met else "NO"
    for goal in loop_goals:
        single = once_goals.get(goal.text)
        cells = [goal.text, goal.figure, mark(goal)]
        cells += [single.figure, mark(single)] if single else ["", ""]
        out.append("| " + " | ".join(cells) + " |")
    for goal in rest:
        out.append(f"| {goal.text} | {goal.figure} | {mark(goal)} | | |")
    out += ["", "### Parsing in a loop, against the peers and the limits", ""]
    out += comparison_table(best, ["uriparser", "cgicc", "python", "node"])
    if once:
        out += ["", "### One parse per process, as a CGI program parses", ""]
        out += comparison_table(once, ["uriparser", "cgicc"])
    out += ["", "### Functions", ""]
    out += function_table(rates)
    if linear:
        out += ["", "### Time per byte across sizes", ""]
        out += linear_table(linear)
    print("\n".join(out))
    missed = sum(1 for goal in loop_goals + rest if not goal.met)
    print(f"\n{len(loop_goals) + len(rest) - missed} goals met in a loop, {missed} not met",
          file=sys.stderr)


if __name__ == "__main__":
    main()
