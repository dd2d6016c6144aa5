#!/usr/bin/env python3
"""Soak: one FastCGI responder (the upload example's FastCGI build, whose
intake takes urlencoded forms and multipart uploads alike) answers COUNT
requests of every kind in a row, interleaved: small and large forms, GET and
POST, uploads of several files (binary, empty, 1 MiB), refusals that leave
their body unread, malformed and cut-short bodies, cookies; on fresh
connections and on a kept one.
Checks that

- every answer is the CGI build's for the same request, byte for byte;
- resident memory stays flat: after COUNT requests within 256 KiB of its
  level after the first 1,000 (the curve is printed every COUNT/10);
- no descriptor is left open (the same count as after the first 1,000) and
  no file is left in the responder's TMPDIR;
- with --valgrind (a shorter run), memcheck finds no error and no leak.

    soak.py PROGRAMS [COUNT] [--valgrind]
"""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fcgi  # noqa: E402

args = [a for a in sys.argv[1:] if not a.startswith("--")]
valgrind = "--valgrind" in sys.argv
programs = args[0]
count = int(args[1]) if len(args) > 1 else (2000 if valgrind else 100000)
TOLERANCE_KIB = 256


def form(fields, value="v%3C%26%3E+x"):
    return "&".join("f%04d=%s" % (i, value) for i in range(fields)).encode()


cookie = {"HTTP_COOKIE": "session=abc123; theme=\"dark\"; flag"}
BOUNDARY = "----soak7MA4YWxkTrZu0gW"


def multipart(parts, final=True):
    """parts: (name, filename or None, content type or None, bytes)."""
    out = b""
    for name, filename, kind, data in parts:
        out += b"--" + BOUNDARY.encode() + b"\r\n"
        disposition = 'form-data; name="%s"' % name
        if filename is not None:
            disposition += '; filename="%s"' % filename
        out += b"Content-Disposition: " + disposition.encode() + b"\r\n"
        if kind:
            out += b"Content-Type: " + kind.encode() + b"\r\n"
        out += b"\r\n" + data + b"\r\n"
    return out + (b"--" + BOUNDARY.encode() + b"--\r\n" if final else b"")


upload = {"CONTENT_TYPE": "multipart/form-data; boundary=" + BOUNDARY}
binary = bytes((i * 7919 + 13) % 256 for i in range(10000))
files = multipart([("title", None, None, b"Soak <test>"), ("comment", None, None, b"a\r\nb"),
                   ("files", "photo.bin", "application/octet-stream", binary),
                   ("files", "", "application/octet-stream", b""),
                   ("files", "C:\\dir\\notes.txt", "text/plain", b"notes\n" * 100)])
