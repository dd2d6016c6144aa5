"""The upload benchmark: checks every contender on every body, times each one
as a CGI request is served (a fresh process per parse, the body on standard
input, the temporary folder on the body's file system), and prints the
tables with the goals met or not. scripts/bench-upload.sh builds what it
runs and is the way to start it.

    python3 upload_bench.py --bin DIR --bodies DIR --tmp DIR [--go PROGRAM]
        [--node-modules DIR] [--runs N] [--small-runs N] [--big] [--big-runs N]
        [--budget SECONDS] [--require-all] [--no-peers] [--out FILE]

Every contender must report the fields and file bytes that plaincgi reports
(and plaincgi what the body holds); one that does not fails the run before
anything is timed. A goal that is missed is marked NO; it does not fail the
run. With --no-peers only the I/O floor, the bare C program and plaincgi
run.
"""
import argparse
import os
import pathlib
import shutil
import statistics
import subprocess
import sys
import time

BENCH = pathlib.Path(__file__).resolve().parent
MIB = 1024 * 1024
LARGE_BODIES = ["large", "ten_large", "near_miss"]
SMALL_BODIES = ["small_parts", "login"]
BODY_TEXT = {
    "large": "one large file",
    "ten_large": "ten large files",
    "near_miss": "near-miss delimiters",
    "small_parts": "10,000 small text parts",
    "login": "tiny login form",
    "big": "one 1 GiB file",
}
PEERS = ["php", "go", "node", "python", "cgicc"]
LABEL = {
    "floor": "I/O floor",
    "bare": "bare C program",
    "plaincgi": "plaincgi",
    "php": "PHP (php-cgi)",
    "go": "Go mime/multipart",
    "node": "Node busboy",
    "python": "Python multipart",
    "cgicc": "GNU cgicc",
}
PHP_SETTINGS = ["file_uploads=1", "upload_max_filesize=4G", "post_max_size=4G",
                "max_file_uploads=1000", "max_input_vars=100000", "memory_limit=-1"]


def contenders(args):
    """Each contender's command, or None when it cannot run."""
    def program(path):
        return [str(path)] if path and pathlib.Path(path).is_file() else None

    found = {
        "floor": program(args.bin / "plaincgi_upload_floor"),
        "bare": program(args.bin / "plaincgi_empty"),
        "plaincgi": program(args.bin / "plaincgi_upload_parse"),
    }
    if args.no_peers:
        return found
    found["go"] = program(args.go)
    found["cgicc"] = program(args.bin / "plaincgi_upload_cgicc")
    php = shutil.which("php-cgi")
    # As a web server runs it, the script named by SCRIPT_FILENAME; without a
    # php.ini (-n), which starts it in about 17 ms instead of Debian's 30.
    found["php"] = php and [php, "-n"] + [item for setting in PHP_SETTINGS + [
        f"upload_tmp_dir={args.tmp}"] for item in ("-d", setting)]
    node = shutil.which("node")
    found["node"] = node and args.node_modules and (args.node_modules / "busboy").is_dir() and [
        node, str(BENCH / "upload_peer.js")]
    # Debian's module is installed for Debian's interpreter, which need not be
    # the python3 found first on PATH.
    python = "/usr/bin/python3"
    found["python"] = (os.path.exists(python) and subprocess.run(
        [python, "-c", "import multipart"], capture_output=True).returncode == 0 and [
        python, str(BENCH / "upload_peer.py")])
    return {name: command or None for name, command in found.items()}


def environment(args, body):
    """The CGI variables of the request, as a web server sets them, and no
    others but PATH and the temporary folder."""
    env = {
        "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
        "LANG": "C.UTF-8",
        "TMPDIR": str(args.tmp),
        "GATEWAY_INTERFACE": "CGI/1.1",
        "SERVER_PROTOCOL": "HTTP/1.1",
        "SERVER_SOFTWARE": "plaincgi-upload-bench",
        "SCRIPT_NAME": "/upload",
        "SCRIPT_FILENAME": str(BENCH / "upload_peer.php"),
        "REDIRECT_STATUS": "200",
    }
    if args.node_modules:
        env["NODE_PATH"] = str(args.node_modules)
    if body is None:
        env.update(REQUEST_METHOD="GET", QUERY_STRING="user=ada&lang=en")
    else:
        env.update(REQUEST_METHOD="POST", QUERY_STRING="",
                   CONTENT_TYPE=(args.bodies / f"{body}.type").read_text(),
                   CONTENT_LENGTH=str((args.bodies / f"{body}.body").stat().st_size))
    return env


