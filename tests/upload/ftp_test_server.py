#!/usr/bin/python3
"""A small FTP server for the upload tests, on pyftpdlib.

Binds 127.0.0.1 on a free port and prints "PORT <n>" on its first line of output. Serves one
folder to the accounts given with --login. Adds the checksum commands XSHA1, XMD5 and XCRC
(announced in FEAT) unless told otherwise, and records every command line it receives.

With --http-proxy it also runs an HTTP proxy that only tunnels (CONNECT), on a port of its own
printed as "PROXY <n>" on the second line; --proxy-login makes it demand Basic authentication.

It can also play a server in trouble: a limit on connections at once (421 to the others), a
server that is always busy, logins refused as a full server words it, connections reset before
anything is sent, a disk that fills up during a transfer (452, or the reply a real server gives,
the partial file kept), a connection dropped during a transfer, a refused listing (with SIZE,
MLST and MDTM answered or refused too), a refused XSHA1, an upload-only account, listings that
leave files out (empty, or hiding names as vsftpd's hide_file does), listings in other forms
(ISO dates, French month names, the day before the month, fact lines) and the words a server
uses for a file that is not there.

Run with /usr/bin/python3 (Debian's python3-pyftpdlib). Stop it with SIGTERM.
"""
import argparse
import base64
import errno
import fnmatch
import hashlib
import os
import select
import signal
import socket
import socketserver
import sys
import threading
import time
import zlib

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.filesystems import AbstractedFS
from pyftpdlib.handlers import DTPHandler, FTPHandler, PassiveDTP, ThrottledDTPHandler, proto_cmds
from pyftpdlib.servers import ThreadedFTPServer

CHECKSUMS = ('XSHA1', 'XMD5', 'XCRC')


def digest(command, path, extra=b''):
    """The checksum of the file at path (followed by extra), read in chunks."""
    crc = 0
    hasher = hashlib.sha1() if command == 'XSHA1' else hashlib.md5()
    with open(path, 'rb') as f:
        for chunk in iter(lambda: f.read(1 << 20), b''):
            if command == 'XCRC':
                crc = zlib.crc32(chunk, crc)
            else:
                hasher.update(chunk)
    if command == 'XCRC':
        return '%08X' % (zlib.crc32(extra, crc) & 0xFFFFFFFF)
    hasher.update(extra)
    return hasher.hexdigest().upper()


def checksum_argument(arg):
    """The file name of 'XSHA1 name', 'XSHA1 "name"' or 'XSHA1 "name" start end'."""
    arg = arg.strip()
    if arg.startswith('"'):
        end = arg.find('"', 1)
        return arg[1:end] if end > 0 else arg[1:]
    parts = arg.rsplit(' ', 2)
    if len(parts) == 3 and parts[1].isdigit() and parts[2].isdigit():
        return parts[0]
    return arg


class Recorder:
    """Appends received command lines to a file, from any thread."""

    def __init__(self, path):
        self.file = open(path, 'a', encoding='utf-8') if path else None
        self.lock = threading.Lock()

    def __call__(self, line):
        if self.file:
            with self.lock:
                self.file.write(line + '\n')
                self.file.flush()


class DropConnection(OSError):
    """Raised by a stored file to make the server drop both connections."""


class LimitedFile:
    """A file being stored that takes at most limit bytes, then raises make_error()."""

    def __init__(self, f, limit, make_error):
        self._f = f
        self._room = limit
        self._make_error = make_error

    def write(self, data):
        if len(data) > self._room:
            self._f.write(data[:self._room])
            self._f.flush()
            self._room = 0
            raise self._make_error()
        self._room -= len(data)
        return self._f.write(data)

    def __getattr__(self, name):
        return getattr(self._f, name)


class PacedFile:
    """A file being stored that takes rate bytes a second, evenly: a slow disk behind the server."""

    def __init__(self, f, rate):
        self._f = f
        self._rate = rate

    def write(self, data):
        n = self._f.write(data)
        self._f.flush()
        time.sleep(len(data) / self._rate)
        return n

    def __getattr__(self, name):
        return getattr(self._f, name)


