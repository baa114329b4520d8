#!/usr/bin/python3
"""The README's nginx example in front of tavlo-announce, with TLS, on loopback.

    nginx_proxy_test.py README.md PATH_TO_TAVLO_ANNOUNCE

Takes the first ```nginx block of the README as it stands, changes only what a test must
(the ports, to free ones on 127.0.0.1; the certificate, to a throwaway self-signed one made
with openssl; the service's address; log files, into the test's folder), starts Debian's nginx
with it and the service behind it, and sends the plug-in's and the operator's requests
through it over TLS:

  - the list, an analytics report (counted once, exactly), the admin page with and without
    the token, the health check;
  - a body over the proxy's limit, refused by nginx before the service sees it, and counted
    nowhere;
  - plain http, sent on to https;
  - HTTP/2 offered in the TLS handshake;
  - no client address in any log file, as the README promises.

Exits 1 on any fault, 2 on bad usage or when nginx or openssl is missing.
"""
import glob
import http.client
import json
import os
import re
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import time

TOKEN = "proxy-test-token-8c2e71d0b4"
REPORT = "/api/analytics/announcement?announcement_id=proxy-news&action=shown"
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def readme_site(readme):
    with open(readme) as f:
        blocks = re.findall(r"```nginx\n(.*?)```", f.read(), re.S)
    if not blocks:
        raise SystemExit("no ```nginx block in %s" % readme)
    return blocks[0]


def adapt(site, folder, https_port, http_port, service_port):
    """The README's site with the test's ports, certificate, upstream and log files."""
    cert, key = os.path.join(folder, "cert.pem"), os.path.join(folder, "key.pem")
    replaced = [
        (r"listen\s+\[::\]:\d+[^;]*;\n", ""),  # no IPv6 on every test machine
        (r"listen\s+443\b", "listen 127.0.0.1:%d" % https_port),
        (r"listen\s+80\b", "listen 127.0.0.1:%d" % http_port),
        (r"ssl_certificate\s+\S+;", "ssl_certificate %s;" % cert),
        (r"ssl_certificate_key\s+\S+;", "ssl_certificate_key %s;" % key),
        (r"http://127\.0\.0\.1:8080", "http://127.0.0.1:%d" % service_port),
        (r"(error_log|access_log)\s+/[^\s;]+", r"\1 %s/\1.log" % folder),
    ]
    for pattern, replacement in replaced:
        site, count = re.subn(pattern, replacement, site)
        if not count and pattern.startswith(("listen\\s+443", "ssl_cert", "http://")):
            raise SystemExit("the README's nginx block has no %s" % pattern)
    return site


def nginx_conf(folder, site_file):
    temp = "".join("%s_temp_path %s/%s;\n    " % (kind, folder, kind)
                   for kind in ("client_body", "proxy", "fastcgi", "uwsgi", "scgi"))
    return """daemon off;
worker_processes 1;
pid %(folder)s/nginx.pid;
error_log %(folder)s/nginx-error.log warn;
events { worker_connections 64; }
http {
    %(temp)saccess_log off;
    include %(site)s;
}
""" % {"folder": folder, "temp": temp, "site": site_file}


def make_certificate(folder):
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
                    "-days", "1", "-subj", "/CN=announce.tavlo.example",
                    "-addext", "subjectAltName=DNS:announce.tavlo.example,IP:127.0.0.1",
                    "-keyout", os.path.join(folder, "key.pem"), "-out", os.path.join(folder, "cert.pem")],
                   check=True, capture_output=True)


def wait_for_port(port, process, seconds=10):
    deadline = time.time() + seconds
    while time.time() < deadline:
        if process.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", port), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def https(port, context, method, path, body=None, token=None):
    connection = http.client.HTTPSConnection("127.0.0.1", port, context=context, timeout=10)
    headers = {"Authorization": "Bearer " + token} if token else {}
    if method == "POST":
        headers["Content-Length"] = str(len(body or b""))
    try:
        connection.request(method, path, body=body, headers=headers)
        reply = connection.getresponse()
        return reply.status, reply.read(), dict(reply.getheaders())
    except OSError as error:
        return None, str(error).encode(), {}
    finally:
        connection.close()


def shown_count(service, db, announcement):
    stats = subprocess.run([service, "stats", "--db", db, "--json"], capture_output=True, text=True)
    rows = json.loads(stats.stdout) if stats.returncode == 0 else []
    return {r["id"]: r["shown"] for r in rows}.get(announcement)


