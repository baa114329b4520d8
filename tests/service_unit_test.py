#!/usr/bin/python3
"""The announcement service's systemd unit, run by a real systemd.

    service_unit_test.py PREFIX

PREFIX is an install made by `check_packaging.py install` (the unit there starts
PREFIX/bin/tavlo-announce). The test starts a private systemd as the first process of new
process and mount namespaces, with a target of its own that starts nothing, and tmpfs over
/run and /var/lib so that nothing of it reaches the machine's own. It then loads the unit
as installed (with a drop-in that only sends its output to a file) and the operator's settings
in /etc/tavlo-announce/environment (admin token, port), and checks:

  - while the settings file is readable by others the service does not start;
  - once it is root's alone, the service starts as a user of its own, without capabilities, with no-new-privileges
    and a system call filter, and keeps its SQLite file in /var/lib/tavlo-announce;
  - the list, the analytics and the admin page answer (the page with the token from the
    settings, 401 without it), and root's `tavlo-announce add` and `stats` work on the
    service's file while it runs, leaving it writable by the service;
  - killed with SIGKILL it is restarted, and nothing counted is lost;
  - systemctl stop stops it cleanly.

Needs root, unshare(1) and systemd. Not run as root it exits 77 (skipped); as root, where the
private systemd cannot start it is skipped too, except under CI=true, where it fails.
Exits 1 on any fault.
"""
import json
import os
import shutil
import socket
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

TOKEN = "unit-test-token-5d0b8e1f3a"
SYSTEMD = "/lib/systemd/systemd"
UNIT = "tavlo-announce.service"
DB = "/var/lib/tavlo-announce/announce.db"

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
        print("FAIL:", message)
    return condition


def unavailable(reason, required_in_ci=True):
    if required_in_ci and os.environ.get("CI") == "true":
        print("cannot run systemd here (%s), and CI must run this test" % reason)
        sys.exit(1)
    print("skipped: %s" % reason)
    sys.exit(77)


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


BOOT = r"""
set -e
# Nothing in here may touch the machine: the root is read only in this mount namespace, the
# folders systemd and the service write to are fresh tmpfs, the machine's own enabled units
# are hidden, and the targets that would start its boot-time services are masked.
mount -o remount,bind,ro /
for folder in /run /tmp /var/tmp /var/lib /var/log; do
    mount -t tmpfs tmpfs "$folder"
done
# A writable copy of /etc for the operator's settings, without the machine's enabled units.
mkdir /run/etc && cp -a /etc/. /run/etc/ && mount --bind /run/etc /etc
mount -t tmpfs tmpfs /etc/systemd/system
mkdir -p /run/systemd/system/{unit}.d /run/unit-test /etc/tavlo-announce
for target in sysinit basic sockets timers paths network network-online multi-user; do
    ln -s /dev/null "/run/systemd/system/$target.target"
done
cp "$1/lib/systemd/system/{unit}" /run/systemd/system/
# The settings as an operator writes them, first readable by all (the unit must refuse them).
printf '%s\n' "TAVLO_ANNOUNCE_ADMIN_TOKEN=$2" "TAVLO_ANNOUNCE_OPTIONS=--port $3" > /etc/tavlo-announce/environment
chmod 644 /etc/tavlo-announce/environment
printf '%s\n' '[Unit]' 'DefaultDependencies=no' '[Service]' 'StandardOutput=append:/run/unit-test/service.log' \
    'StandardError=inherit' > /run/systemd/system/{unit}.d/test.conf
printf '%s\n' '[Unit]' 'Description=nothing but the manager' 'DefaultDependencies=no' \
    > /run/systemd/system/unit-test.target
exec env container=unit-test {systemd} --system --unit=unit-test.target --log-target=console --log-level=warning
""".replace("{unit}", UNIT).replace("{systemd}", SYSTEMD)


class PrivateSystemd:
    """A systemd as the first process of its own pid and mount namespaces."""

    def __init__(self, prefix, port, log):
        self.process = subprocess.Popen(
            ["unshare", "--pid", "--fork", "--mount", "--uts", "--ipc", "--mount-proc", "--propagation", "private",
             "bash", "-c", BOOT, "boot", prefix, TOKEN, str(port)], stdout=log, stderr=subprocess.STDOUT)
        self.pid = None
        for _ in range(100):
            time.sleep(0.1)
            found = subprocess.run(["pgrep", "-P", str(self.process.pid)], capture_output=True,
                                   text=True).stdout.split()
            if found and self.run(["systemctl", "is-system-running"], pid=found[0]).stdout.strip() == "running":
                self.pid = found[0]
                return
            if self.process.poll() is not None:
                return

    def run(self, command, pid=None):
        return subprocess.run(["nsenter", "-t", pid or self.pid, "-m", "-p"] + command, capture_output=True, text=True)

    def systemctl(self, *words):
        return self.run(["systemctl", "--no-pager"] + list(words))

    def show(self, prop):
        return self.systemctl("show", "-p", prop, "--value", UNIT).stdout.strip()

    def close(self):
        if self.process.poll() is None:
            # SIGKILL to a namespace's first process ends every process in the namespace.
            if self.pid:
                os.kill(int(self.pid), 9)
            self.process.kill()
        self.process.wait()


def request(port, method, path, token=None):
    req = urllib.request.Request("http://127.0.0.1:%d%s" % (port, path), method=method,
                                 data=b"" if method == "POST" else None)
    if token:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req, timeout=10) as reply:
            return reply.status, reply.read()
    except urllib.error.HTTPError as error:
        return error.code, error.read()
    except OSError as error:
        return None, str(error).encode()


