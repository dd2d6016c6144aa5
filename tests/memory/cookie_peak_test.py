#!/usr/bin/env python3
"""The peak memory of the cookie table on the worst Cookie headers: each
header is given to a fresh process of cookie_peak, which sets it in its own
environment (an exec'd environment string cannot exceed 128 KiB, a FastCGI
parameter can), asks for the cookies and reports its peak resident memory
(VmHWM). Each peak is compared with a run without a header; the header's
own bytes count, once, as the server's copy of it does.

    cookie_peak_test.py COOKIE_PEAK

Prints a table of the figures; fails when a header gives another number of
cookies than expected or goes over its bound.
"""
import ctypes
import subprocess
import sys

KIB = 1 << 10
MIB = 1 << 20


def repeated(piece, size):
    return (piece * (size // len(piece) + 1))[:size]


def largest_accepted():
    """1000 cookies that fill 128 KiB: the most the table takes."""
    names = [b"c%03d=" % i for i in range(1000)]
    room = 128 * KIB - sum(len(n) for n in names) - 2 * 999
    values = [b"v" * (room // 1000 + (1 if i < room % 1000 else 0)) for i in range(1000)]
    header = b"; ".join(n + v for n, v in zip(names, values))
    assert len(header) == 128 * KIB, len(header)
    return header


ADDR_NO_RANDOMIZE = 0x0040000


def same_layout():
    """Runs the child with its address space laid out the same each time: a
    randomised layout moves the peak by up to some 250 KiB from run to run.
    Where the call is refused, the minimum of the runs still steadies it."""
    try:
        ctypes.CDLL(None, use_errno=True).personality(ADDR_NO_RANDOMIZE)
    except (OSError, AttributeError):
        pass


def measure_once(program, header):
    child = subprocess.run([program, str(len(header))], input=header, stdout=subprocess.PIPE,
                           env={"PATH": "/usr/bin:/bin", "GATEWAY_INTERFACE": "CGI/1.1"},
                           preexec_fn=same_layout, check=True)
    result, cookies, peak = (int(x) for x in child.stdout.split())
    if result != 0:
        raise SystemExit("the GET was refused: %d" % result)
    return cookies, peak


def measure(program, header):
    """The cookies and the lowest peak of three runs."""
    runs = [measure_once(program, header) for _ in range(3)]
    return runs[0][0], min(peak for _, peak in runs)


def main():
    program = sys.argv[1]
    cases = [
        ("no Cookie header, for comparison", b"", 0, None),
        ("128 KiB of a;a;a;...", repeated(b"a;", 128 * KIB), 0, 768),
        ("128 KiB of a=1; a=1; ...", repeated(b"a=1; ", 128 * KIB), 0, 768),
        ("1000 cookies in 128 KiB (the largest taken)", largest_accepted(), 1000, 768),
        ("4 MiB of a;a;a;... (FastCGI only)", repeated(b"a;", 4 * MIB), 0, 8 * 1024),
        ("4 MiB of a=1; a=1; ... (FastCGI only)", repeated(b"a=1; ", 4 * MIB), 0, 8 * 1024),
    ]
    failed = False
    base = None
    print("| Cookie header | cookies | peak KiB | over no header's KiB | bound KiB |")
    print("|---|---:|---:|---:|---:|")
    for name, header, want, bound in cases:
        cookies, peak = measure(program, header)
        if base is None:
            base = peak
        over = peak - base
        print("| %s | %d | %d | %d | %s |" % (name, cookies, peak, over, bound or "-"))
        if cookies != want:
            print("FAIL %s: %d cookies, expected %d" % (name, cookies, want))
            failed = True
        if bound is not None and over > bound:
            print("FAIL %s: %d KiB over the peak without a header, more than %d" %
                  (name, over, bound))
            failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