FRENCH_MONTHS = ('janv.', 'févr.', 'mars', 'avr.', 'mai', 'juin', 'juil.', 'août', 'sept.', 'oct.', 'nov.', 'déc.')
ENGLISH_MONTHS = ('Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec')


def listing_line(form, name, st):
    """One line of a LIST reply in the given form, for a file or folder with stat result st."""
    kind = 'd' if os.path.isdir(name) else '-'
    when = time.localtime(st.st_mtime)
    size = st.st_size
    base = os.path.basename(name)
    head = '%srw-r--r--   1 owner    group    %10d ' % (kind, size)
    if form == 'iso':
        return head + time.strftime('%Y-%m-%d %H:%M', when) + ' ' + base
    if form == 'french':
        return head + '%s %2d %s %s' % (FRENCH_MONTHS[when.tm_mon - 1], when.tm_mday, time.strftime('%H:%M', when), base)
    if form == 'day-first':
        return head + '%2d %s %s %s' % (when.tm_mday, ENGLISH_MONTHS[when.tm_mon - 1], time.strftime('%H:%M', when), base)
    if form == 'facts':
        kind = 'dir' if kind == 'd' else 'file'
        return 'type=%s;size=%d;modify=%s; %s' % (kind, size, time.strftime('%Y%m%d%H%M%S', time.gmtime(st.st_mtime)), base)
    raise ValueError(form)


def make_filesystem(options):
    class FileSystem(AbstractedFS):
        def listdir(self, path):
            if options.empty_listing:
                return []
            names = AbstractedFS.listdir(self, path)
            return [n for n in names if not (options.hide and fnmatch.fnmatch(n, options.hide))]

        def format_list(self, basedir, listing, ignore_err=True):
            if options.listing_format == 'unix':
                yield from AbstractedFS.format_list(self, basedir, listing, ignore_err)
                return
            for name in listing:
                path = os.path.join(basedir, name)
                yield (listing_line(options.listing_format, path, os.lstat(path)) + '\r\n').encode('utf-8')

        def open(self, filename, mode):
            f = AbstractedFS.open(self, filename, mode)
            if 'w' not in mode and 'a' not in mode:
                return f
            if options.disk_full_after is not None:
                return LimitedFile(f, options.disk_full_after,
                                   lambda: OSError(errno.ENOSPC, 'No space left on device'))
            if options.drop_after is not None:
                return LimitedFile(f, options.drop_after, lambda: DropConnection('dropped'))
            if options.write_rate:
                return PacedFile(f, options.write_rate)
            return f

    return FileSystem


class Connections:
    """Counts control connections, from any thread."""

    def __init__(self):
        self.lock = threading.Lock()
        self.active = 0
        self.seen = 0

    def open(self, limit):
        """Counts a new connection; False when limit connections are open already."""
        with self.lock:
            self.seen += 1
            if limit and self.active >= limit:
                return False
            self.active += 1
            return True

    def close(self):
        with self.lock:
            self.active -= 1


def reset(channel):
    """Closes a connection the hard way: the peer sees a reset, not an orderly end."""
    try:
        channel.socket.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, b'\x01\x00\x00\x00\x00\x00\x00\x00')
    except OSError:
        pass
    channel.close()


