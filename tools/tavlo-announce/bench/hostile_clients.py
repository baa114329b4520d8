#!/usr/bin/env python3
"""Hostile clients for tavlo-announce's attack benchmark (bench/attack.sh), loopback only.

  hostile_clients.py hold PORT PID --idle N --tricklers N --seconds S [--every 2]
      keeps N idle connections (they sent nothing) and N tricklers (a request head, one byte
      every --every seconds) open for S seconds; a connection the service closes is opened
      again. Prints the service's CPU use over the time, and how long the tricklers lived
      from their first byte.
  hostile_clients.py probe PORT --rate R --seconds S
      a plug-in's list request R times a second, each on a new connection, as the plug-ins
      send it: the latencies, and the requests that failed or took over 10 s.
  hostile_clients.py halfsent PORT --count N [--seconds S]
      N connections that send half a request and then nothing; how long until each is closed.
  hostile_clients.py stream PORT PID --kind body|flood --mib N
      one request that goes on for N MiB: a POST body without a length, or a flood of
      100-byte header fields; prints what the service answered and how much its memory grew.

Every loop is bounded by a count and a time; nothing leaves 127.0.0.1.
"""

import argparse
import heapq
import os
import random
import resource
import selectors
import socket
import statistics
import sys
import time

HOST = "127.0.0.1"
HEAD = b"GET /api/announcements?plugin=tavlo HTTP/1.1\r\nHost: bench\r\nX-Trickle: " + b"t" * 1000


def cpu_seconds(pid):
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def memory_mib(pid, key="VmRSS"):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1]) / 1024
    return float("nan")


def raise_fd_limit():
    soft, hard = resource.getrlimit(resource.RLIMIT_NOFILE)
    resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    return hard


def received(s):
    """What has arrived on a readable socket; empty once the service closed it."""
    try:
        return s.recv(65536)
    except OSError:
        return b""


def connect(port):
    s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    s.settimeout(5)
    s.connect((HOST, port))
    s.setblocking(False)
    return s


def fmt(values):
    if not values:
        return "none"
    values = sorted(values)
    return "median %.1f s, min %.1f s, max %.1f s (%d)" % (statistics.median(values), values[0], values[-1], len(values))


def hold(args):
    limit = raise_fd_limit()
    if args.idle + args.tricklers + 64 > limit:
        sys.exit(f"hold: {args.idle + args.tricklers} connections need a higher fd limit than {limit}")

    selector = selectors.DefaultSelector()
    conns = {}  # fd -> [socket, kind, opened, bytes sent]
    due = []  # (time, fd) for tricklers
    lifetimes, told_408, reopened = [], 0, {"idle": 0, "trickler": 0}

    def open_one(kind):
        s = connect(args.port)
        now = time.monotonic()
        conns[s.fileno()] = [s, kind, None, 0]  # a trickler's life counts from its first byte
        selector.register(s, selectors.EVENT_READ)
        if kind == "trickler":
            heapq.heappush(due, (now + random.uniform(0, args.every), s.fileno(), id(s)))

    started = time.monotonic()
    for _ in range(args.idle):
        open_one("idle")
    for _ in range(args.tricklers):
        open_one("trickler")
    print(f"ready: {len(conns)} connections open after {time.monotonic() - started:.1f} s", flush=True)

    cpu0, t0 = cpu_seconds(args.pid), time.monotonic()
    end = t0 + args.seconds
    least_open = len(conns)

    while time.monotonic() < end:
        for key, _ in selector.select(timeout=0.05):
            s = key.fileobj
            data = received(s)
            if data:
                if data.startswith(b"HTTP/1.1 408"):
                    told_408 += 1
                continue
            _, kind, opened, _ = conns.pop(s.fileno())
            selector.unregister(s)
            s.close()
            if kind == "trickler" and opened is not None:
                lifetimes.append(time.monotonic() - opened)
            reopened[kind] += 1
            least_open = min(least_open, len(conns))
            open_one(kind)

        now = time.monotonic()
        while due and due[0][0] <= now:
            _, fd, ident = heapq.heappop(due)
            conn = conns.get(fd)
            if conn is None or id(conn[0]) != ident:
                continue  # closed and replaced meanwhile
            try:
                conn[0].send(HEAD[conn[3] % len(HEAD):][:1])
                conn[3] += 1
                if conn[2] is None:
                    conn[2] = now
            except OSError:
                pass
            heapq.heappush(due, (now + args.every, fd, ident))

    cpu = (cpu_seconds(args.pid) - cpu0) / (time.monotonic() - t0) * 100
    print(f"service CPU: {cpu:.1f} % of a core over {args.seconds:.0f} s")
    print(f"connections open: at least {least_open} of {args.idle + args.tricklers}")
    print(f"idle connections closed by the service: {reopened['idle']}")
    print(f"tricklers closed by the service: {reopened['trickler']}, {told_408} with a 408; lifetimes {fmt(lifetimes)}")
    for conn in conns.values():
        conn[0].close()


def percentile(values, fraction):
    values = sorted(values)
    return values[min(len(values) - 1, int(fraction * len(values)))]


