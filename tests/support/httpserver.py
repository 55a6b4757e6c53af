#!/usr/bin/env python3
"""HTTP/1.1 test server: serves a directory on 127.0.0.1 and misbehaves on demand.

Command line:
  httpserver.py --root DIR [--port N] [--port-file FILE] [--print-port]
                [--log FILE] [--rules FILE] [--exit-on-stdin-eof] [--verbose]

  --root DIR           directory served at "/" (default: the working directory)
  --port N             port on 127.0.0.1 (default 0: a free one)
  --port-file FILE     the chosen port is written there (atomically) once listening
  --print-port         the chosen port is printed as one line on stdout
  --log FILE           every request line ("GET /a?b HTTP/1.1") is appended there,
                       one per line, before the answer is sent
  --header-log FILE    the same, with the request's headers after it, each
                       "Name: value", separated by tabs
  --rules FILE         per-path behaviour, re-read on every request (see below)
  --closed-port-file FILE  a port on 127.0.0.1 that is bound but never listens is
                       written there: connecting to it is refused while the server runs
  --exit-on-stdin-eof  exit when stdin reaches end of file, so a server started
                       through a pipe never outlives the process that started it
  --verbose            log connections and errors on stderr (quiet otherwise)

Shell use:
  python3 httpserver.py --root "$dir" --port-file "$tmp/port" --log "$tmp/requests" \
      --rules "$tmp/rules" &
  pid=$!; while [ ! -s "$tmp/port" ]; do sleep 0.05; done; port=$(cat "$tmp/port")
  ...; kill "$pid"

Rules file: one rule a line, "PATH ACTION [key=value ...]"; "#" starts a comment.
PATH is the request path without query (as sent or percent-decoded), or "*" for
every path; a later line wins.
Values are percent-decoded, so a body with blanks is written "body=two%20words".
  status CODE [body=TEXT]               answer CODE with TEXT (default "Status CODE\\n")
  redirect [CODE] location=URL [body=TEXT]  3xx (default 302) with a Location header
  truncate sent=N [length=M]            announce M bytes (default: the file's size, or
                                        N + 1000 without a file), send N, then close
                                        cleanly (FIN, never a reset)
  encode [coding=C] [framing=F] [sent=N] [when=accepted] [label=L]
                                        the file encoded with C (gzip, deflate, rawdeflate:
                                        deflate without its zlib wrapping, or identity),
                                        whatever the request accepts (with when=accepted
                                        only when its Accept-Encoding names C), framed by
                                        F: length (Content-Length), chunked, or close (no
                                        length, the close ends it); with sent=N only N
                                        bytes of the encoded body go out (no final chunk),
                                        then the connection closes cleanly; label=L is
                                        sent as the Content-Encoding in place of C
  stall [after=none|headers|N]          send nothing, the headers, or the headers and
                                        N body bytes, then wait until the client leaves
  hold [after=N]                        send the headers and N body bytes, then wait until
                                        the path's rule is no longer "hold" (or the client
                                        leaves) and send the rest
  auth [realm=R] [user=U password=P]    401 with a Basic challenge unless the request
                                        carries U:P (without user: always 401)
  proxyauth [realm=R] [user=U password=P]  the same as a proxy: 407 and
                                        Proxy-Authenticate / Proxy-Authorization
  close                                 close the connection without an answer
  slow rate=BYTES_PER_SECOND            serve normally, but throttled
  delay ms=N                            wait N milliseconds, then serve normally

Requests in absolute form ("GET http://host/a HTTP/1.1") are served by their path,
so the server also stands in for an HTTP proxy. Every answer carries Content-Length
(but those of "encode" framed otherwise) and connections are kept alive as HTTP/1.1
says, except where a rule closes them.
"""

import argparse
import base64
import gzip
import os
import select
import signal
import socket
import sys
import threading
import time
import urllib.parse
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

STALL_LIMIT_SECONDS = 600


class Rule:
    def __init__(self, action, args, options):
        self.action = action
        self.args = args
        self.options = options

    def opt(self, key, default=None):
        value = self.options.get(key)
        return default if value is None else urllib.parse.unquote(value)

    def bytes_opt(self, key, default=None):
        value = self.options.get(key)
        return default if value is None else urllib.parse.unquote_to_bytes(value)

    def int_opt(self, key, default):
        try:
            return int(self.options[key])
        except (KeyError, ValueError):
            return default


