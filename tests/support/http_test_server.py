#!/usr/bin/python3
"""A small HTTP server for the tests, on Python's http.server.

Binds 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output. Records the
path of every request it receives, one per line, in the file given with --requests.

  /files/<name>        the file <name> of the --root folder (404 when absent)
  /status/<code>       that status with a short body
  /redirect?to=<url>   302 to <url>
  /loop                302 to itself
  /stream/<n>          n bytes without a Content-Length, ended by closing the connection
  /stall               accepts the request and never answers
  any other path       the file "site_" + the path and query percent-encoded (every character but
                       letters, digits and "_.-~"), of the --root folder; 404 when absent

Run with /usr/bin/python3. Stop it with SIGTERM.
"""
import argparse
import os
import signal
import sys
import threading
import time
import urllib.parse
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True)
    parser.add_argument('--requests', required=True)
    args = parser.parse_args()
    lock = threading.Lock()

    class Handler(BaseHTTPRequestHandler):
        def log_message(self, *unused):
            pass

        def record(self):
            with lock, open(args.requests, 'a', encoding='utf-8') as f:
                f.write(self.path + '\n')

        def reply(self, code, body, headers=()):
            self.send_response(code)
            for name, value in headers:
                self.send_header(name, value)
            self.send_header('Content-Length', str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def do_GET(self):
            self.record()
            url = urllib.parse.urlsplit(self.path)
            parts = url.path.split('/', 2)[1:]
            kind = parts[0] if parts else ''
            rest = parts[1] if len(parts) > 1 else ''
            if kind == 'files':
                path = os.path.join(args.root, os.path.basename(urllib.parse.unquote(rest)))
                if not os.path.isfile(path):
                    self.reply(404, b'not found')
                    return
                with open(path, 'rb') as f:
                    self.reply(200, f.read(), [('Content-Type', 'text/html; charset=utf-8')])
            elif kind == 'status':
                self.reply(int(rest), b'status ' + rest.encode())
            elif kind == 'redirect':
                target = urllib.parse.parse_qs(url.query).get('to', [''])[0]
                self.reply(302, b'moved', [('Location', target)])
            elif kind == 'loop':
                self.reply(302, b'moved', [('Location', '/loop')])
            elif kind == 'stream':
                self.close_connection = True
                self.send_response(200)
                self.send_header('Content-Type', 'text/html')
                self.send_header('Connection', 'close')
                self.end_headers()
                left = int(rest)
                block = b'x' * 65536
                try:
                    while left > 0:
                        n = min(left, len(block))
                        self.wfile.write(block[:n])
                        left -= n
                except (BrokenPipeError, ConnectionResetError):
                    pass
            elif kind == 'stall':
                time.sleep(120)
            else:
                path = os.path.join(args.root, 'site_' + urllib.parse.quote(self.path, safe=''))
                if not os.path.isfile(path):
                    self.reply(404, b'not found')
                    return
                with open(path, 'rb') as f:
                    self.reply(200, f.read(), [('Content-Type', 'text/html; charset=utf-8')])

    server = ThreadingHTTPServer(('127.0.0.1', 0), Handler)
    server.daemon_threads = True
    signal.signal(signal.SIGTERM, lambda *unused: os._exit(0))
    print('PORT %d' % server.server_address[1], flush=True)
    server.serve_forever()


if __name__ == '__main__':
    sys.exit(main())
