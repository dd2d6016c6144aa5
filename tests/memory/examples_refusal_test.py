#!/usr/bin/env python3
"""Every example program on a hostile request, run as a web server runs a
CGI program: a body far over the default limits must be answered 413 with
the program's peak memory within 8 MiB of its own GET's, and a multipart
body without its final delimiter 400. Each refusal's answer must name the
library's text for it (CGI_strerror()).

    examples_refusal_test.py PEAK_RSS PROGRAM...

PEAK_RSS is tests/e2e/peak-rss.c built: it runs the program and records the
child's peak resident memory. A launcher of its own is needed because a
child's maxrss starts from the size of the process it was forked from, which
for this script would be the Python interpreter's. The bodies are generated
and written in pieces as the program reads them, so the test stays small.

Prints a table of the figures; fails when an answer has another status or
text, or a peak goes over the bound.
"""
import os
import subprocess
import sys
import tempfile

MIB = 1 << 20
BOUND_KIB = 8 * 1024
BIG = 80 * MIB


def repeated(piece, size):
    """Pieces of at most 1 MiB that make `size` bytes of `piece` repeated."""
    block = piece * (MIB // len(piece))
    while size > 0:
        chunk = block[:size]
        size -= len(chunk)
        yield chunk


def urlencoded_flood():
    """One field that makes the body BIG bytes: over the body limit and the
    text limit."""
    yield b"a="
    yield from repeated(b"x", BIG - 2)


MULTIPART_HEAD = b'--b\r\nContent-Disposition: form-data; name="a"\r\n\r\n'
MULTIPART_TAIL = b"\r\n--b--\r\n"


def multipart_flood():
    """One text field that makes the body BIG bytes: over the body limit of
    every example but upload.cgi, which raises it; over the field limit for
    that one."""
    yield MULTIPART_HEAD
    yield from repeated(b"v", BIG - len(MULTIPART_HEAD) - len(MULTIPART_TAIL))
    yield MULTIPART_TAIL


def unterminated_multipart():
    yield MULTIPART_HEAD + b"x\r\n"


def length_of(pieces):
    return sum(len(piece) for piece in pieces())


URLENCODED = "application/x-www-form-urlencoded"
MULTIPART = "multipart/form-data; boundary=b"

# name, method, content type, body, status wanted, a text the answer must hold
CASES = [
    ("80 MiB urlencoded", "POST", URLENCODED, urlencoded_flood, 413, b"too large"),
    ("80 MiB multipart", "POST", MULTIPART, multipart_flood, 413, b"too large"),
    ("multipart without its final delimiter", "POST", MULTIPART, unterminated_multipart, 400,
     b"malformed request body"),
]


def status_of(answer):
    """The Status header's code, 200 when there is none."""
    for line in answer.split(b"\n"):
        line = line.rstrip(b"\r")
        if line == b"":
            break
        if line.lower().startswith(b"status:"):
            return int(line.split()[1])
    return 200


def run(peak_rss, program, folder, method, content_type, pieces):
    """Runs `program` on one request; returns its status, its answer and its
    peak resident memory in KiB."""
    report = os.path.join(folder, "peak")
    if os.path.exists(report):
        os.unlink(report)
    env = {"PATH": "/usr/bin:/bin", "GATEWAY_INTERFACE": "CGI/1.1", "REQUEST_METHOD": method,
           "SCRIPT_NAME": "/" + os.path.basename(program), "SERVER_PROTOCOL": "HTTP/1.1",
           "TMPDIR": folder}
    if pieces is not None:
        env["CONTENT_TYPE"] = content_type
        env["CONTENT_LENGTH"] = str(length_of(pieces))
    with tempfile.TemporaryFile() as out:
        child = subprocess.Popen([peak_rss, report, program], stdin=subprocess.PIPE, stdout=out,
                                 env=env)
        try:
            for piece in pieces() if pieces is not None else ():
                child.stdin.write(piece)
            child.stdin.close()
        except BrokenPipeError:
            pass
        if child.wait() != 0:
            raise SystemExit("%s ended with status %d" % (program, child.returncode))
        out.seek(0)
        answer = out.read()
    with open(report) as lines:
        peak = int(lines.read().split()[0])
    return status_of(answer), answer, peak


def main():
    peak_rss, programs = sys.argv[1], sys.argv[2:]
    failed = False
    print("| program | request | status | peak KiB | over the GET's KiB |")
    print("|---|---|---:|---:|---:|")
    with tempfile.TemporaryDirectory(prefix="plaincgi-examples-refusal.") as folder:
        for program in programs:
            name = os.path.basename(program)
            status, answer, base = run(peak_rss, program, folder, "GET", None, None)
            print("| %s | GET | %d | %d | 0 |" % (name, status, base))
            if status != 200:
                print("FAIL %s GET: status %d" % (name, status))
                failed = True
            for case, method, content_type, pieces, want, text in CASES:
                status, answer, peak = run(peak_rss, program, folder, method, content_type, pieces)
                over = peak - base
                print("| %s | %s | %d | %d | %d |" % (name, case, status, peak, over))
                if status != want:
                    print("FAIL %s %s: status %d, expected %d" % (name, case, status, want))
                    failed = True
                if text not in answer:
                    print("FAIL %s %s: the answer does not say %r:\n%s" %
                          (name, case, text.decode(), answer[:400].decode(errors="replace")))
                    failed = True
                if over > BOUND_KIB:
                    print("FAIL %s %s: %d KiB over the GET's peak, more than %d" %
                          (name, case, over, BOUND_KIB))
                    failed = True
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
