#!/usr/bin/env python3
"""Turns the figures bench/json/run.sh gathered into its markdown tables.

    report.py FIGURES BODIES_TXT MACHINE

FIGURES holds lines "in-process BODY.json NAME MB_PER_S" (and
"in-process-kept ...", the same with freed memory kept) and "exit BODY
NAME NANOSECONDS PEAK_KIB"; BODIES_TXT the lines "NAME BYTES VALUES" of
bench/json/bodies.py.
"""
import sys

BODIES = ["settings", "rules", "import"]
NAMES = {"plaincgi": "plaincgi", "jsonc": "json-c", "cjson": "cJSON", "jansson": "jansson",
         "rapidjson": "RapidJSON", "simdjson": "simdjson", "go": "Go encoding/json",
         "php": "PHP json_decode", "simdjson-kept": "simdjson, parser kept",
         "plaincgi_static": "plaincgi, static library", "empty": "the empty C program (floor)"}


def main():
    figures_path, bodies_path, machine = sys.argv[1:4]
    sizes, values = {}, {}
    for line in open(bodies_path):
        name, size, count = line.split()
        sizes[name], values[name] = int(size), int(count)
    speed, start, peak = {}, {}, {}
    order_in, order_exit = [], []
    for line in open(figures_path):
        kind, rest = line.rstrip("\n").split(" ", 1)
        if kind.startswith("in-process"):
            body, name, rate = rest.split()
            body = body.rsplit(".", 1)[0]
            speed[kind, body, name] = float(rate)
            if name not in order_in:
                order_in.append(name)
        else:
            body, name, nanoseconds, kib = rest.split()
            start[body, name], peak[body, name] = int(nanoseconds), int(kib)
            if name not in order_exit:
                order_exit.append(name)

    heads = " | ".join("%s (%s, %d values)" % (b, size_text(sizes[b]), values[b]) for b in BODIES)
    print("Machine: %s.\n" % machine)
    for kind, title in (("in-process", "glibc's malloc as it is by default"),
                        ("in-process-kept", "the memory malloc frees kept")):
        print("In process, parse and validate, %s: MB/s (10^6 bytes), best of the"
              " rounds:\n" % title)
        print("| contender | %s |" % heads)
        print("|---|" + "---:|" * len(BODIES))
        for name in order_in:
            print("| %s | %s |" % (NAMES.get(name, name),
                                   " | ".join("%.0f" % speed[kind, b, name] for b in BODIES)))
        print()
    print("Start to exit (a process per request: read, parse, validate, take three"
          " values), ms, best of the runs; peak RSS in KiB:\n")
    print("| contender | %s | memory per value |" % heads)
    print("|---|" + "---:|" * (len(BODIES) + 1))
    for name in order_exit:
        cells = ["%.2f ms, %d KiB" % (start[b, name] / 1e6, peak[b, name]) for b in BODIES]
        grown = (peak["import", name] - peak["settings", name]) * 1024
        grown -= sizes["import"] - sizes["settings"]
        per_value = "%.1f B" % (grown / (values["import"] - values["settings"]))
        if name == "empty":
            per_value = "-"
        print("| %s | %s | %s |" % (NAMES.get(name, name), " | ".join(cells), per_value))


def size_text(size):
    return "%d MiB" % (size >> 20) if size >= 1 << 20 else "%d KiB" % (size >> 10)


if __name__ == "__main__":
    main()