def report_of(args, name, command, body):
    env = environment(args, body)
    env["UPLOAD_BENCH_REPORT"] = "1"
    with open(args.bodies / f"{body}.body", "rb") as stdin:
        done = subprocess.run(command, stdin=stdin, env=env, capture_output=True)
    if done.returncode != 0:
        return None, done.stderr.decode(errors="replace").strip()
    output = done.stdout.decode(errors="replace")
    if name == "php":
        # php-cgi answers as a CGI program: a header block first.
        output = output.partition("\r\n\r\n")[2]
    return output, None


def differences(got, want):
    got_lines, want_lines = got.splitlines(), want.splitlines()
    lines = [f"  {len(got_lines)} lines instead of {len(want_lines)}"] if len(
        got_lines) != len(want_lines) else []
    for index, (a, b) in enumerate(zip(got_lines, want_lines)):
        if a != b:
            lines.append(f"  line {index + 1}: {a!r} instead of {b!r}")
        if len(lines) >= 4:
            break
    return "\n".join(lines)


def check(args, commands, bodies, took):
    """Each contender's report against plaincgi's, and plaincgi's against
    the body's; returns the failures, and leaves in `took` how long each
    contender's checked run took."""
    failures = []
    for body in bodies:
        want = (args.bodies / f"{body}.expect").read_text()
        reference = "the body"
        names = ["plaincgi"] + ([] if body == "big" else PEERS)
        for name in names:
            if commands.get(name) is None:
                continue
            start = time.monotonic()
            got, error = report_of(args, name, commands[name], body)
            took[(name, body)] = time.monotonic() - start
            if got is None:
                failures.append(f"{LABEL[name]} failed on {body}: {error}")
            elif got != want:
                failures.append(f"{LABEL[name]} on {body} differs from {reference}:\n" +
                                differences(got, want))
            elif name == "plaincgi":
                # The peers must report what plaincgi reports.
                want, reference = got, "plaincgi"
            leftovers = list(args.tmp.iterdir())
            if leftovers:
                failures.append(f"{LABEL[name]} left {len(leftovers)} files in {args.tmp}")
                for leftover in leftovers:
                    leftover.unlink()
    return failures


def sample(args, command, body, runs):
    """`runs` runs of one contender on one body: (nanoseconds, peak KiB)."""
    path = "/dev/null" if body is None else str(args.bodies / f"{body}.body")
    done = subprocess.run([str(args.bin / "plaincgi_upload_run"), str(runs), path, str(args.tmp)] +
                          command, env=environment(args, body), capture_output=True, text=True)
    if done.returncode != 0:
        sys.exit(f"upload_bench: {command[0]} on {body}: {done.stderr.strip()}")
    return [tuple(int(field) for field in line.split()) for line in done.stdout.splitlines()]


