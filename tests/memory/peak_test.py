#!/usr/bin/env python3
"""The peak memory of CGI_save_form() on the worst requests, at the default
limits, against a GET's: each request is sent to a fresh process of
form_peak, its body generated and written in pieces as it is read, and the
process reports its own peak resident memory (VmHWM) when it is done. No
request may raise the peak by more than 8 MiB.

    peak_test.py FORM_PEAK

Prints a table of the figures; fails when a request is answered otherwise
than expected or goes over the bound.
"""
import ctypes
import subprocess
import sys

MIB = 1 << 20
BOUND_KIB = 8 * 1024
CODE_TOO_LARGE = 10
LIMIT_NAMES = {-1: "-", 0: "body", 1: "file", 2: "field", 3: "parts", 4: "header",
               5: "files", 6: "text", 7: "fields", 8: "depth", 9: "values"}


def repeated(piece, size):
    """Pieces of at most 1 MiB that make `size` bytes of `piece` repeated."""
    block = piece * (MIB // len(piece))
    while size > 0:
        chunk = block[:size]
        size -= len(chunk)
        yield chunk


ADDR_NO_RANDOMIZE = 0x0040000


def same_layout():
    """Runs the child with its address space laid out the same each time: a
    randomised layout moves the peak by up to some 250 KiB from run to run."""
    try:
        ctypes.CDLL(None, use_errno=True).personality(ADDR_NO_RANDOMIZE)
    except (OSError, AttributeError):
        pass


def measure(program, method, content_type, length, pieces, query=None, cookie=None):
    env = {"PATH": "/usr/bin:/bin", "REQUEST_METHOD": method, "GATEWAY_INTERFACE": "CGI/1.1"}
    if cookie is not None:
        env["HTTP_COOKIE"] = cookie
    if content_type:
        env["CONTENT_TYPE"] = content_type
    if length is not None:
        env["CONTENT_LENGTH"] = str(length)
    if query is not None:
        env["QUERY_STRING"] = query
    child = subprocess.Popen([program], stdin=subprocess.PIPE, stdout=subprocess.PIPE, env=env,
                             preexec_fn=same_layout)
    sent = 0
    try:
        for piece in pieces():
            child.stdin.write(piece)
            sent += len(piece)
        child.stdin.close()
    except BrokenPipeError:
        pass
    answer = child.stdout.read().decode()
    if child.wait() != 0:
        raise SystemExit("form_peak ended with status %d" % child.returncode)
    assert length is None or sent == length, (sent, length)
    result, limit, fields, cookies, peak = (int(x) for x in answer.split())
    return result, limit, fields, cookies, peak


def body_of(pieces):
    return lambda: iter(pieces)


def main():
    program = sys.argv[1]
    tiny = 70 * MIB
    one_field = 60 * MIB
    cases = []
    cases.append(("GET, for comparison", "GET", None, None, body_of([]), "a=1", 0, -1))
    cases.append(("70 MiB of tiny urlencoded fields", "POST",
                  "application/x-www-form-urlencoded", tiny,
                  lambda: repeated(b"a=x&", tiny), None, CODE_TOO_LARGE, 0))
    def one_field_pieces():
        yield b"a="
        yield from repeated(b"x", one_field - 2)
    cases.append(("one 60 MiB urlencoded field", "POST",
                  "application/x-www-form-urlencoded", one_field, one_field_pieces, None,
                  CODE_TOO_LARGE, 6))
    # The largest urlencoded body the defaults take: 2 MiB in 1000 fields.
    text = 2 * MIB
    field = b"f=" + b"x" * (text // 1000 - 3) + b"&"
    last = b"f=" + b"x" * (text - 1000 * len(field) + len(field) - 2 - 1)
    accepted = field * 999 + last
    cases.append(("2 MiB urlencoded in 1000 fields (accepted)", "POST",
                  "application/x-www-form-urlencoded", len(accepted), body_of([accepted]),
                  None, 0, -1))
    # The same with the largest Cookie header an exec'd program can be given
    # (an environment string is at most 128 KiB, its name included): 1000
    # cookies, the most the table takes, and a flood of tiny ones.
    cases.append(("the same and 1000 cookies in 128 KiB", "POST",
                  "application/x-www-form-urlencoded", len(accepted), body_of([accepted]),
                  None, 0, -1, largest_cookie_header()))
    cases.append(("the same and 128 KiB of a;a;a;... (no cookies)", "POST",
                  "application/x-www-form-urlencoded", len(accepted), body_of([accepted]),
                  None, 0, -1, ("a;" * (COOKIE_MAX // 2 + 1))[:COOKIE_MAX]))
    sixty = [(b"f%d" % i, MIB) for i in range(60)]
    length, pieces = multipart_body(sixty)
    cases.append(("60 MiB of multipart text fields", "POST", "multipart/form-data; boundary=b",
                  length, pieces, None, CODE_TOO_LARGE, 6))
    two = [(b"f%d" % i, MIB - 8) for i in range(2)]
    length, pieces = multipart_body(two)
    cases.append(("2 MiB of multipart text fields (accepted)", "POST",
                  "multipart/form-data; boundary=b", length, pieces, None, 0, -1))
    # The largest JSON bodies the defaults take: 2 MiB in 100,000 values,
    # long strings (the decoded copy that reading one makes is as long as
    # the body) or short ones; and floods of values and of nesting.
    cases.append(("2 MiB JSON in 100,000 values (accepted)", "POST", "application/json",
                  2 * MIB, body_of([json_array(2 * MIB, 99999)]), None, 0, -1))
    cases.append(("2 MiB JSON of 1 M values", "POST", "application/json", 2 * MIB,
                  body_of([b"[" + b"0," * (MIB - 2) + b"0] "]), None, CODE_TOO_LARGE, 9))
    cases.append(("2 MiB JSON of nesting", "POST", "application/json", 2 * MIB,
                  lambda: repeated(b"[", 2 * MIB), None, CODE_TOO_LARGE, 8))
    cases.append(("60 MiB JSON", "POST", "application/json", one_field,
                  lambda: repeated(b" ", one_field), None, CODE_TOO_LARGE, 6))
    empty = [(b"e", 0)] * 100000
    length, pieces = multipart_body(empty)
    cases.append(("100,000 empty parts", "POST", "multipart/form-data; boundary=b", length,
                  pieces, None, CODE_TOO_LARGE, 3))

    failed = False
    base = None
    print("| request | result | limit | cookies | peak KiB | over the GET's KiB |")
    print("|---|---:|---|---:|---:|---:|")
    for name, method, content_type, length, pieces, query, want, want_limit, *cookie in cases:
        cookie = cookie[0] if cookie else None
        result, limit, fields, cookies, peak = measure(program, method, content_type, length,
                                                       pieces, query, cookie)
        if base is None:
            base = peak
        over = peak - base
        print("| %s | %d | %s | %d | %d | %d |" % (name, result, LIMIT_NAMES.get(limit, limit),
                                                    cookies, peak, over))
        if (result, limit) != (want, want_limit):
            print("FAIL %s: result %d, limit %d; expected %d, %d" %
                  (name, result, limit, want, want_limit))
            failed = True
        if over > BOUND_KIB:
            print("FAIL %s: %d KiB over the GET's peak, more than %d" % (name, over, BOUND_KIB))
            failed = True
    return 1 if failed else 0


def json_array(size, count):
    """A JSON array of `count` equal strings, as long as fits `size` bytes,
    padded to `size` with white space."""
    string = b'"' + b"x" * ((size - 2) // count - 3) + b'"'
    body = b"[" + b",".join([string] * count) + b"]"
    assert len(body) <= size, (len(body), size)
    return body + b" " * (size - len(body))


# The longest HTTP_COOKIE value execve() passes: 128 KiB for the whole
# string, "HTTP_COOKIE=" and its zero byte included.
COOKIE_MAX = 128 * 1024 - len("HTTP_COOKIE=") - 1


def largest_cookie_header():
    """1000 cookies of equal length that fill COOKIE_MAX bytes, near enough."""
    value = "v" * ((COOKIE_MAX - 1000 * len("c000=; ")) // 1000)
    header = "; ".join("c%03d=%s" % (i, value) for i in range(1000))
    assert len(header) <= COOKIE_MAX
    return header


def part_head(name):
    return b'--b\r\nContent-Disposition: form-data; name="%s"\r\n\r\n' % name


def multipart_body(parts):
    """A multipart body (boundary b) of text fields from (name, value size)
    pairs: its length, and a function that gives its pieces."""
    def pieces():
        for name, size in parts:
            yield part_head(name)
            yield from repeated(b"v", size)
            yield b"\r\n"
        yield b"--b--\r\n"
    length = sum(len(part_head(name)) + size + 2 for name, size in parts) + 7
    return length, pieces


if __name__ == "__main__":
    sys.exit(main())