def wait_active(manager, port, old_pid=None, seconds=15):
    deadline = time.time() + seconds
    while time.time() < deadline:
        pid = manager.show("MainPID")
        if manager.show("ActiveState") == "active" and pid not in ("0", old_pid):
            if request(port, "GET", "/healthz")[0] == 200:
                return pid
        time.sleep(0.2)
    return None


def main():
    if len(sys.argv) != 2:
        print(__doc__)
        return 2
    prefix = os.path.abspath(sys.argv[1])
    service = os.path.join(prefix, "bin", "tavlo-announce")
    if not os.path.isfile(os.path.join(prefix, "lib/systemd/system", UNIT)) or not os.access(service, os.X_OK):
        print("no installed unit and service below %s" % prefix)
        return 2
    if os.geteuid() != 0:
        unavailable("not root", required_in_ci=False)
    if not shutil.which("unshare") or not shutil.which("nsenter") or not os.access(SYSTEMD, os.X_OK):
        unavailable("no unshare, nsenter or systemd")

    port = free_port()
    with tempfile.TemporaryFile() as log:
        manager = PrivateSystemd(prefix, port, log)
        try:
            if manager.pid is None:
                log.seek(0)
                unavailable("a private systemd did not come up: " + log.read().decode(errors="replace")[-1500:])
            run_checks(manager, port, service)
        finally:
            manager.close()
    if failures:
        print("%d failures" % len(failures))
        return 1
    print("the unit runs, serves, restarts and stops as it should")
    return 0


def run_checks(manager, port, service):
    # Settings that others can read: refused before the service runs.
    manager.systemctl("start", "--no-block", UNIT)
    time.sleep(1)
    log = manager.run(["cat", "/run/unit-test/service.log"]).stdout
    check(manager.show("SubState") != "running" and "must belong to root" in log,
          "the unit started with a settings file anyone can read: %s, %s" % (manager.show("SubState"), log))
    manager.systemctl("stop", UNIT)
    manager.systemctl("reset-failed", UNIT)
    manager.run(["chmod", "600", "/etc/tavlo-announce/environment"])

    started = manager.systemctl("start", UNIT)
    pid = wait_active(manager, port)
    if not check(pid, "the service did not become active: %s\n%s\n%s" % (
            started.stderr, manager.systemctl("status", UNIT).stdout,
            manager.run(["cat", "/run/unit-test/service.log"]).stdout)):
        return

    # The sandbox as the kernel reports it for the service's process.
    status = {}
    for line in manager.run(["cat", "/proc/%s/status" % pid]).stdout.splitlines():
        key, _, value = line.partition(":")
        status[key] = value.strip()
    check(status.get("Uid", "0").split()[0] != "0", "the service runs as root: %s" % status.get("Uid"))
    check(status.get("NoNewPrivs") == "1", "no-new-privileges is off")
    check(status.get("CapEff", "").strip("0") == "" and status.get("CapBnd", "").strip("0") == "",
          "the service keeps capabilities: %s / %s" % (status.get("CapEff"), status.get("CapBnd")))
    check(status.get("Seccomp") == "2", "no system call filter (Seccomp %s)" % status.get("Seccomp"))
    owner = manager.run(["stat", "-L", "-c", "%u", DB]).stdout.strip()
    check(owner not in ("", "0"), "the database %s is not the service's (owner %r)" % (DB, owner))

    # Root adds an announcement on the running service's file, the way the manual page says.
    added = manager.run([service, "add", "--db", DB, "--id", "unit-news", "--title", "Unit", "--message", "From root",
                         "--link-text", "More", "--link-url", "https://tavlo.example/unit", "--plugin", "tavlo"])
    check(added.returncode == 0, "add as root failed: %s" % added.stderr)
    status, body = request(port, "GET", "/api/announcements?plugin=tavlo")
    ids = [a.get("id") for a in json.loads(body or b"{}").get("announcements", [])] if status == 200 else []
    check(ids == ["unit-news"], "the list: %s %s" % (status, body[:200]))
    for _ in range(3):
        check(request(port, "POST", "/api/analytics/announcement?announcement_id=unit-news&action=shown")[0] == 200,
              "an analytics report was refused")
    check(request(port, "GET", "/admin", TOKEN)[0] == 200, "the admin page refuses the token from the settings")
    check(request(port, "GET", "/admin")[0] == 401, "the admin page answers without a token")
    files = manager.run(["sh", "-c", "stat -L -c '%n %u' /var/lib/private/tavlo-announce/*"]).stdout.split("\n")
    check(all(not f.endswith(" 0") for f in files if f), "root left files the service cannot write: %s" % files)

    # Killed outright, it comes back by itself, and the counts stay.
    manager.run(["kill", "-9", pid])
    restarted = wait_active(manager, port, old_pid=pid)
    check(restarted, "not restarted after SIGKILL")
    check(request(port, "POST", "/api/analytics/announcement?announcement_id=unit-news&action=shown")[0] == 200,
          "an analytics report after the restart was refused")
    stats = manager.run([service, "stats", "--db", DB, "--json"])
    rows = json.loads(stats.stdout or "[]") if stats.returncode == 0 else []
    check([r.get("shown") for r in rows] == [4], "stats after the restart: %s %s" % (stats.stdout, stats.stderr))

    manager.systemctl("stop", UNIT)
    check(manager.show("ActiveState") == "inactive" and manager.show("Result") == "success",
          "stop: %s, %s" % (manager.show("ActiveState"), manager.show("Result")))


if __name__ == "__main__":
    sys.exit(main())
