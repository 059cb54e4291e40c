#!/usr/bin/env python3
"""A time-stamp server (RFC 3161) for the signing test, on 127.0.0.1 only: each request is answered by `openssl ts
-reply` with the test's throwaway TSA certificate. Prints its port on the first line, then serves until killed.

  tsa.py FOLDER      FOLDER holds tsa.key, tsa.pem and tsa.cnf (the [tsa] section), and gets the serial file
"""
import http.server
import os
import subprocess
import sys
import tempfile

FOLDER = os.path.abspath(sys.argv[1])
LIMIT = 64 * 1024  # a time-stamp request is a few hundred bytes


class Handler(http.server.BaseHTTPRequestHandler):
    def do_POST(self):
        length = int(self.headers.get("Content-Length", "0"))
        if not 0 < length <= LIMIT:
            self.send_error(400)
            return
        with tempfile.TemporaryDirectory() as work:
            query, reply = os.path.join(work, "query"), os.path.join(work, "reply")
            with open(query, "wb") as f:
                f.write(self.rfile.read(length))
            made = subprocess.run(["openssl", "ts", "-reply", "-config", "tsa.cnf", "-queryfile", query,
                                   "-inkey", "tsa.key", "-signer", "tsa.pem", "-out", reply],
                                  cwd=FOLDER, capture_output=True)
            if made.returncode != 0:
                sys.stderr.write(made.stderr.decode(errors="replace"))
                self.send_error(500)
                return
            with open(reply, "rb") as f:
                data = f.read()
        self.send_response(200)
        self.send_header("Content-Type", "application/timestamp-reply")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def log_message(self, *args):
        pass


server = http.server.HTTPServer(("127.0.0.1", 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