def main():
    if len(sys.argv) != 3:
        print(__doc__)
        return 2
    readme, service = sys.argv[1:]
    nginx = shutil.which("nginx") or ("/usr/sbin/nginx" if os.access("/usr/sbin/nginx", os.X_OK) else None)
    if not nginx or not shutil.which("openssl"):
        print("needs Debian's nginx and openssl (scripts/setup.sh installs them)")
        return 2

    folder = tempfile.mkdtemp(prefix="tavlo-nginx-")
    os.chmod(folder, 0o755)  # nginx's workers run as another user
    processes = []
    try:
        https_port, http_port = free_port(), free_port()
        db = os.path.join(folder, "announce.db")
        added = subprocess.run([service, "add", "--db", db, "--id", "proxy-news", "--title", "Through the proxy",
                                "--message", "Hello", "--link-text", "More", "--link-url",
                                "https://tavlo.example/proxy", "--plugin", "tavlo"], capture_output=True, text=True)
        if not check(added.returncode == 0, "add: %s" % added.stderr):
            return 1
        server = subprocess.Popen([service, "serve", "--db", db, "--port", "0"], stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, text=True,
                                  env=dict(os.environ, TAVLO_ANNOUNCE_ADMIN_TOKEN=TOKEN))
        processes.append(server)
        listening = re.match(r"listening 127\.0\.0\.1:(\d+)", server.stdout.readline())
        if not check(listening, "the service did not start"):
            return 1
        service_port = int(listening.group(1))

        make_certificate(folder)
        site_file = os.path.join(folder, "site.conf")
        with open(site_file, "w") as f:
            f.write(adapt(readme_site(readme), folder, https_port, http_port, service_port))
        conf = os.path.join(folder, "nginx.conf")
        with open(conf, "w") as f:
            f.write(nginx_conf(folder, site_file))
        tested = subprocess.run([nginx, "-t", "-p", folder, "-e", os.path.join(folder, "nginx-error.log"), "-c", conf],
                                capture_output=True, text=True)
        if not check(tested.returncode == 0, "nginx -t refuses the README's site:\n" + tested.stderr):
            return 1
        proxy = subprocess.Popen([nginx, "-p", folder, "-e", os.path.join(folder, "nginx-error.log"), "-c", conf],
                                 stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        processes.append(proxy)
        if not check(wait_for_port(https_port, proxy), "nginx did not start"):
            return 1

        context = ssl.create_default_context(cafile=os.path.join(folder, "cert.pem"))
        run_checks(context, https_port, http_port, service, db)

        # The promise of the README: nothing in the logs names a client.
        for log in glob.glob(os.path.join(folder, "*.log")):
            with open(log, errors="replace") as f:
                text = f.read()
            check("127.0.0.1" not in text, "%s names the client:\n%s" % (os.path.basename(log), text[-1500:]))
    finally:
        for process in reversed(processes):
            process.terminate()
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        shutil.rmtree(folder, ignore_errors=True)

    if failures:
        print("%d failures" % len(failures))
        return 1
    print("the README's nginx site serves the plug-in and the operator over TLS")
    return 0


def run_checks(context, port, http_port, service, db):
    status, body, _ = https(port, context, "GET", "/api/announcements?plugin=tavlo")
    ids = [a.get("id") for a in json.loads(body).get("announcements", [])] if status == 200 else []
    check(ids == ["proxy-news"], "the list through the proxy: %s %s" % (status, body[:200]))

    status, body, _ = https(port, context, "POST", REPORT)
    check(status == 200, "an analytics report through the proxy: %s %s" % (status, body[:200]))
    check(shown_count(service, db, "proxy-news") == 1, "the report was not counted exactly once")

    status, body, _ = https(port, context, "GET", "/admin", token=TOKEN)
    check(status == 200 and b"proxy-news" in body, "the admin page with the token: %s" % status)
    status, _, headers = https(port, context, "GET", "/admin")
    check(status == 401 and "WWW-Authenticate" in headers, "the admin page without the token: %s" % status)
    status, _, _ = https(port, context, "GET", "/healthz")
    check(status == 200, "the health check through the proxy: %s" % status)

    # Over the proxy's body limit: refused there, never counted.
    status, body, _ = https(port, context, "POST", REPORT, body=b"x" * 2048)
    check(status == 413 and b"nginx" in body, "a 2 KiB body through the proxy: %s %s" % (status, body[:100]))
    check(shown_count(service, db, "proxy-news") == 1, "a refused report was counted")

    # Plain http only points to https.
    connection = http.client.HTTPConnection("127.0.0.1", http_port, timeout=10)
    try:
        connection.request("GET", "/api/announcements?plugin=tavlo")
        reply = connection.getresponse()
        check(reply.status == 301 and reply.getheader("Location", "").startswith("https://"),
              "plain http: %s %s" % (reply.status, reply.getheader("Location")))
    except OSError as error:
        check(False, "plain http: %s" % error)
    finally:
        connection.close()

    # HTTP/2 is offered to clients that can speak it.
    context.set_alpn_protocols(["h2", "http/1.1"])
    with socket.create_connection(("127.0.0.1", port), timeout=10) as raw:
        with context.wrap_socket(raw, server_hostname="announce.tavlo.example") as tls:
            check(tls.selected_alpn_protocol() == "h2", "ALPN chose %s, not h2" % tls.selected_alpn_protocol())
            check(tls.version() in ("TLSv1.2", "TLSv1.3"), "TLS version %s" % tls.version())


if __name__ == "__main__":
    sys.exit(main())
