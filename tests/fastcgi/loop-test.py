#!/usr/bin/env python3
"""The FastCGI builds of the examples in their request loop, spoken to
directly over FastCGI: every answer is the CGI build's byte for byte, on
fresh and on kept connections, whatever the request before it left behind
(a refusal, a body the program never read); the answer goes out in as few
records as libfcgi's buffer allows; a responder asked to stop answers the
request in hand first; uploads go to the responder's own TMPDIR, whatever a
request says; and a FastCGI build started as plain CGI answers as
the CGI build does.

    loop-test.py PROGRAMS     (the build folder with NAME.cgi and NAME.fcgi)
"""
import os
import signal
import socket
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import fcgi  # noqa: E402

programs = sys.argv[1]
failures = []


def check(name, condition, detail=""):
    print(("ok   " if condition else "FAIL ") + name + ("" if condition else ": " + detail))
    if not condition:
        failures.append(name)


def large_form(fields):
    return "&".join("f%04d=%s" % (i, "v%3C%26%3E" * 2) for i in range(fields)).encode()


# (program, method, query, body, extra variables): the end-to-end set and
# what a loop must survive: refusals that leave a body unread, a body shorter
# than its length, a query and a body together, the debug dumps.
requests = [
    ("form", "GET", "", b"", None),
    ("form", "GET", "name=Ada+Lovelace&comment=%3Cb%3E+%26+it%27s%0D%0Anext", b"", None),
    ("form", "POST", "", b"name=Grace&note=100%25+sure&tag=one&tag=two&empty=&flag", None),
    ("form", "PUT", "name=x", b"body that nobody reads", None),
    ("form", "POST", "", b"", None),
    ("form", "POST", "", b"a=1&b=2", {"CONTENT_LENGTH": "abc"}),
    ("form", "POST", "", b"a=1&b", {"CONTENT_LENGTH": "100"}),
    ("form", "GET", "debug=1&x=%00y", b"", {"HTTP_USER_AGENT": "loop <test>"}),
    ("form", "POST", "", large_form(2000), None),
    ("plain", "POST", "source=query&from=url", b"source=body&other=1" * 1000, None),
    ("plain", "GET", "crlf=1&line=a%0D%0Ab", b"", None),
    ("plain", "POST", "", large_form(5000), None),
    ("xml", "GET", "name=%3Cx%3E&flag&empty=&pair=a%26b%3Dc", b"", None),
    ("xml", "DELETE", "", b"", None),
    ("link", "GET", "name=Zo%C3%AB+%26+Co&comment=50%25+off%3F+~%2F", b"", None),
    # JSON bodies: a document taken beside the query's fields, one refused
    # as malformed and one by the depth limit; each is released with its
    # request.
    ("form", "POST", "name=json", b'{"name":"x","list":[1,2,{"a":null}]}',
     {"CONTENT_TYPE": "application/json"}),
    ("form", "POST", "", b'{"a":1,"a":2}', {"CONTENT_TYPE": "application/json"}),
    ("form", "POST", "", b"[" * 40 + b"]" * 40, {"CONTENT_TYPE": "application/problem+json"}),
]


def params_of(method, query, body, extra):
    return fcgi.cgi_params(method, query, body, extra)


def expected_answers():
    answers = []
    for program, method, query, body, extra in requests:
        params = params_of(method, query, body, extra)
        # A body shorter than its length: the CGI program sees standard
        # input end where the FastCGI one sees the body's stream end.
        answers.append(fcgi.run_cgi(os.path.join(programs, program + ".cgi"), params, body))
    return answers


def test_answers(folder, expected):
    responders = {}
    for program in sorted({r[0] for r in requests}):
        sub = os.path.join(folder, program)
        os.mkdir(sub)
        responders[program] = fcgi.Responder(os.path.join(programs, program + ".fcgi"), sub)
    time.sleep(0.2)
    for keep in (False, True):
        kind = "kept connection" if keep else "a connection each"
        # Twice through, so that every request follows every kind of request
        # before it on the same responder.
        for round_number in (1, 2):
            for (program, method, query, body, extra), want in zip(requests, expected):
                got, _, status, _ = responders[program].request(
                    params_of(method, query, body, extra), body, keep=keep)
                label = "%s %s %s?%.30s (%s, round %d)" % (program, method, len(body), query,
                                                           kind, round_number)
                check(label, got == want and status == 0,
                      "answer differs from the CGI build's (%d bytes against %d)"
                      % (len(got), len(want)))
    for responder in responders.values():
        code = responder.stop()
        check("responder stops with status 0 on SIGTERM", code == 0, str(code))


