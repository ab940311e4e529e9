"""The web server of the network laboratory: Python's http.server on the
given ports (80 by default) of every address of the namespace, IPv4 and
IPv6, serving a directory over HTTP/1.1 with Content-Length, plus two
kinds of paths for the client's other cases:

    /chunked/PATH     the file PATH with chunked framing, in chunks of
                      growing sizes
    /moved/N/PATH     a redirect to /moved/N-1/PATH, and from /moved/0/PATH
                      to /PATH
    /cut/PATH         the Content-Length of the file PATH but only half of
                      its bytes before the connection ends
    /status/N         a response of status N with an empty body

    http_server.py DIR [PORT...]
"""

import http.server
import os
import socket
import sys
import threading
from functools import partial


class Handler(http.server.SimpleHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        parts = self.path.split("/")
        if len(parts) > 3 and parts[1] == "moved" and parts[2].isdigit():
            n = int(parts[2])
            rest = "/".join(parts[3:])
            self.send_response(302)
            self.send_header("Location", f"/moved/{n - 1}/{rest}" if n else f"/{rest}")
            self.send_header("Content-Length", "0")
            self.end_headers()
        elif len(parts) > 2 and parts[1] == "chunked":
            self.send_chunked("/".join(parts[2:]))
        elif len(parts) > 2 and parts[1] == "cut":
            self.send_cut("/".join(parts[2:]))
        elif len(parts) == 3 and parts[1] == "status" and parts[2].isdigit():
            self.send_response(int(parts[2]))
            self.send_header("Content-Length", "0")
            self.end_headers()
        else:
            super().do_GET()

    def read(self, name):
        try:
            with open(os.path.join(self.directory, name), "rb") as f:
                return f.read()
        except OSError:
            self.send_error(404)
            return None

    def send_cut(self, name):
        data = self.read(name)
        if data is None:
            return
        self.send_response(200)
        self.send_header("Content-Length", str(len(data)))
        self.send_header("Connection", "close")
        self.end_headers()
        self.wfile.write(data[:len(data) // 2])
        self.close_connection = True

    def send_chunked(self, name):
        data = self.read(name)
        if data is None:
            return
        self.send_response(200)
        self.send_header("Transfer-Encoding", "chunked")
        self.end_headers()
        at, size = 0, 1
        while at < len(data):
            piece = data[at:at + size]
            self.wfile.write(b"%x;n=%d\r\n%s\r\n" % (len(piece), at, piece))
            at += len(piece)
            size = size * 3 + 1
        self.wfile.write(b"0\r\nX-End: yes\r\n\r\n")


class DualStackServer(http.server.ThreadingHTTPServer):
    address_family = socket.AF_INET6

    def server_bind(self):
        self.socket.setsockopt(socket.IPPROTO_IPV6, socket.IPV6_V6ONLY, 0)
        super().server_bind()


def main():
    handler = partial(Handler, directory=sys.argv[1])
    ports = [int(p) for p in sys.argv[2:]] or [80]
    servers = [DualStackServer(("::", port), handler) for port in ports]
    for server in servers[1:]:
        threading.Thread(target=server.serve_forever, daemon=True).start()
    print("ready", flush=True)
    servers[0].serve_forever()


if __name__ == "__main__":
    main()