def make_proxy(options, record):
    class ProxyHandler(socketserver.BaseRequestHandler):
        def reply(self, status, extra=''):
            self.request.sendall(('HTTP/1.1 %s\r\n%s\r\n' % (status, extra)).encode('latin-1'))

        def handle(self):
            head = b''
            while b'\r\n\r\n' not in head:
                chunk = self.request.recv(4096)
                if not chunk:
                    return
                head += chunk
            header, rest = head.split(b'\r\n\r\n', 1)
            lines = header.decode('latin-1').split('\r\n')
            parts = lines[0].split(' ')
            record(' '.join(parts[:2]))
            if parts[0] != 'CONNECT' or len(parts) < 2:
                self.reply('405 Only tunnels')
                return
            if options.proxy_login:
                wanted = 'Basic ' + base64.b64encode(
                    ('%s:%s' % tuple(options.proxy_login)).encode('utf-8')).decode('ascii')
                given = [l.split(':', 1)[1].strip() for l in lines[1:]
                         if l.lower().startswith('proxy-authorization:')]
                if given != [wanted]:
                    self.reply('407 Proxy Authentication Required',
                               'Proxy-Authenticate: Basic realm="test"\r\n')
                    return
            host, port = parts[1].rsplit(':', 1)
            upstream = socket.create_connection((host, int(port)))
            self.reply('200 Connection established')
            if rest:
                upstream.sendall(rest)
            sockets = [self.request, upstream]
            try:
                while True:
                    readable, _, _ = select.select(sockets, [], [], 30)
                    if not readable:
                        return
                    for src in readable:
                        data = src.recv(1 << 16)
                        if not data:
                            return
                        (upstream if src is self.request else self.request).sendall(data)
            finally:
                upstream.close()

    class Server(socketserver.ThreadingMixIn, socketserver.TCPServer):
        daemon_threads = True

    return Server(('127.0.0.1', 0), ProxyHandler)


def make_dtp(options, base):
    class DTP(base):
        def handle_error(self):
            err = sys.exc_info()[1]
            cause = err.args[0] if err is not None and err.args else None
            if isinstance(cause, DropConnection):
                self._resp = None
                reset(self)
                reset(self.cmd_channel)
                return
            if isinstance(cause, OSError) and cause.errno == errno.ENOSPC:
                self._resp = (options.disk_full_reply.replace('\n', '\r\n'), lambda *a: None)
                self.close()
                return
            base.handle_error(self)

    return DTP


def make_passive(options):
    class Passive(PassiveDTP):
        def listen(self, num):
            # A small receive buffer, set before the data connection is accepted: the client's
            # data waits on its own side until the server takes it.
            if options.data_buffer:
                self.socket.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, options.data_buffer)
            return PassiveDTP.listen(self, num)

    return Passive