big = multipart([("files", "big.bin", None, binary * 105)])  # about 1 MiB
# (method, query, body, extra variables), each sent in turn.
kinds = [
    ("GET", "", b"", None),
    ("POST", "", b"name=Grace&note=100%25+sure&tag=one&tag=two&empty=&flag", None),
    ("POST", "", files, upload),
    ("PUT", "name=x", b"a body nobody reads" * 50, None),
    ("POST", "", b"", None),
    ("POST", "", b"a=1&b=2" * 100, {"CONTENT_LENGTH": "abc"}),
    ("POST", "", files, dict(upload, HTTP_COOKIE=cookie["HTTP_COOKIE"])),
    ("POST", "", b"a=1&b", {"CONTENT_LENGTH": "4096"}),
    ("POST", "", files[:len(files) // 2], dict(upload, CONTENT_LENGTH=str(len(files)))),
    ("POST", "", multipart([("files", "x", None, b"data")], final=False), upload),
    ("POST", "", form(2000), None),  # about 64 KiB in 2,000 fields
    ("POST", "", form(3, "%" * 7 + "+" * 1000), cookie),
]
BIG_EVERY = 100  # one request in a hundred is the 1 MiB upload


def main():
    temp = tempfile.mkdtemp(prefix="plaincgi-soak-uploads-")
    variables = {"TMPDIR": temp}

    def params(method, query, body, extra):
        return fcgi.cgi_params(method, query, body, dict(extra or {}, **variables))

    kinds.append(("POST", "", big, upload))
    expected = [fcgi.run_cgi(os.path.join(programs, "upload.cgi"), params(*kind), kind[2])
                for kind in kinds]
    wrapper = ()
    if valgrind:
        wrapper = ("valgrind", "--quiet", "--vgdb=no", "--leak-check=full",
                   "--show-leak-kinds=definite,indirect", "--errors-for-leak-kinds=definite,indirect",
                   "--error-exitcode=99")
    failures = 0
    with tempfile.TemporaryDirectory(prefix="plaincgi-soak-") as folder:
        # The responder's upload folder is its own TMPDIR; the TMPDIR that
        # each request carries is the CGI build's, and the responder's loop
        # ignores it.
        env = dict(os.environ, TMPDIR=temp)
        responder = fcgi.Responder(os.path.join(programs, "upload.fcgi"), folder, wrapper, env)
        pid = responder.process.pid
        time.sleep(2 if valgrind else 0.2)
        curve, base_rss, base_fds = [], None, None
        started = time.monotonic()
        for number in range(1, count + 1):
            index = len(kinds) - 1 if number % BIG_EVERY == 0 else number % (len(kinds) - 1)
            method, query, body, extra = kinds[index]
            # Of each 1,000 requests, the last 100 come on one connection
            # kept from request to request (a libfcgi responder serves one
            # connection at a time, so they are not interleaved).
            keep = number % 1000 >= 900
            if not keep:
                responder.close_kept()
            got, _, status, _ = responder.request(params(method, query, body, extra), body,
                                                  keep=keep)
            if got != expected[index] or status != 0:
                failures += 1
                if failures <= 5:
                    print("FAIL request %d (%s %.40s): answer differs from the CGI build's"
                          % (number, method, query))
            if not valgrind and (number == 1000 or number % (count // 10) == 0):
                if number == 1000:
                    time.sleep(0.1)  # the first reading is the baseline
                rss = rss_kib(pid)
                fds = settled_descriptors(pid, base_fds)
                if number == 1000:
                    base_rss, base_fds = rss, fds
                curve.append((number, rss, fds))
        elapsed = time.monotonic() - started
        leftovers = os.listdir(temp)
        os.rmdir(temp) if not leftovers else None
        if leftovers:
            print("left in TMPDIR: %s" % " ".join(sorted(leftovers)[:10]))
        code = responder.stop(120)
    print("%d requests in %.1f s (%.0f/s), %d answers wrong" % (count, elapsed, count / elapsed,
                                                                 failures))
    ok = failures == 0
    if curve:
        print("requests  RSS KiB  descriptors")
        for number, rss, fds in curve:
            print("%8d  %7d  %11d" % (number, rss, fds))
        grown = max(rss for _, rss, _ in curve) - base_rss
        print("resident memory grew by %d KiB at most after the first 1,000 (tolerance %d KiB)"
              % (grown, TOLERANCE_KIB))
        ok = ok and grown <= TOLERANCE_KIB and all(fds == base_fds for n, _, fds in curve
                                                     if n >= 1000)
        print("descriptors: %s" % ("flat" if all(f == base_fds for n, _, f in curve if n >= 1000)
                                   else "GREW"))
    print("temp files left: %d" % len(leftovers))
    print("responder's exit status: %s%s" % (code, " (valgrind found errors or leaks)"
                                            if code == 99 else ""))
    ok = ok and not leftovers and code == 0
    print("soak: " + ("passed" if ok else "FAILED"))
    return 0 if ok else 1


def settled_descriptors(pid, expected):
    """The responder's open descriptors once it is done with the request it
    just answered: it closes the connection after the answer's last record,
    which the client may read first."""
    for _ in range(50):
        fds = len(os.listdir("/proc/%d/fd" % pid))
        if expected is None or fds == expected:
            break
        time.sleep(0.01)
    return fds


def rss_kib(pid):
    with open("/proc/%d/status" % pid) as status:
        for line in status:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    return 0


if __name__ == "__main__":
    sys.exit(main())
