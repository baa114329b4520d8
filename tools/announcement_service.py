#!/usr/bin/python3
"""A local announcement service for tests and development.

It answers the plug-in's two requests on 127.0.0.1 only:

    GET  /api/announcements?plugin=tavlo
         The announcement list: the text of the --reply file (read again on
         every request, so it can be edited while the service runs), or the
         reply scripted through /_control, or {"announcements": []}.
    POST /api/analytics/announcement?announcement_id=ID&action=ACTION
         Recorded with its raw query (escapes such as %20 are kept as sent),
         answered with {"ok": true}.

Usage:

    /usr/bin/python3 tools/announcement_service.py [PORT] [--reply FILE]
                     [--lifetime SECONDS] [--exit-on-stdin-eof]

    PORT                 port to listen on; 0 (the default) picks a free one.
    --reply FILE         file whose text is the announcement list reply.
    --lifetime SECONDS   stop by itself after this long (default 3600).
    --exit-on-stdin-eof  also stop when standard input is closed.

The first line on standard output is "listening 127.0.0.1:PORT", printed once
the socket accepts connections.

To develop against it, build the plug-in with
-DTAVLO_WEB_ORIGIN=http://127.0.0.1:PORT (plain http is accepted for loopback
addresses only).

Control endpoints, used by the tests to script the service:

    POST /_control   JSON object; every key is optional:
        "body"             text of the list reply (replaces the --reply file)
        "list_delay"       seconds to wait before answering the list request
        "list_mode"        how to answer the list request, see below
        "list_script"      array of {"body", "delay", "mode"} objects; each
                           list request takes the next one, missing keys fall
                           back to the settings above
        "analytics_delay"  seconds to wait before answering an analytics request
        "analytics_mode"   how to answer an analytics request
        "clear_log"        true empties the request log
      Modes: "ok" (200 with the body), "fail500" (500 with a text body),
      "close" (the connection is closed without any reply), "hang" (the
      connection is held open without a reply until the service stops).
    GET  /_log       {"requests": [{"method", "path", "query", "time"}, ...]}:
                     every request to the two /api paths, in order of arrival,
                     recorded when it arrives (before any delay).
    POST /_shutdown  stops the service.

Python 3 standard library only.
"""

import argparse
import json
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
from urllib.parse import urlsplit

LIST_PATH = "/api/announcements"
ANALYTICS_PATH = "/api/analytics/announcement"
MODES = ("ok", "fail500", "close", "hang")
EMPTY_LIST = '{"announcements": []}'


class ServiceState:
    """Settings and request log, shared by all request threads."""

    def __init__(self, reply_file):
        self.lock = threading.Lock()
        self.stopping = threading.Event()
        self.reply_file = reply_file
        self.body = None
        self.list_delay = 0.0
        self.list_mode = "ok"
        self.list_script = []
        self.analytics_delay = 0.0
        self.analytics_mode = "ok"
        self.log = []

    def record(self, method, path, query):
        with self.lock:
            self.log.append({"method": method, "path": path, "query": query,
                             "time": time.time()})

    def next_list_reply(self):
        with self.lock:
            step = self.list_script.pop(0) if self.list_script else {}
            body = step.get("body", self.body)
            delay = float(step.get("delay", self.list_delay))
            mode = step.get("mode", self.list_mode)
        if body is None:
            body = self.read_reply_file()
        return body, delay, mode

    def read_reply_file(self):
        if self.reply_file is None:
            return EMPTY_LIST
        try:
            with open(self.reply_file, encoding="utf-8") as f:
                return f.read()
        except OSError:
            return EMPTY_LIST

    def apply_control(self, settings):
        if not isinstance(settings, dict):
            raise ValueError("control body must be a JSON object")
        for key in ("list_mode", "analytics_mode"):
            if key in settings and settings[key] not in MODES:
                raise ValueError("unknown mode: %r" % (settings[key],))
        script = settings.get("list_script", [])
        if not isinstance(script, list) or not all(isinstance(s, dict) for s in script):
            raise ValueError("list_script must be an array of objects")
        if any(s.get("mode", "ok") not in MODES for s in script):
            raise ValueError("unknown mode in list_script")
        with self.lock:
            if "body" in settings:
                self.body = settings["body"]
            if "list_delay" in settings:
                self.list_delay = float(settings["list_delay"])
            if "list_mode" in settings:
                self.list_mode = settings["list_mode"]
            if "list_script" in settings:
                self.list_script = list(script)
            if "analytics_delay" in settings:
                self.analytics_delay = float(settings["analytics_delay"])
            if "analytics_mode" in settings:
                self.analytics_mode = settings["analytics_mode"]
            if settings.get("clear_log"):
                self.log = []

    def log_json(self):
        with self.lock:
            return json.dumps({"requests": self.log})