def make_handler(options, record):
    connections = Connections()

    class Handler(FTPHandler):
        proto_cmds = dict(proto_cmds)
        if options.checksums != 'off':
            for name in CHECKSUMS:
                proto_cmds[name] = dict(perm='r', auth=True, arg=True,
                                        help='Syntax: %s <SP> file-name' % name)

        def handle(self):
            if options.busy or not connections.open(options.max_connections):
                self.respond('421 Too many connections. Service temporarily unavailable.')
                self.close_when_done()
                return
            self._counted = True
            self._number = connections.seen
            FTPHandler.handle(self)

        def close(self):
            if getattr(self, '_counted', False):
                self._counted = False
                connections.close()
            FTPHandler.close(self)

        def on_connect(self):
            if options.checksums != 'off':
                self._extra_feats = list(self._extra_feats) + list(CHECKSUMS)

        def ftp_USER(self, line):
            if getattr(self, '_number', 0) <= options.reset_connections:
                reset(self)
                return None
            return FTPHandler.ftp_USER(self, line)

        def pre_process_command(self, line, cmd, arg):
            record(line)
            if cmd in CHECKSUMS and options.checksums != 'off':
                arg = checksum_argument(arg)
            return FTPHandler.pre_process_command(self, line, cmd, arg)

        def checksum(self, command, path):
            if options.checksums == 'error':
                self.respond('550 Checksum not available.')
                return
            if options.checksums == 'no-xsha1' and command == 'XSHA1':
                self.respond('502 Command not implemented.')
                return
            extra = b'not the file that was sent' if options.checksums == 'wrong' else b''
            try:
                value = digest(command, path, extra)
            except OSError as err:
                self.respond('550 %s.' % err.strerror)
                return
            self.respond('250 %s' % value)

        def ftp_XSHA1(self, path):
            self.checksum('XSHA1', path)

        def ftp_XMD5(self, path):
            self.checksum('XMD5', path)

        def ftp_XCRC(self, path):
            self.checksum('XCRC', path)

        def ftp_PASS(self, line):
            if getattr(self, '_number', 0) <= options.busy_logins:
                # ProFTPD's words when MaxClients is reached.
                self.respond('530 Sorry, the maximum number of allowed clients (1) are already connected.')
                self.close_when_done()
                return None
            return FTPHandler.ftp_PASS(self, line)

        def refuse_listing(self, command, *args):
            if options.refuse_list:
                self.respond('550 Not enough privileges.')
                return None
            return getattr(FTPHandler, command)(self, *args)

        def ftp_LIST(self, path):
            return self.refuse_listing('ftp_LIST', path)

        def ftp_NLST(self, path):
            return self.refuse_listing('ftp_NLST', path)

        def ftp_MLSD(self, path):
            return self.refuse_listing('ftp_MLSD', path)

        def about_file(self, command, path):
            def words(text):
                # vsftpd's words differ by command: "Could not get file modification time."
                return text.replace('size', 'modification time') if command == 'ftp_MDTM' else text
            if options.refuse_size:
                self.respond('550 ' + words(options.refuse_size))
                return None
            if not self.fs.isfile(self.fs.realpath(path)):
                self.respond('550 ' + words(options.missing_reply.replace('{name}', os.path.basename(path))))
                return None
            if command == 'ftp_SIZE' and options.size_offset == -1:
                self.respond('550 Could not get file size.')
                return None
            if command == 'ftp_SIZE' and options.size_offset:
                self.respond('213 %d' % (self.fs.getsize(path) + options.size_offset))
                return None
            return getattr(FTPHandler, command)(self, path)

        def ftp_SIZE(self, path):
            return self.about_file('ftp_SIZE', path)

        def ftp_MDTM(self, path):
            return self.about_file('ftp_MDTM', path)

        def ftp_MLST(self, path):
            return self.about_file('ftp_MLST', path)

        def ftp_DELE(self, path):
            if options.refuse_dele:
                self.respond('550 Deleting is not allowed here.')
                return None
            return FTPHandler.ftp_DELE(self, path)

    authorizer = DummyAuthorizer()
    for user, password in options.login:
        # An upload-only account may change folder and store, nothing else: no listing, no SIZE.
        perm = 'ew' if options.upload_only else 'elr' if options.read_only else 'elradfmwMT'
        authorizer.add_user(user, password, options.root, perm=perm)
    Handler.authorizer = authorizer
    Handler.passive_ports = None
    Handler.banner = 'KalvoStock test server ready.'
    # Servers make a wrong login wait (vsftpd 3 s); a short wait keeps the tests quick.
    Handler.auth_failed_timeout = 0.5
    Handler.abstracted_fs = make_filesystem(options)
    if options.throttle > 0:
        dtp = make_dtp(options, ThrottledDTPHandler)
        dtp.read_limit = options.throttle
        dtp.write_limit = options.throttle
    else:
        dtp = make_dtp(options, DTPHandler)
    if options.write_rate:
        dtp.ac_in_buffer_size = 8192  # small reads, so the pace shows in small steps
    Handler.dtp_handler = dtp
    Handler.passive_dtp = make_passive(options)
    return Handler


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument('--root', required=True, help='the folder the accounts see as /')
    parser.add_argument('--login', nargs=2, action='append', metavar=('USER', 'PASSWORD'),
                        default=[], help='an account; may be repeated')
    parser.add_argument('--checksums', choices=('on', 'off', 'wrong', 'error', 'no-xsha1'), default='on',
                        help='off: no checksum commands; wrong: answer a wrong hash; '
                             'error: announce them but answer 550; no-xsha1: answer 502 to XSHA1 only')
    parser.add_argument('--refuse-dele', action='store_true', help='answer 550 to DELE')
    parser.add_argument('--read-only', action='store_true', help='the accounts may not store')
    parser.add_argument('--throttle', type=int, default=0, help='bytes per second on data')
    parser.add_argument('--write-rate', type=int, default=0, metavar='BYTES',
                        help='a stored file is written this many bytes a second, evenly')
    parser.add_argument('--data-buffer', type=int, default=0, metavar='BYTES',
                        help='the receive buffer of data connections (no automatic growth)')
    parser.add_argument('--commands', help='append every received command line to this file')
    parser.add_argument('--max-connections', type=int, default=0,
                        help='control connections at once; the others get 421 at connect')
    parser.add_argument('--busy', action='store_true', help='answer 421 to every connection')
    parser.add_argument('--reset-connections', type=int, default=0,
                        help='reset the first N connections when they send their user name')
    parser.add_argument('--busy-logins', type=int, default=0,
                        help='answer the password of the first N connections with ProFTPD\'s 530 '
                             '"maximum number of allowed clients"')
    parser.add_argument('--disk-full-after', type=int, metavar='BYTES',
                        help='a stored file takes this many bytes, then the disk-full reply; the partial file stays')
    parser.add_argument('--disk-full-reply', default='452 Insufficient storage space; transfer aborted.',
                        help='the reply to a store that filled the disk; "\\n" separates the lines of a '
                             'multi-line reply')
    parser.add_argument('--refuse-list', action='store_true',
                        help='answer LIST, NLST and MLSD with "550 Not enough privileges."')
    parser.add_argument('--refuse-size', nargs='?', const='Not enough privileges.', metavar='TEXT',
                        help='answer SIZE, MLST and MDTM with 550 and this text, whatever the file')
    parser.add_argument('--missing-reply', default='{name}: No such file or directory', metavar='TEXT',
                        help='the text after 550 for SIZE, MLST and MDTM of a file that is not there; {name} '
                             'is its name (ProFTPD\'s words unless given)')
    parser.add_argument('--size-offset', type=int, default=0, metavar='N',
                        help='SIZE of a file that is there answers its size plus N; -1 refuses it as vsftpd words it')
    parser.add_argument('--upload-only', action='store_true',
                        help='the accounts may change folder and store only (no listing, SIZE or DELE)')
    parser.add_argument('--empty-listing', action='store_true',
                        help='listings succeed and show nothing (ProFTPD with LIST denied)')
    parser.add_argument('--hide', metavar='GLOB', help='listings leave out these names (vsftpd\'s hide_file)')
    parser.add_argument('--listing-format', choices=('unix', 'iso', 'french', 'day-first', 'facts'), default='unix',
                        help='the form of LIST lines')
    parser.add_argument('--drop-after', type=int, metavar='BYTES',
                        help='a stored file takes this many bytes, then both connections are dropped')
    parser.add_argument('--http-proxy', action='store_true', help='also run a tunnelling HTTP proxy')
    parser.add_argument('--proxy-login', nargs=2, metavar=('USER', 'PASSWORD'),
                        help='the Basic credentials the HTTP proxy demands')
    options = parser.parse_args()

    # A thread per connection, so checksums of parallel uploads are computed in parallel.
    record = Recorder(options.commands)
    server = ThreadedFTPServer(('127.0.0.1', 0), make_handler(options, record))
    server.max_cons = 64
    signal.signal(signal.SIGTERM, lambda *_: os._exit(0))
    print('PORT %d' % server.address[1], flush=True)
    if options.http_proxy:
        proxy = make_proxy(options, record)
        threading.Thread(target=proxy.serve_forever, daemon=True).start()
        print('PROXY %d' % proxy.server_address[1], flush=True)
    import logging
    logging.basicConfig(level=logging.ERROR, stream=sys.stderr)
    server.serve_forever(handle_exit=False)


if __name__ == '__main__':
    main()