def parse_rules(text):
    rules = {}
    for line in text.splitlines():
        parts = line.split("#", 1)[0].split()
        if len(parts) < 2:
            continue
        path, action = parts[0], parts[1].lower()
        args, options = [], {}
        for token in parts[2:]:
            if "=" in token:
                key, value = token.split("=", 1)
                options[key.lower()] = value
            else:
                args.append(token)
        rules[path] = Rule(action, args, options)
    return rules


class Server(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True
    # A burst of parallel test clients must not see refused connections.
    request_queue_size = 64

    def __init__(self, address, config):
        super().__init__(address, Handler)
        self.config = config
        self.log_lock = threading.Lock()
        self.stopping = threading.Event()

    def handle_error(self, request, client_address):
        if self.config.verbose:
            super().handle_error(request, client_address)

    def rules(self):
        if not self.config.rules:
            return {}
        try:
            with open(self.config.rules, "r", encoding="utf-8") as f:
                return parse_rules(f.read())
        except OSError:
            return {}

    def record(self, line, headers):
        with self.log_lock:
            if self.config.log:
                with open(self.config.log, "a", encoding="utf-8", errors="replace") as f:
                    f.write(line + "\n")
            if self.config.header_log:
                fields = [line] + ["%s: %s" % (name, value) for name, value in headers.items()]
                with open(self.config.header_log, "a", encoding="utf-8", errors="replace") as f:
                    f.write("\t".join(fields) + "\n")


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    # The headers go out in one write and the body in another: with Nagle's
    # algorithm the body of a small file waits for the client's delayed ACK
    # of the headers (40 ms on Linux), as no server in front of users does.
    disable_nagle_algorithm = True

    def version_string(self):
        return "vorntest"

    def log_message(self, fmt, *args):
        if self.server.config.verbose:
            sys.stderr.write("httpserver: " + (fmt % args) + "\n")

    def log_request(self, code="-", size="-"):
        if self.server.config.verbose:
            super().log_request(code, size)

    # -- helpers ---------------------------------------------------------------------

    def request_path(self):
        target = self.path
        if "://" in target.split("?", 1)[0]:
            target = urllib.parse.urlsplit(target)._replace(scheme="", netloc="").geturl() or "/"
        return target.split("?", 1)[0].split("#", 1)[0]

    def send_simple(self, code, body, extra=(), close=False):
        if isinstance(body, str):
            body = body.encode("utf-8")
        self.send_response(code)
        self.send_header("Content-Type", "text/plain; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        for name, value in extra:
            self.send_header(name, value)
        if close:
            self.send_header("Connection", "close")
            self.close_connection = True
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def local_file(self, path):
        root = os.path.realpath(self.server.config.root)
        rel = urllib.parse.unquote(path).lstrip("/")
        full = os.path.realpath(os.path.join(root, rel))
        if full != root and not full.startswith(root + os.sep):
            return None
        return full if os.path.isfile(full) else None

    def rule_for(self, path):
        rules = self.server.rules()
        return rules.get(path) or rules.get(urllib.parse.unquote(path)) or rules.get("*")

    def wait_for_release(self, path):
        # True once the rule has gone; False when the client left first.
        def released():
            rule = self.rule_for(path)
            return rule is None or rule.action != "hold"
        return self.wait_for_client_to_leave(released)

    def close_cleanly(self):
        # FIN, then whatever the client still sends is read until it closes:
        # closing with unread data would send a reset instead.
        self.wfile.flush()
        try:
            self.connection.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        self.wait_for_client_to_leave()

    def wait_for_client_to_leave(self, released=None):
        # Ends when the client closes, the server stops, or a generous limit
        # passes; or, still connected and returning True, once released() holds.
        deadline = time.monotonic() + STALL_LIMIT_SECONDS
        sock = self.connection
        while not self.server.stopping.is_set() and time.monotonic() < deadline:
            if released is not None and released():
                return True
            try:
                readable, _, _ = select.select([sock], [], [], 0.2 if released is None else 0.02)
                if readable and not sock.recv(65536):
                    break
            except OSError:
                break
        self.close_connection = True
        return False

    def credentials_match(self, header, rule):
        user = rule.opt("user")
        if user is None:
            return False
        value = self.headers.get(header, "")
        scheme, _, token = value.partition(" ")
        if scheme.lower() != "basic":
            return False
        try:
            decoded = base64.b64decode(token.strip()).decode("utf-8")
        except (ValueError, UnicodeDecodeError):
            return False
        return decoded == "%s:%s" % (user, rule.opt("password", ""))

    # -- serving ---------------------------------------------------------------------

    def serve_file(self, path, rate=0):
        full = self.local_file(path)
        if full is None:
            self.send_simple(404, "Not found\n")
            return
        try:
            f = open(full, "rb")
        except OSError:
            self.send_simple(403, "Forbidden\n")
            return
        with f:
            size = os.fstat(f.fileno()).st_size
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(size))
            self.end_headers()
            if self.command == "HEAD":
                return
            if rate > 0:
                self.send_throttled(f, size, rate)
            else:
                self.wfile.flush()
                self.connection.sendfile(f, 0, size)

    def send_throttled(self, f, size, rate):
        chunk = max(1, min(65536, rate // 20))
        start = time.monotonic()
        sent = 0
        while sent < size:
            data = f.read(min(chunk, size - sent))
            if not data:
                break
            self.wfile.write(data)
            sent += len(data)
            ahead = sent / rate - (time.monotonic() - start)
            if ahead > 0:
                time.sleep(ahead)

    def send_encoded(self, path, rule):
        body = self.body_of(path, rule)
        if body is None:
            self.send_simple(404, "Not found\n")
            return
        coding = rule.opt("coding", "gzip")
        if rule.opt("when") == "accepted":
            accepted = [part.split(";")[0].strip().lower()
                        for part in self.headers.get("Accept-Encoding", "").split(",")]
            if coding not in accepted:
                coding = "identity"
        if coding == "gzip":
            body = gzip.compress(body)
        elif coding == "deflate":
            body = zlib.compress(body)
        elif coding == "rawdeflate":
            packer = zlib.compressobj(wbits=-15)
            body = packer.compress(body) + packer.flush()
        framing = rule.opt("framing", "length")
        sent = rule.int_opt("sent", -1)
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        label = rule.opt("label", "deflate" if coding == "rawdeflate" else coding)
        if label != "identity":
            self.send_header("Content-Encoding", label)
        if framing == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif framing == "close":
            self.send_header("Connection", "close")
        else:
            self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        part = body if sent < 0 else body[:sent]
        if framing == "chunked":
            for start in range(0, len(part), 16384):
                piece = part[start:start + 16384]
                self.wfile.write(b"%x\r\n" % len(piece) + piece + b"\r\n")
            if sent < 0:
                self.wfile.write(b"0\r\n\r\n")
        else:
            self.wfile.write(part)
        if sent >= 0 or framing == "close":
            self.close_cleanly()

    def body_of(self, path, rule):
        if "body" in rule.options:
            return rule.bytes_opt("body")
        full = self.local_file(path)
        if full is not None:
            with open(full, "rb") as f:
                return f.read()
        return None

    def apply_rule(self, path, rule):
        action = rule.action
        if action == "status":
            code = int(rule.args[0]) if rule.args else 500
            self.send_simple(code, rule.bytes_opt("body", b"Status %d\n" % code))
        elif action == "redirect":
            code = int(rule.args[0]) if rule.args else 302
            location = rule.opt("location", "/")
            body = rule.bytes_opt("body", ("Moved to %s\n" % location).encode("utf-8"))
            self.send_simple(code, body, [("Location", location)])
        elif action == "truncate":
            body = self.body_of(path, rule)
            sent = rule.int_opt("sent", 0)
            if body is None:
                body = bytes((i * 7 + 3) & 0xFF for i in range(sent))
            length = rule.int_opt("length", len(body) if len(body) > sent else sent + 1000)
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(length))
            self.end_headers()
            self.wfile.write(body[:sent])
            self.close_cleanly()
        elif action == "encode":
            self.send_encoded(path, rule)
        elif action == "hold":
            body = self.body_of(path, rule)
            if body is None:
                self.send_simple(404, "Not found\n")
                return
            count = min(rule.int_opt("after", 0), len(body))
            self.send_response(200)
            self.send_header("Content-Type", "application/octet-stream")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body[:count])
            self.wfile.flush()
            if self.wait_for_release(path):
                self.wfile.write(body[count:])
        elif action == "stall":
            after = rule.opt("after", "headers")
            if after != "none":
                body = self.body_of(path, rule) or b""
                count = 0 if after == "headers" else int(after)
                if len(body) < count:
                    body += b"\0" * (count - len(body))
                self.send_response(200)
                self.send_header("Content-Type", "application/octet-stream")
                self.send_header("Content-Length", str(max(len(body), count + 1)))
                self.end_headers()
                self.wfile.write(body[:count])
                self.wfile.flush()
            self.wait_for_client_to_leave()
        elif action in ("auth", "proxyauth"):
            proxy = action == "proxyauth"
            header = "Proxy-Authorization" if proxy else "Authorization"
            if self.credentials_match(header, rule):
                self.serve_file(path)
                return
            realm = rule.opt("realm", "vorntest")
            challenge = ("Proxy-Authenticate" if proxy else "WWW-Authenticate",
                         'Basic realm="%s"' % realm)
            code = 407 if proxy else 401
            self.send_simple(code, "Authentication required\n", [challenge])
        elif action == "close":
            self.close_connection = True
        elif action == "slow":
            self.serve_file(path, rate=max(1, rule.int_opt("rate", 65536)))
        elif action == "delay":
            self.server.stopping.wait(rule.int_opt("ms", 1000) / 1000.0)
            self.serve_file(path)
        else:
            self.send_simple(500, "Unknown rule action %s\n" % action)

    def handle_any(self):
        self.server.record(self.requestline, self.headers)
        # A request body would otherwise be read as the next request.
        length = int(self.headers.get("Content-Length", "0") or 0)
        if length > 0:
            self.rfile.read(length)
        path = self.request_path()
        rule = self.rule_for(path)
        if rule is not None:
            self.apply_rule(path, rule)
        elif self.command in ("GET", "HEAD"):
            self.serve_file(path)
        else:
            self.send_simple(405, "Method not allowed\n", [("Allow", "GET, HEAD")])

    do_GET = handle_any
    do_HEAD = handle_any
    do_POST = handle_any
    do_PUT = handle_any
    do_DELETE = handle_any


def write_atomically(path, text):
    tmp = "%s.%d.tmp" % (path, os.getpid())
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    parser = argparse.ArgumentParser(description="HTTP/1.1 test server")
    parser.add_argument("--root", default=".")
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--port-file")
    parser.add_argument("--print-port", action="store_true")
    parser.add_argument("--log")
    parser.add_argument("--header-log")
    parser.add_argument("--rules")
    parser.add_argument("--closed-port-file")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    parser.add_argument("--verbose", action="store_true")
    config = parser.parse_args()

    server = Server(("127.0.0.1", config.port), config)
    port = server.server_address[1]
    if config.port_file:
        write_atomically(config.port_file, "%d\n" % port)
    if config.closed_port_file:
        # Bound without listen: the port stays ours, and every connect is refused.
        closed = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        closed.bind(("127.0.0.1", 0))
        write_atomically(config.closed_port_file, "%d\n" % closed.getsockname()[1])
    if config.print_port:
        sys.stdout.write("%d\n" % port)
        sys.stdout.flush()

    def stop():
        server.stopping.set()
        server.shutdown()

    if config.exit_on_stdin_eof:
        def watch_stdin():
            try:
                while os.read(sys.stdin.fileno(), 4096):
                    pass
            except OSError:
                pass
            stop()
        threading.Thread(target=watch_stdin, daemon=True).start()

    signal.signal(signal.SIGTERM, lambda *_: threading.Thread(target=stop, daemon=True).start())
    signal.signal(signal.SIGINT, lambda *_: threading.Thread(target=stop, daemon=True).start())
    try:
        server.serve_forever(poll_interval=0.1)
    finally:
        server.stopping.set()
        server.server_close()


if __name__ == "__main__":
    main()
