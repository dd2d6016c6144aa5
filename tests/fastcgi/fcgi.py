"""A FastCGI client and responder launcher for the tests: just enough of the
protocol (FastCGI 1.0, the responder role) to send a request the way a web
server does and to read the answer back, without a web server in between.

    responder = Responder(program, tmpdir)   # listens on a unix socket
    answer = responder.request(params, body) # the program's bytes, as CGI
    responder.stop()                          # SIGTERM, then wait

PLAINCGI_TEST_RUNNER, when set, is a command that runs the programs (an
emulator for a cross build: "qemu-mipsel -L /usr/mipsel-linux-gnu").
"""
import os
import shlex
import signal
import socket
import struct
import subprocess
import tempfile
import time

BEGIN_REQUEST, END_REQUEST, PARAMS, STDIN, STDOUT, STDERR = 1, 3, 4, 5, 6, 7
RESPONDER = 1
RUNNER = shlex.split(os.environ.get("PLAINCGI_TEST_RUNNER", ""))


def record(kind, content, request_id=1):
    padding = -len(content) % 8
    return (struct.pack(">BBHHBB", 1, kind, request_id, len(content), padding, 0)
            + content + b"\0" * padding)


def stream(kind, data, request_id=1):
    """The records of one stream: data in pieces of up to 65535 bytes (not
    a multiple of 8, so that padding is exercised), then the empty end."""
    out = [record(kind, data[i:i + 65535], request_id) for i in range(0, len(data), 65535)]
    return b"".join(out) + record(kind, b"", request_id)


def length(size):
    return struct.pack(">B", size) if size < 128 else struct.pack(">I", size | 0x80000000)


def encode_params(params):
    out = b""
    for name, value in params.items():
        name, value = name.encode(), value.encode() if isinstance(value, str) else value
        out += length(len(name)) + length(len(value)) + name + value
    return out


def cgi_params(method, query="", body=b"", extra=None):
    """The variables nginx's fastcgi_params would pass for the request."""
    params = {"GATEWAY_INTERFACE": "CGI/1.1", "SERVER_PROTOCOL": "HTTP/1.1",
              "SERVER_NAME": "127.0.0.1", "SERVER_PORT": "80", "REQUEST_METHOD": method,
              "QUERY_STRING": query, "REMOTE_ADDR": "127.0.0.1", "SCRIPT_NAME": "/cgi-bin/t"}
    if body or method == "POST":
        params["CONTENT_LENGTH"] = str(len(body))
        params["CONTENT_TYPE"] = "application/x-www-form-urlencoded"
    params.update(extra or {})
    return params


def read_exact(sock, size):
    data = b""
    while len(data) < size:
        chunk = sock.recv(size - len(data))
        if not chunk:
            raise EOFError("the responder closed the connection mid-record")
        data += chunk
    return data


def read_answer(sock):
    """Collects STDOUT until END_REQUEST; returns (stdout, stderr, app_status,
    number of STDOUT records)."""
    out, err, records = [], [], 0
    while True:
        _, kind, _, size, padding, _ = struct.unpack(">BBHHBB", read_exact(sock, 8))
        content = read_exact(sock, size + padding)[:size]
        if kind == STDOUT and content:
            out.append(content)
            records += 1
        elif kind == STDERR:
            err.append(content)
        elif kind == END_REQUEST:
            return b"".join(out), b"".join(err), struct.unpack(">I", content[:4])[0], records


def request_bytes(params, body=b"", request_id=1, keep=False):
    begin = record(BEGIN_REQUEST, struct.pack(">HB5x", RESPONDER, 1 if keep else 0), request_id)
    return begin + stream(PARAMS, encode_params(params), request_id) + stream(STDIN, body, request_id)


class Responder:
    """A program started as a FastCGI responder on a unix socket of its own,
    as spawn-fcgi starts it: the listening socket is its standard input."""

    def __init__(self, program, folder, wrapper=(), env=None):
        self.path = os.path.join(folder, "responder.sock")
        listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        listener.bind(self.path)
        listener.listen(64)
        self.process = subprocess.Popen([*wrapper, *RUNNER, program], stdin=listener.fileno(),
                                        stdout=subprocess.DEVNULL, env=env)
        listener.close()
        self.connection = None

    def connect(self):
        sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        # A responder that hangs fails the test instead of stalling it.
        sock.settimeout(20)
        sock.connect(self.path)
        return sock

    def request(self, params, body=b"", keep=False):
        """One request; with keep, on one connection kept from request to
        request (nginx's fastcgi_keep_conn)."""
        if keep and self.connection is None:
            self.connection = self.connect()
        sock = self.connection if keep else self.connect()
        try:
            sock.sendall(request_bytes(params, body, keep=keep))
            return read_answer(sock)
        except (OSError, EOFError) as error:
            if keep:
                self.connection = None
            return b"", str(error).encode(), -1, 0
        finally:
            if not keep:
                sock.close()

    def close_kept(self):
        """Ends the kept connection, as a server does; until then, a libfcgi
        responder serves that connection only."""
        if self.connection is not None:
            self.connection.close()
            self.connection = None

    def stop(self, timeout=30):
        self.close_kept()
        self.process.send_signal(signal.SIGTERM)
        try:
            return self.process.wait(timeout)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()
            return "still running after SIGTERM"


def run_cgi(program, params, body=b""):
    """The same request answered by a CGI build: the environment holds the
    parameters, standard input the body."""
    env = {"PATH": os.environ.get("PATH", "/usr/bin:/bin")}
    env.update({k: v if isinstance(v, str) else v.decode() for k, v in params.items()})
    return subprocess.run([*RUNNER, program], input=body, env=env, stdout=subprocess.PIPE,
                          check=True).stdout
