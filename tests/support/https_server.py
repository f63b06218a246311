#!/usr/bin/env python3
"""HTTPS server for the HTTP client and cloud client tests, on 127.0.0.1 with a CA made at start.

Usage: https_server.py [--port PORT] DIR

Creates DIR/ca.pem (the CA to trust), the server's key and certificate (for 127.0.0.1 and
localhost, signed by that CA) with the openssl command, listens on 127.0.0.1 at PORT (a
program whose API base URL was fixed when it was built needs that port) or at a free port, and
prints "READY <port>" on standard output once it accepts connections.

Each request is answered from DIR/replies/<first path segment>, a file whose first line is
the reply's mode and whose remaining bytes are the body:
  "<status>"           status line "HTTP/1.1 <status> Server Phrase", Content-Length, body
  "truncated <status>" as above, but announces more body bytes than it sends, then closes
  "close"              reads the request and closes the connection without a reply
  "reset"              reads the request and resets the connection
  "hang"               reads the request and never answers
  "slow <ms> <status>" reads the request, waits <ms> milliseconds, then answers as "<status>"
  "raw"                sends the body bytes as they are (status line and head included), then
                       closes
  "stream <status> <n>"  status line and a Content-Length of n, then n filler bytes written
                       as the client takes them; once the client has them all or goes away,
                       DIR/sent/<first path segment> holds how many body bytes were written
A missing reply file gives status 500. Every request is appended to
DIR/requests/<first path segment> as one JSON line: {"target": the raw request target,
"query": its parameters decoded ({name: [values]}), "headers": [[name, value]...]}.
The server runs until its standard input closes or it is killed. Standard input and output
may be one socket (the Windows tests under Wine start the server that way).
"""

import argparse
import http.server
import json
import os
import socket
import ssl
import struct
import subprocess
import sys
import threading
import urllib.parse


def make_certificates(directory):
    def run(*args):
        subprocess.run(["openssl", *args], cwd=directory, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    ec = ["-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes"]
    run("req", "-x509", *ec, "-keyout", "ca.key", "-out", "ca.pem", "-days", "2",
        "-subj", "/CN=Veltrun Test CA",
        "-addext", "basicConstraints=critical,CA:TRUE",
        "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    run("req", *ec, "-keyout", "server.key", "-out", "server.csr", "-subj", "/CN=127.0.0.1")
    with open(os.path.join(directory, "server.ext"), "w") as ext:
        ext.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n"
                  "basicConstraints=CA:FALSE\n"
                  "keyUsage=critical,digitalSignature\n"
                  "extendedKeyUsage=serverAuth\n")
    run("x509", "-req", "-in", "server.csr", "-CA", "ca.pem", "-CAkey", "ca.key",
        "-CAcreateserial", "-out", "server.pem", "-days", "2", "-extfile", "server.ext")


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    directory = ""
    stop = threading.Event()

    def log_message(self, *args):
        pass

    def do_GET(self):
        segment = self.path.lstrip("/").split("/", 1)[0].split("?", 1)[0]
        os.makedirs(os.path.join(self.directory, "requests"), exist_ok=True)
        with open(os.path.join(self.directory, "requests", segment), "a") as log:
            query = urllib.parse.urlsplit(self.path).query
            log.write(json.dumps({
                "target": self.path,
                "query": urllib.parse.parse_qs(query, keep_blank_values=True),
                "headers": [[k, v] for k, v in self.headers.items()],
            }) + "\n")
        try:
            with open(os.path.join(self.directory, "replies", segment), "rb") as f:
                mode, _, body = f.read().partition(b"\n")
            mode = mode.decode().split()
        except OSError:
            mode, body = ["500"], b""

        if mode[0] == "hang":
            self.stop.wait()
            self.close_connection = True
            return
        if mode[0] == "slow":
            self.stop.wait(int(mode[1]) / 1000)
            mode = mode[2:]
        if mode[0] == "close":
            self.close_connection = True
            return
        if mode[0] == "reset":
            # Closing with a zero linger time sends a reset instead of an orderly close.
            self.request.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.request.close()
            self.close_connection = True
            return
        if mode[0] == "raw":
            self.wfile.write(body)
            self.wfile.flush()
            self.close_connection = True
            return
        if mode[0] == "stream":
            self.stream(segment, int(mode[1]), int(mode[2]))
            return
        truncated = mode[0] == "truncated"
        status = int(mode[1] if truncated else mode[0])
        length = len(body) + (1000 if truncated else 0)
        head = (f"HTTP/1.1 {status} Server Phrase\r\n"
                f"Content-Type: application/json\r\n"
                f"Content-Length: {length}\r\n"
                f"Connection: close\r\n\r\n")
        self.wfile.write(head.encode() + body)
        self.wfile.flush()
        self.close_connection = True

    def stream(self, segment, status, length):
        self.close_connection = True
        sent = 0
        try:
            self.wfile.write(f"HTTP/1.1 {status} Server Phrase\r\n"
                             f"Content-Length: {length}\r\n"
                             f"Connection: close\r\n\r\n".encode())
            chunk = b"x" * 65536
            while sent < length:
                part = chunk[:length - sent]
                self.wfile.write(part)
                sent += len(part)
            self.wfile.flush()
        except OSError:
            pass  # the client stopped reading and closed
        finally:
            # Written whole, then renamed: a test that waits for the file never reads half of it.
            sent_dir = os.path.join(self.directory, "sent")
            os.makedirs(sent_dir, exist_ok=True)
            with open(os.path.join(sent_dir, segment + ".part"), "w") as f:
                f.write(str(sent))
            os.replace(os.path.join(sent_dir, segment + ".part"), os.path.join(sent_dir, segment))


class Server(http.server.ThreadingHTTPServer):
    daemon_threads = True

    def __init__(self, address, handler, context):
        self.context = context
        super().__init__(address, handler)

    def get_request(self):
        sock, address = self.socket.accept()
        # The handshake runs in the request's own thread, so a client that stalls in it
        # never holds up the accept loop.
        return self.context.wrap_socket(sock, server_side=True,
                                        do_handshake_on_connect=False), address

    def finish_request(self, request, client_address):
        try:
            request.do_handshake()
        except (ssl.SSLError, OSError):
            return  # a client that refused our certificate
        super().finish_request(request, client_address)

    def handle_error(self, request, client_address):
        pass  # clients that go away mid-reply are part of the tests


def main():
    # A Windows test under Wine hands us a socket as standard input and output, non-blocking.
    os.set_blocking(sys.stdin.fileno(), True)
    os.set_blocking(sys.stdout.fileno(), True)
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("directory")
    options = parser.parse_args()
    directory = options.directory
    os.makedirs(os.path.join(directory, "replies"), exist_ok=True)
    make_certificates(directory)
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(os.path.join(directory, "server.pem"),
                            os.path.join(directory, "server.key"))
    Handler.directory = directory
    server = Server(("127.0.0.1", options.port), Handler, context)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    print(f"READY {server.server_address[1]}", flush=True)
    sys.stdin.read()  # the test closes our standard input (or ends) to stop us
    Handler.stop.set()
    server.shutdown()


if __name__ == "__main__":
    main()
