#!/usr/bin/python3
"""An HTTP (or HTTPS) server for the web-request tests, on a free port of 127.0.0.1.

    webServer.py RECORD_DIR [--cert CERT --key KEY [--ca CA]]

It prints "port N" once it listens and serves until its standard input closes. Each request's
bytes, exactly as they arrived (request line, headers, body), go to RECORD_DIR/<tag>.req before
the answer is sent. Paths:

    /echo/<tag>                200, body "ok <tag>"
    /status/<code>/<tag>       that status, body "status <code>" (a 302 names a Location)
    /big/<bytes>/<tag>         200 with that many bytes
    /slow/<tag>                200 announcing 1 MB; sends 1000 bytes, prints "slow-started <tag>",
                               then waits for the client to close ("slow-closed <tag>")
    /client-cert/<tag>         200, body the common name of the client's certificate, or "none"

With --ca the server asks every client for a certificate issued by that CA (none is accepted).
"""
import http.server
import os
import re
import select
import ssl
import sys
import threading

RECORD_DIR = sys.argv[1]
args = sys.argv[2:]
opts = dict(zip(args[::2], args[1::2]))
print_lock = threading.Lock()


def say(line):
    with print_lock:
        sys.stdout.write(line + "\n")
        sys.stdout.flush()


class Recorder:
    """The handler's input, keeping every byte read."""

    def __init__(self, f):
        self.f = f
        self.data = bytearray()

    def readline(self, *a):
        s = self.f.readline(*a)
        self.data += s
        return s

    def read(self, *a):
        s = self.f.read(*a)
        self.data += s
        return s

    def close(self):
        self.f.close()


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def log_message(self, *a):
        pass

    def setup(self):
        super().setup()
        self.rfile = Recorder(self.rfile)

    def answer(self, code, body, headers=()):
        self.send_response(code)
        for k, v in headers:
            self.send_header(k, v)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        n = int(self.headers.get("Content-Length") or 0)
        if n:
            self.rfile.read(n)
        parts = self.path.split("?")[0].strip("/").split("/")
        tag = re.sub(r"[^A-Za-z0-9_-]", "_", parts[-1]) if parts else "none"
        with open(os.path.join(RECORD_DIR, tag + ".req"), "wb") as f:
            f.write(bytes(self.rfile.data))
        self.rfile.data = bytearray()
        kind = parts[0] if parts else ""
        if kind == "status":
            code = int(parts[1])
            headers = [("Location", "/echo/followed")] if code in (301, 302, 303, 307) else []
            self.answer(code, b"status %d" % code, headers)
        elif kind == "big":
            n = int(parts[1])
            self.answer(200, bytes((i * 7) & 0xFF for i in range(n)))
        elif kind == "slow":
            self.send_response(200)
            self.send_header("Content-Length", "1000000")
            self.end_headers()
            self.wfile.write(b"s" * 1000)
            self.wfile.flush()
            say("slow-started " + tag)
            # Whatever the client sends is drained; its close ends the wait.
            sock = self.connection
            while True:
                r, _, _ = select.select([sock], [], [], 120)
                if not r:
                    break
                try:
                    if not sock.recv(65536):
                        break
                except (OSError, ssl.SSLError):
                    break
            say("slow-closed " + tag)
            self.close_connection = True
        elif kind == "client-cert":
            cert = self.connection.getpeercert() if hasattr(self.connection, "getpeercert") else None
            name = "none"
            for rdn in (cert or {}).get("subject", ()):
                for k, v in rdn:
                    if k == "commonName":
                        name = v
            self.answer(200, name.encode())
        else:
            self.answer(200, ("ok " + tag).encode())

    do_GET = do_POST = do_PUT = do_DELETE = do_PATCH = do_HEAD = do_OPTIONS = handle_any


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True
    context = None

    def handle_error(self, request, client_address):
        pass  # a client that hung up early (a response limit, a cancel)

    def finish_request(self, request, client_address):
        # The TLS handshake runs on the connection's own thread.
        if self.context:
            try:
                request = self.context.wrap_socket(request, server_side=True)
            except (OSError, ssl.SSLError):
                return
        self.RequestHandlerClass(request, client_address, self)


server = Server(("127.0.0.1", 0), Handler)
if "--cert" in opts:
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    ctx.load_cert_chain(opts["--cert"], opts["--key"])
    if "--ca" in opts:
        ctx.verify_mode = ssl.CERT_OPTIONAL
        ctx.load_verify_locations(opts["--ca"])
    server.context = ctx
threading.Thread(target=server.serve_forever, daemon=True).start()
say("port %d" % server.server_address[1])
# The parent closing our input ends the server.
sys.stdin.read()
server.shutdown()
