#!/usr/bin/env python3
"""A bounded load run against one address that checks every answer.

    load.py URL_BASE EXPECTED_DIR COUNT SECONDS THREADS [--kill-after N PIDS...]

Sends COUNT requests (or stops after SECONDS), alternating an idempotent GET
and a POST of the echo form, over THREADS keep-alive connections, and
compares each answer's status and body with EXPECTED_DIR/get.html and
EXPECTED_DIR/post.html. With --kill-after, the processes PIDS (comma
separated) are killed with SIGKILL once N requests have been answered.
Prints one summary line; exits 1 when a GET failed or any answer that came
back was wrong (a POST that failed with 502 is counted, not a failure:
nginx never retries a request that is not idempotent).
"""
import http.client
import os
import signal
import sys
import threading
import time
import urllib.parse

base, expected_dir, count, seconds, threads = sys.argv[1:6]
count, seconds, threads = int(count), float(seconds), int(threads)
kill_after, kill_pids = None, []
if len(sys.argv) > 6 and sys.argv[6] == "--kill-after":
    kill_after = int(sys.argv[7])
    kill_pids = [int(p) for p in sys.argv[8].split(",") if p]

url = urllib.parse.urlsplit(base)
get_path = "/cgi-bin/form.cgi?name=Ada+Lovelace&comment=%3Cb%3E+%26+it%27s"
post_body = b"name=Grace+Hopper&note=100%25+sure&tag=one&tag=two&empty=&flag"
want = {
    "GET": open(os.path.join(expected_dir, "get.html"), "rb").read(),
    "POST": open(os.path.join(expected_dir, "post.html"), "rb").read(),
}
lock = threading.Lock()
totals = {"sent": 0, "ok": 0, "get_failed": 0, "post_failed": 0, "wrong": 0}
statuses = {}
deadline = time.monotonic() + seconds
killed_at = None


def next_method():
    global killed_at
    with lock:
        if totals["sent"] >= count or time.monotonic() > deadline:
            return None
        totals["sent"] += 1
        number = totals["sent"]
        if kill_after is not None and killed_at is None and number >= kill_after:
            killed_at = number
            for pid in kill_pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                except ProcessLookupError:
                    pass
    return "GET" if number % 2 else "POST"


def note(method, status, body):
    with lock:
        statuses[status] = statuses.get(status, 0) + 1
        if status == 200 and body == want[method]:
            totals["ok"] += 1
        elif status == 200:
            totals["wrong"] += 1
        else:
            totals["get_failed" if method == "GET" else "post_failed"] += 1


def worker():
    connection = None
    while True:
        method = next_method()
        if method is None:
            break
        if connection is None:
            connection = http.client.HTTPConnection(url.hostname, url.port, timeout=30)
        try:
            if method == "GET":
                connection.request("GET", get_path)
            else:
                connection.request("POST", "/cgi-bin/form.cgi", post_body,
                                   {"Content-Type": "application/x-www-form-urlencoded"})
            response = connection.getresponse()
            note(method, response.status, response.read())
        except (OSError, http.client.HTTPException):
            note(method, 0, b"")
            connection.close()
            connection = None


started = time.monotonic()
workers = [threading.Thread(target=worker) for _ in range(threads)]
for w in workers:
    w.start()
for w in workers:
    w.join()
elapsed = time.monotonic() - started
print("%d requests in %.1f s (%.0f/s): %d right, %d GET failed, %d POST failed, %d wrong; "
      "statuses %s%s" % (totals["sent"], elapsed, totals["sent"] / elapsed, totals["ok"],
                         totals["get_failed"], totals["post_failed"], totals["wrong"],
                         dict(sorted(statuses.items())),
                         "; pool killed at request %d" % killed_at if killed_at else ""))
sys.exit(1 if totals["get_failed"] or totals["wrong"] else 0)