def probe(args):
    request = b"GET /api/announcements?plugin=tavlo HTTP/1.1\r\nHost: bench\r\nConnection: close\r\n\r\n"
    latencies, failed = [], 0
    started = time.monotonic()
    for i in range(int(args.rate * args.seconds)):
        time.sleep(max(0.0, started + i / args.rate - time.monotonic()))
        t = time.monotonic()
        try:
            with socket.create_connection((HOST, args.port), timeout=10) as s:
                s.sendall(request)
                reply = b""
                while True:
                    data = s.recv(65536)
                    if not data:
                        break
                    reply += data
            if reply.startswith(b"HTTP/1.1 200"):
                latencies.append((time.monotonic() - t) * 1000)
            else:
                failed += 1
        except OSError:
            failed += 1
    total = len(latencies) + failed
    if latencies:
        print(f"probe GETs, {args.rate:g}/s on new connections: {len(latencies)} of {total} answered 200; "
              f"p50 {percentile(latencies, 0.5):.1f} ms, p99 {percentile(latencies, 0.99):.1f} ms, "
              f"max {max(latencies):.1f} ms")
    else:
        print(f"probe GETs, {args.rate:g}/s on new connections: 0 of {total} answered 200")


def halfsent(args):
    raise_fd_limit()
    halves = [b"GET /api/announcements?plugin=tav", b"GET /api/announcements?plugin=tavlo HTTP/1.1\r\nHost: b",
              b"POST /api/analytics/announcement?announcement_id=bench&action=shown HTTP/1.1\r\nHost: b\r\n"
              b"Content-Length: 10\r\n\r\nabc"]
    selector = selectors.DefaultSelector()
    opened = {}
    for i in range(args.count):
        s = connect(args.port)
        s.send(halves[i % len(halves)])
        opened[s] = time.monotonic()
        selector.register(s, selectors.EVENT_READ)
    lifetimes, end = [], time.monotonic() + args.seconds
    while opened and time.monotonic() < end:
        for key, _ in selector.select(timeout=0.1):
            s = key.fileobj
            if not received(s):
                lifetimes.append(time.monotonic() - opened.pop(s))
                selector.unregister(s)
                s.close()
    print(f"half-sent requests closed by the service: {len(lifetimes)} of {args.count}; lifetimes {fmt(lifetimes)}")
    for s in opened:
        s.close()


def stream(args):
    if args.kind == "body":
        head = b"POST /api/announcements?plugin=tavlo HTTP/1.1\r\nHost: bench\r\n\r\n"
        chunk = b"x" * 65536
    else:
        head = b"GET /api/announcements?plugin=tavlo HTTP/1.1\r\nHost: bench\r\n"
        chunk = (b"X-Flood: " + b"f" * 89 + b"\r\n") * 655
    total = args.mib << 20
    rss0 = memory_mib(args.pid)
    peak = rss0
    s = socket.create_connection((HOST, args.port))
    s.settimeout(30)
    sent, reply, started = 0, b"", time.monotonic()
    try:
        s.sendall(head)
        while sent < total and time.monotonic() - started < 300:
            s.sendall(chunk)
            sent += len(chunk)
            if sent % (4 << 20) < len(chunk):
                peak = max(peak, memory_mib(args.pid))
        if args.kind == "flood":
            s.sendall(b"\r\n")
    except OSError as error:
        outcome = f"the service closed the connection ({type(error).__name__})"
    else:
        outcome = "the service took all of it"
    try:
        reply = s.recv(200)
    except OSError:
        pass
    s.close()
    peak = max(peak, memory_mib(args.pid))
    status = reply.split(b"\r\n")[0].decode(errors="replace") or "no reply"
    print(f"{args.kind} of {args.mib} MiB: {outcome} after {sent >> 20} MiB; first reply: {status}; "
          f"service memory {rss0:.1f} MiB -> peak {peak:.1f} MiB (+{peak - rss0:.1f} MiB)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    sub = parser.add_subparsers(dest="command", required=True)
    p = sub.add_parser("hold")
    p.add_argument("port", type=int)
    p.add_argument("pid", type=int)
    p.add_argument("--idle", type=int, default=5000)
    p.add_argument("--tricklers", type=int, default=5000)
    p.add_argument("--seconds", type=float, default=30)
    p.add_argument("--every", type=float, default=2)
    p = sub.add_parser("probe")
    p.add_argument("port", type=int)
    p.add_argument("--rate", type=float, default=50)
    p.add_argument("--seconds", type=float, default=20)
    p = sub.add_parser("halfsent")
    p.add_argument("port", type=int)
    p.add_argument("--count", type=int, default=300)
    p.add_argument("--seconds", type=float, default=30)
    p = sub.add_parser("stream")
    p.add_argument("port", type=int)
    p.add_argument("pid", type=int)
    p.add_argument("--kind", choices=["body", "flood"], required=True)
    p.add_argument("--mib", type=int, default=1024)
    args = parser.parse_args()
    {"hold": hold, "probe": probe, "halfsent": halfsent, "stream": stream}[args.command](args)


if __name__ == "__main__":
    main()
