#!/usr/bin/env python3
"""The local web server of the network install tests: plain HTTP and HTTPS
(a self-signed certificate made with openssl) on free ports of 127.0.0.1.

    network_server.py start STATE_DIR [NAME=PATH ...]
                                        starts the server in the background and
                                        returns once it listens; STATE_DIR/ports
                                        holds "HTTP_PORT HTTPS_PORT" (0: no
                                        https, openssl missing), STATE_DIR/pid
                                        its process id; each NAME=PATH serves
                                        the file PATH as /served/NAME
    network_server.py stop STATE_DIR    ends that process by its id

Every request path is appended to STATE_DIR/requests.log. Routes, by the
first path component (the rest names the item):
    /files/...     200 with the item's body (body_of) and its length
    /missing/...   404 with an error page and its length
    /short/...     200 announcing the whole body, then half of it, then the end
    /nolength/...  200 without Content-Length, the body, then the end
    /empty/...     200 announcing a length of 0
    /slow/...      200 with a 40 KB body sent in 16 pieces, 0.25 s apart
    /served/NAME   200 with the bytes of the file given as NAME=PATH (read at
                   each request), 404 for a name not given
A server left running (a test run killed before its clean-up) ends itself
after an hour.
"""

import http.server
import os
import signal
import socketserver
import ssl
import subprocess
import sys
import threading
import time

LIFETIME_S = 3600
SLOW_PIECES = 16
SLOW_PIECE_BYTES = 2560
SLOW_PAUSE_S = 0.25


def body_of(path):
    """The body of an item: its path and a line feed, 64 times."""
    return (path + "\n").encode("ascii") * 64


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.0"
    state_dir = "."
    served = {}

    def log_message(self, *args):
        pass

    def do_GET(self):
        with open(os.path.join(self.state_dir, "requests.log"), "a") as log:
            log.write(self.path + "\n")
        route = self.path.split("/")[1] if self.path.count("/") >= 2 else ""
        body = body_of(self.path)
        if route == "files":
            self.answer(200, body)
        elif route == "missing":
            self.answer(404, b"<html><body>not found</body></html>\n")
        elif route == "short":
            self.send_response(200)
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[: len(body) // 2])
        elif route == "empty":
            self.answer(200, b"")
        elif route == "nolength":
            self.send_response(200)
            self.end_headers()
            self.wfile.write(body)
        elif route == "served":
            path = self.served.get(self.path[len("/served/"):])
            if path is None:
                self.answer(404, b"not served\n")
            else:
                with open(path, "rb") as served:
                    self.answer(200, served.read())
        elif route == "slow":
            slow = b"".join(bytes([65 + n % 26]) * SLOW_PIECE_BYTES for n in range(SLOW_PIECES))
            self.send_response(200)
            self.send_header("Content-Length", str(len(slow)))
            self.end_headers()
            for n in range(SLOW_PIECES):
                self.wfile.write(slow[n * SLOW_PIECE_BYTES:(n + 1) * SLOW_PIECE_BYTES])
                self.wfile.flush()
                time.sleep(SLOW_PAUSE_S)
        else:
            self.answer(404, b"unknown route\n")

    def answer(self, status, body):
        self.send_response(status)
        self.send_header("Content-Length", str(len(body)))
        self.send_header("Content-Type", "application/octet-stream")
        self.end_headers()
        self.wfile.write(body)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True
    allow_reuse_address = True


def make_certificate(state_dir):
    cert = os.path.join(state_dir, "cert.pem")
    key = os.path.join(state_dir, "key.pem")
    try:
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", cert,
                        "-days", "1", "-subj", "/CN=127.0.0.1"], check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
    except (OSError, subprocess.CalledProcessError):
        return None
    return cert, key


def serve(state_dir, served):
    Handler.state_dir = state_dir
    Handler.served = served
    plain = Server(("127.0.0.1", 0), Handler)
    secure_port = 0
    servers = [plain]
    files = make_certificate(state_dir)
    if files is not None:
        secure = Server(("127.0.0.1", 0), Handler)
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(*files)
        secure.socket = context.wrap_socket(secure.socket, server_side=True)
        secure_port = secure.server_address[1]
        servers.append(secure)
    for server in servers:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    ports = os.path.join(state_dir, "ports")
    with open(ports + ".new", "w") as out:
        out.write("%d %d\n" % (plain.server_address[1], secure_port))
    os.replace(ports + ".new", ports)
    time.sleep(LIFETIME_S)


def start(state_dir, served):
    os.makedirs(state_dir, exist_ok=True)
    for name in ("ports", "pid", "requests.log"):
        if os.path.exists(os.path.join(state_dir, name)):
            os.remove(os.path.join(state_dir, name))
    process = subprocess.Popen([sys.executable, os.path.abspath(__file__), "serve", state_dir] +
                               [name + "=" + path for name, path in served.items()],
                               stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                               start_new_session=True)
    with open(os.path.join(state_dir, "pid"), "w") as out:
        out.write("%d\n" % process.pid)
    for _ in range(200):
        if os.path.exists(os.path.join(state_dir, "ports")):
            print("network_server: listening,", open(os.path.join(state_dir, "ports")).read().strip())
            return 0
        if process.poll() is not None:
            break
        time.sleep(0.05)
    print("network_server: did not start", file=sys.stderr)
    stop(state_dir)
    return 1


def stop(state_dir):
    pid_file = os.path.join(state_dir, "pid")
    if not os.path.exists(pid_file):
        return 0
    pid = int(open(pid_file).read())
    try:
        os.kill(pid, signal.SIGTERM)
        for _ in range(100):
            os.kill(pid, 0)
            time.sleep(0.05)
        os.kill(pid, signal.SIGKILL)
    except ProcessLookupError:
        pass
    os.remove(pid_file)
    return 0


def served_files(pairs):
    """NAME=PATH pairs as a dictionary of whole paths; None when one is not a
    pair or its file does not exist."""
    served = {}
    for pair in pairs:
        name, equals, path = pair.partition("=")
        if not name or not equals or not os.path.isfile(path):
            print("network_server: not a NAME=PATH of an existing file: " + pair, file=sys.stderr)
            return None
        served[name] = os.path.abspath(path)
    return served


def main():
    if len(sys.argv) < 3 or sys.argv[1] not in ("start", "stop", "serve") or (
            sys.argv[1] == "stop" and len(sys.argv) != 3):
        print(__doc__, file=sys.stderr)
        return 2
    state_dir = os.path.abspath(sys.argv[2])
    served = served_files(sys.argv[3:])
    if served is None:
        return 2
    if sys.argv[1] == "serve":
        serve(state_dir, served)
        return 0
    return start(state_dir, served) if sys.argv[1] == "start" else stop(state_dir)


if __name__ == "__main__":
    sys.exit(main())
