"""Python's urllib.parse.parse_qsl as a peer: parses each input that
plaincgi_compare --write-inputs left in DIR, checks the pairs against
plaincgi's, then times the parse.

    python3 peer_python.py DIR [MIN_SECONDS]

Prints one line per input: "python INPUT NANOSECONDS_PER_PARSE". A pair that
differs from plaincgi's fails the run.
"""
import pathlib
import sys
import time
from urllib.parse import parse_qsl


def expected_pairs(path):
    fields = path.read_bytes().split(b"\0")[:-1]
    return [(fields[i].decode(), fields[i + 1].decode()) for i in range(0, len(fields), 2)]


def parse(text):
    return parse_qsl(text, keep_blank_values=True)


def best_time(text, min_seconds):
    """The fastest of five rounds, each of enough parses to last
    min_seconds / 5."""
    best = None
    for _ in range(5):
        runs = 0
        start = time.perf_counter()
        elapsed = 0.0
        while elapsed < min_seconds / 5 or runs == 0:
            parse(text)
            runs += 1
            elapsed = time.perf_counter() - start
        per_parse = elapsed / runs
        best = per_parse if best is None else min(best, per_parse)
    return best


def main():
    directory = pathlib.Path(sys.argv[1])
    min_seconds = float(sys.argv[2]) if len(sys.argv) > 2 else 1.0
    failed = False
    for text_path in sorted(directory.glob("*.txt")):
        name = text_path.stem
        text = text_path.read_bytes().decode("ascii")
        got = parse(text)
        want = expected_pairs(directory / (name + ".pairs"))
        if got != want:
            print(f"python gives other pairs than plaincgi for {name} "
                  f"({len(got)} against {len(want)})", file=sys.stderr)
            failed = True
            continue
        print(f"python {name} {best_time(text, min_seconds) * 1e9:.0f}", flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