def time_all(args, commands, plan, took, fewer):
    """Runs plan's contenders on each body in rounds, the order reversed every
    other round, so that a machine's drifting load falls on all of them
    alike; a contender whose checked run took long runs only as often as
    fits in --budget seconds (noted in `fewer`). Returns {(contender, body):
    (median seconds, peak MiB)}."""
    results = {}
    for body, names, total in plan:
        names = [name for name in names if commands.get(name) is not None]
        rounds = min(total, 11)
        per_round = -(-total // rounds)
        runs_left = {}
        for name in names:
            runs_left[name] = max(1, min(total, int(args.budget / took.get((name, body), 0.001))))
            if runs_left[name] < total:
                fewer[(name, body)] = runs_left[name]
        samples = {name: [] for name in names}
        print(f"timing {body}: {len(names)} programs, {rounds} rounds of {per_round}",
              file=sys.stderr)
        for round_index in range(rounds):
            order = names if round_index % 2 == 0 else names[::-1]
            for name in order:
                runs = min(per_round, runs_left[name])
                if runs > 0:
                    samples[name] += sample(args, commands[name], body, runs)
                    runs_left[name] -= runs
        for name, runs in samples.items():
            results[(name, body)] = (statistics.median(ns for ns, _ in runs) / 1e9,
                                     max(kib for _, kib in runs) / 1024)
    return results


def show_rate(size, seconds):
    rate = size / seconds
    return f"{rate / 1e9:.2f} GB/s" if rate >= 1e9 else f"{rate / 1e6:.0f} MB/s"


def show_time(seconds):
    ms = seconds * 1e3
    return f"{ms:.2f} ms" if ms < 10 else f"{ms:.1f} ms" if ms < 100 else f"{ms:.0f} ms"


def tables(args, commands, results, bodies, fewer):
    lines = []
    present = [name for name in ["plaincgi"] + PEERS if commands.get(name) is not None]
    missing = [name for name in ["plaincgi"] + ([] if args.no_peers else PEERS)
               if commands.get(name) is None]

    def cell(name, body, against="floor"):
        if (name, body) not in results:
            return ""
        seconds = results[(name, body)][0]
        base = results.get((against, body))
        return show_time(seconds) + (f" ({seconds / base[0]:.2f}x)" if base else "")

    lines.append("Median start-to-exit, one fresh process per parse; in brackets, the "
                 "multiple of the I/O floor's time on the same body.\n")
    header = ["body", "size", "I/O floor", "bare C program"] + [LABEL[name] for name in present]
    if "plaincgi" in present:
        header.insert(5, "plaincgi's throughput, and the floor's")
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    for body in bodies:
        size = (args.bodies / f"{body}.body").stat().st_size
        row = [BODY_TEXT[body], f"{size / MIB:.1f} MiB" if size >= MIB else f"{size} B",
               cell("floor", body), cell("bare", body, against=None)]
        for name in present:
            row.append(cell(name, body))
            if name == "plaincgi":
                floor, own = results.get(("floor", body)), results.get(("plaincgi", body))
                row.append(f"{show_rate(size, own[0])}, {100 * floor[0] / own[0]:.0f} % of the "
                           f"floor's {show_rate(size, floor[0])}" if floor and own else "")
        lines.append("| " + " | ".join(row) + " |")

    lines.append("\nPeak resident set size (MiB), the most of any run; plaincgi answering a "
                 "GET request: " + (f"{results[('plaincgi', None)][1]:.2f} MiB"
                                    if ("plaincgi", None) in results else "not run") + ".\n")
    header = ["body", "I/O floor", "bare C program"] + [LABEL[name] for name in present]
    lines.append("| " + " | ".join(header) + " |")
    lines.append("|" + "---|" * len(header))
    for body in bodies:
        row = [BODY_TEXT[body]] + [f"{results[(name, body)][1]:.2f}" if (name, body) in results
                                   else "" for name in ["floor", "bare"] + present]
        lines.append("| " + " | ".join(row) + " |")

    lines.append("\nGoals (issue 10)\n")
    lines.append("| goal | measured | met |")
    lines.append("|---|---|---|")
    for goal, measured, met in goals(results, bodies, commands, args.big):
        lines.append(f"| {goal} | {measured} | {met} |")
    if fewer:
        counts = ", ".join(f"{LABEL[name]} on {BODY_TEXT[body]}: {runs}"
                           for (name, body), runs in fewer.items())
        lines.append(f"\nFewer runs, to stay within {args.budget:g} s for each program on "
                     f"each body: {counts}.")
    if missing:
        lines.append("\nNot run (missing): " + ", ".join(LABEL[name] for name in missing) + ".")
    return "\n".join(lines) + "\n"


def goals(results, bodies, commands, big):
    def seconds(name, body):
        return results[(name, body)][0] if (name, body) in results else None

    def verdict(ok):
        return "met" if ok else "NO"

    rows = []
    for body, least in [("large", 80), ("ten_large", 80), ("near_miss", 50)]:
        own, floor = seconds("plaincgi", body), seconds("floor", body)
        if body in bodies and own and floor:
            share = 100 * floor / own
            rows.append((f"{BODY_TEXT[body]}: at least {least} % of the floor's throughput",
                         f"{share:.0f} %", verdict(share >= least)))
    own, floor = seconds("plaincgi", "small_parts"), seconds("floor", "small_parts")
    if own and floor:
        rows.append(("10,000 small text parts: within 2x the floor's time",
                     f"{own / floor:.2f}x", verdict(own <= 2 * floor)))
    own, bare = seconds("plaincgi", "login"), seconds("bare", "login")
    if own and bare:
        rows.append(("tiny form: within 1.2x of a bare C program's start-to-exit",
                     f"{own / bare:.2f}x", verdict(own <= 1.2 * bare)))
    behind = []
    compared = 0
    for body in bodies:
        own = seconds("plaincgi", body)
        for peer in PEERS:
            theirs = seconds(peer, body)
            if own and theirs:
                compared += 1
                if theirs <= own:
                    behind.append(f"{LABEL[peer]} on {BODY_TEXT[body]} ({own / theirs:.2f}x)")
    if compared:
        rows.append(("ahead of every peer on every body",
                     "behind " + ", ".join(behind) if behind else
                     f"ahead in all {compared} comparisons", verdict(not behind)))
    get = results.get(("plaincgi", None))
    if get:
        for body in ["big", "large"]:
            if ("plaincgi", body) in results:
                delta = results[("plaincgi", body)][1] - get[1]
                text = ("peak RSS of a 1 GiB upload within 1 MiB of a GET" if body == "big" else
                        f"(indication) peak RSS of the {BODY_TEXT[body]} within 1 MiB of a GET")
                rows.append((text, f"{delta:+.2f} MiB", verdict(delta <= 1)))
                break
        if not big:
            rows.append(("peak RSS of a 1 GiB upload within 1 MiB of a GET", "not run (--big)", ""))
    return rows


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--bin", type=pathlib.Path, required=True)
    parser.add_argument("--bodies", type=pathlib.Path, required=True)
    parser.add_argument("--tmp", type=pathlib.Path, required=True)
    parser.add_argument("--go", type=pathlib.Path)
    parser.add_argument("--node-modules", type=pathlib.Path)
    parser.add_argument("--runs", type=int, default=11)
    parser.add_argument("--small-runs", type=int, default=200)
    parser.add_argument("--big", action="store_true")
    parser.add_argument("--big-runs", type=int, default=3)
    parser.add_argument("--budget", type=float, default=30)
    parser.add_argument("--require-all", action="store_true")
    parser.add_argument("--no-peers", action="store_true")
    parser.add_argument("--out", type=pathlib.Path)
    args = parser.parse_args()
    args.bin, args.bodies, args.tmp = args.bin.resolve(), args.bodies.resolve(), args.tmp.resolve()
    if args.node_modules:
        args.node_modules = args.node_modules.resolve()
    if args.go:
        args.go = args.go.resolve()

    commands = contenders(args)
    for name in ["floor", "bare"]:
        if commands.get(name) is None:
            sys.exit(f"upload_bench: {LABEL[name]} is not built in {args.bin}")
    missing = [LABEL[name] for name in ["plaincgi"] + ([] if args.no_peers else PEERS)
               if commands.get(name) is None]
    if missing:
        print("upload_bench: not run (missing): " + ", ".join(missing), file=sys.stderr)
        if args.require_all:
            sys.exit(1)

    bodies = LARGE_BODIES + SMALL_BODIES + (["big"] if args.big else [])
    took = {}
    failures = check(args, commands, bodies, took)
    if failures:
        sys.exit("upload_bench: the contenders do not agree\n" + "\n".join(failures))

    everyone = ["floor", "plaincgi"] + ([] if args.no_peers else PEERS)
    plan = [(body, everyone, args.runs) for body in LARGE_BODIES]
    plan += [(body, ["floor", "bare"] + everyone[1:], args.small_runs) for body in SMALL_BODIES]
    if args.big:
        plan.append(("big", ["floor", "plaincgi"], args.big_runs))
    fewer = {}
    results = time_all(args, commands, plan, took, fewer)
    if commands["plaincgi"]:
        runs = sample(args, commands["plaincgi"], None, max(args.runs, 3))
        results[("plaincgi", None)] = (statistics.median(ns for ns, _ in runs) / 1e9,
                                       max(kib for _, kib in runs) / 1024)

    text = tables(args, commands, results, bodies, fewer)
    sys.stdout.write(text)
    if args.out:
        args.out.parent.mkdir(parents=True, exist_ok=True)
        args.out.write_text(text)


if __name__ == "__main__":
    main()