class Handler(BaseHTTPRequestHandler):
    server_version = "AnnouncementService/1"

    def log_message(self, format, *args):  # keep the test output clean
        pass

    @property
    def state(self):
        return self.server.state

    def do_GET(self):
        url = urlsplit(self.path)
        if url.path == LIST_PATH:
            self.state.record("GET", url.path, url.query)
            body, delay, mode = self.state.next_list_reply()
            self.answer(mode, delay, body)
        elif url.path == "/_log":
            self.send_text(200, self.state.log_json(), "application/json")
        else:
            self.send_text(404, "not found")

    def do_POST(self):
        url = urlsplit(self.path)
        body = self.read_body()
        if url.path == ANALYTICS_PATH:
            self.state.record("POST", url.path, url.query)
            with self.state.lock:
                delay, mode = self.state.analytics_delay, self.state.analytics_mode
            self.answer(mode, delay, '{"ok": true}')
        elif url.path == "/_control":
            try:
                self.state.apply_control(json.loads(body or "{}"))
            except (ValueError, TypeError) as error:
                self.send_text(400, str(error))
                return
            self.send_text(200, '{"ok": true}', "application/json")
        elif url.path == "/_shutdown":
            self.send_text(200, '{"ok": true}', "application/json")
            self.server.stop()
        else:
            self.send_text(404, "not found")

    def read_body(self):
        length = int(self.headers.get("Content-Length") or 0)
        return self.rfile.read(length).decode("utf-8", "replace") if length > 0 else ""

    def answer(self, mode, delay, body):
        if delay > 0 and self.state.stopping.wait(delay):
            return
        if mode == "hang":
            self.state.stopping.wait()
            return
        if mode == "close":
            self.close_connection = True
            return
        if mode == "fail500":
            self.send_text(500, "internal error")
            return
        self.send_text(200, body, "application/json")

    def send_text(self, status, text, content_type="text/plain"):
        data = text.encode("utf-8")
        try:
            self.send_response(status)
            self.send_header("Content-Type", content_type + "; charset=utf-8")
            self.send_header("Content-Length", str(len(data)))
            self.send_header("Connection", "close")
            self.end_headers()
            self.wfile.write(data)
        except OSError:
            pass  # the client went away while we waited; nothing to tell it


class Service(ThreadingHTTPServer):
    daemon_threads = True
    allow_reuse_address = True

    def __init__(self, port, state):
        super().__init__(("127.0.0.1", port), Handler)
        self.state = state

    def stop(self):
        # shutdown() waits for serve_forever() to return, so it must not run
        # on a request thread.
        self.state.stopping.set()
        threading.Thread(target=self.shutdown, daemon=True).start()

    def handle_error(self, request, client_address):
        pass  # a client closing its connection early is not an error here


def main(argv):
    parser = argparse.ArgumentParser(description="Local announcement service.")
    parser.add_argument("port", nargs="?", type=int, default=0)
    parser.add_argument("--reply", metavar="FILE")
    parser.add_argument("--lifetime", type=float, default=3600.0, metavar="SECONDS")
    parser.add_argument("--exit-on-stdin-eof", action="store_true")
    args = parser.parse_args(argv)

    state = ServiceState(args.reply)
    service = Service(args.port, state)
    print("listening 127.0.0.1:%d" % service.server_address[1], flush=True)

    timer = threading.Timer(args.lifetime, service.stop)
    timer.daemon = True
    timer.start()

    if args.exit_on_stdin_eof:
        def watch_stdin():
            while sys.stdin.buffer.read(4096):
                pass
            service.stop()
        threading.Thread(target=watch_stdin, daemon=True).start()

    try:
        service.serve_forever(poll_interval=0.1)
    except KeyboardInterrupt:
        pass
    state.stopping.set()
    service.server_close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