def test_records(folder):
    """The debug answer flushes after every dump; its 3 KiB still come in one
    record, and a 900 KB answer in about as many as libfcgi's 8 KiB buffer
    needs."""
    responder = fcgi.Responder(os.path.join(programs, "form.fcgi"), folder)
    time.sleep(0.2)
    answer, _, _, records = responder.request(fcgi.cgi_params("GET", "debug=1&a=b"))
    check("a %d-byte answer with flushes goes out in 1 record" % len(answer), records == 1,
          "%d records" % records)
    body = large_form(5000)
    answer, _, _, records = responder.request(fcgi.cgi_params("POST", "", body), body)
    check("a %d-byte answer goes out in %d records of about 8 KiB" % (len(answer), records),
          records <= len(answer) // 8000 + 2, "%d records" % records)
    responder.stop()


def test_stop_mid_request(folder, signal_number):
    """The stop signal arrives while the body is still on its way: the
    request is answered in full, then the responder ends."""
    responder = fcgi.Responder(os.path.join(programs, "form.fcgi"), folder)
    time.sleep(0.2)
    body = b"name=Stop&comment=" + b"x" * 40000
    params = fcgi.cgi_params("POST", "", body)
    data = fcgi.request_bytes(params, body)
    sock = responder.connect()
    sock.sendall(data[:len(data) // 2])
    time.sleep(0.3)
    responder.process.send_signal(signal_number)
    time.sleep(0.3)
    still_running = responder.process.poll() is None
    sock.sendall(data[len(data) // 2:])
    answer, _, status, _ = fcgi.read_answer(sock)
    sock.close()
    want = fcgi.run_cgi(os.path.join(programs, "form.cgi"), params, body)
    name = signal.Signals(signal_number).name
    check("%s mid-request: the request is answered in full" % name,
          still_running and answer == want and status == 0)
    try:
        code = responder.process.wait(10)
    except Exception:
        code = "still running"
    check("%s mid-request: then the responder ends with status 0" % name, code == 0, str(code))


def test_stop_idle(folder):
    responder = fcgi.Responder(os.path.join(programs, "form.fcgi"), folder)
    time.sleep(0.2)
    responder.request(fcgi.cgi_params("GET", "a=1"))
    started = time.monotonic()
    responder.process.send_signal(signal.SIGTERM)
    try:
        code = responder.process.wait(10)
    except Exception:
        code = "still running"
    check("SIGTERM while waiting: the responder ends at once (%.2f s)"
          % (time.monotonic() - started), code == 0, str(code))


def test_upload_folder(folder):
    """Files go to the responder's own TMPDIR, never to one a request names:
    a request's parameters come from the server, and some from the client.
    One of the two folders does not exist, so the answer tells which one the
    library chose: the CGI build's with that folder as its TMPDIR."""
    stored, missing = os.path.join(folder, "uploads"), os.path.join(folder, "missing")
    os.mkdir(stored)
    body = (b"--b0undary\r\nContent-Disposition: form-data; name=\"files\"; filename=\"a.txt\""
            b"\r\nContent-Type: text/plain\r\n\r\nupload folder\r\n--b0undary--\r\n")
    upload = {"CONTENT_TYPE": "multipart/form-data; boundary=b0undary"}
    answers = {}
    for own, named in ((stored, missing), (missing, stored)):
        params = fcgi.cgi_params("POST", "", body, upload)
        answers[own] = fcgi.run_cgi(os.path.join(programs, "upload.cgi"),
                                    dict(params, TMPDIR=own), body)
        sub = os.path.join(folder, os.path.basename(own) + "-responder")
        os.mkdir(sub)
        responder = fcgi.Responder(os.path.join(programs, "upload.fcgi"), sub,
                                   env=dict(os.environ, TMPDIR=own))
        time.sleep(0.2)
        got, _, status, _ = responder.request(dict(params, TMPDIR=named), body)
        responder.stop()
        check("upload folder: the responder's TMPDIR (%s), not the request's (%s)"
              % (os.path.basename(own), os.path.basename(named)),
              got == answers[own] and status == 0,
              "answer %r, the CGI build's %r" % (got[-40:], answers[own][-40:]))
    check("upload folder: a missing folder is refused, an existing one stores the file",
          answers[stored] != answers[missing])


def test_started_as_cgi(expected):
    for (program, method, query, body, extra), want in zip(requests, expected):
        got = fcgi.run_cgi(os.path.join(programs, program + ".fcgi"),
                           params_of(method, query, body, extra), body)
        check("%s.fcgi started as CGI: %s %.30s" % (program, method, query), got == want)


def main():
    expected = expected_answers()
    with tempfile.TemporaryDirectory(prefix="plaincgi-loop-") as folder:
        tests = [lambda f: test_answers(f, expected), test_records,
                 lambda f: test_stop_mid_request(f, signal.SIGTERM),
                 lambda f: test_stop_mid_request(f, signal.SIGUSR1), test_stop_idle,
                 test_upload_folder]
        for number, test in enumerate(tests):
            sub = os.path.join(folder, "t%d" % number)
            os.mkdir(sub)
            test(sub)
    test_started_as_cgi(expected)
    print("%d failed" % len(failures))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
