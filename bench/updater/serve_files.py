#!/usr/bin/env python3
"""A local HTTPS server of one folder's files, streamed from the disk: the update benchmark's
package server. Prints its port once listening; runs until killed.

  serve_files.py <folder> <cert.pem> <key.pem>
"""

import functools
import ssl
import sys
from http.server import SimpleHTTPRequestHandler, ThreadingHTTPServer


class Quiet(SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


folder, cert, key = sys.argv[1:4]
context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
context.load_cert_chain(cert, key)
server = ThreadingHTTPServer(("127.0.0.1", 0), functools.partial(Quiet, directory=folder))
server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
