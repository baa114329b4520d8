#!/usr/bin/env python3
"""Checks TAVLO's installation and Debian packages against the built files.

  check_packaging.py install BUILD_DIR CONFIG PREFIX VST3_BUNDLE LV2_BUNDLE STANDALONE PRESETS DEST [SERVICE]
      Installs with `cmake --install BUILD_DIR --prefix PREFIX` (PREFIX is emptied first) and
      checks that PREFIX holds exactly the two bundles in lib/vst3 and lib/lv2, file for file
      as built, the Standalone in bin with its manual page, desktop entry, icons and Debian
      documents, every .vstpreset file of the folder PRESETS in DEST (a folder relative to the
      prefix), and, given SERVICE (the built announcement service), the service in bin with
      its unit (naming the installed program), manual page and documents.

  check_packaging.py deb BUILD_DIR CONFIG OUT_DIR VST3_BUNDLE LV2_BUNDLE STANDALONE PRESETS DEST [SERVICE]
      Builds the packages with `cpack -G DEB` into OUT_DIR (emptied first) and checks each:
      tavlo holds exactly the plug-in's files (the presets included) below /usr, tavlo-announce exactly the
      service's; every binary is stripped; Depends names the package of every library the
      binaries link (and, for tavlo, the X11 libraries the window opens at run time); neither
      package has maintainer scripts or files in /etc, so installing starts nothing.

  check_packaging.py lintian OUT_DIR
      Runs lintian on every .deb in OUT_DIR (made by `deb`) and fails on any warning or error.

  check_packaging.py metadata PREFIX [SERVICE]
      On an install made by `install`: desktop-file-validate on the desktop entry, man's own
      warnings on every manual page, and, given SERVICE, `systemd-analyze verify` and the
      offline `systemd-analyze security` score of the unit, and the service's manual page
      naming every option its usage text names.

Prints what differs and exits 1 on any fault; 2 on bad usage.
"""
import filecmp
import glob
import gzip
import io
import os
import re
import shutil
import struct
import subprocess
import sys
import tarfile

# Opened with dlopen by the framework's X11 layer, so dpkg-shlibdeps cannot see them.
X11_PACKAGES = ["libx11-6", "libxext6", "libxcursor1", "libxinerama1", "libxrandr2", "libxrender1"]
ICON_SIZES = (16, 24, 32, 48, 64, 128, 256)
UNIT = "lib/systemd/system/tavlo-announce.service"
# systemd-analyze security rates exposure from 0 (locked down) to 10; the unit scores 1.2.
# Anything over 2 means a protection was lost.
MAX_EXPOSURE = 2.0


def bundle_files(bundle):
    """Paths of the files in a bundle, relative to the folder that holds it."""
    parent = os.path.dirname(os.path.abspath(bundle))
    found = []
    for root, _, files in os.walk(bundle):
        for name in files:
            found.append(os.path.relpath(os.path.join(root, name), parent))
    return sorted(found)


def plugin_layout(vst3, lv2, standalone, presets, destination):
    """{installed path relative to the prefix: built file, or None for a generated one}"""
    layout = {}
    for bundle, folder in ((vst3, "lib/vst3"), (lv2, "lib/lv2")):
        parent = os.path.dirname(os.path.abspath(bundle))
        files = bundle_files(bundle)
        if not files:
            raise SystemExit("no files in %s (is it built?)" % bundle)
        for f in files:
            layout[folder + "/" + f] = os.path.join(parent, f)
    layout["bin/" + os.path.basename(standalone)] = standalone
    layout["share/man/man1/TAVLO.1.gz"] = None
    layout["share/applications/tavlo.desktop"] = None
    for size in ICON_SIZES:
        layout["share/icons/hicolor/%dx%d/apps/tavlo.png" % (size, size)] = None
    layout["share/doc/tavlo/copyright"] = None
    layout["share/doc/tavlo/changelog.gz"] = None
    files = sorted(glob.glob(os.path.join(presets, "*.vstpreset")))
    if not files:
        raise SystemExit("no .vstpreset files in %s (are they built?)" % presets)
    for f in files:
        layout[destination + "/" + os.path.basename(f)] = f
    return layout


def service_layout(service):
    return {
        "bin/tavlo-announce": service,
        UNIT: None,
        "share/man/man1/tavlo-announce.1.gz": None,
        "share/doc/tavlo-announce/copyright": None,
        "share/doc/tavlo-announce/changelog.gz": None,
    }


def run(command):
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        print("$ " + " ".join(command))
        print(result.stdout + result.stderr)
        raise SystemExit(1)
    return result.stdout


def fresh(folder):
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    if head[:8] != b"\x89PNG\r\n\x1a\n" or head[12:16] != b"IHDR":
        return None
    return struct.unpack(">II", head[16:24])


def exec_start(unit_text):
    found = re.findall(r"^ExecStart=(\S+)", unit_text, re.M)
    return found[0] if len(found) == 1 else None


def check_generated(root, layout, bin_dir):
    """Faults in the generated files of an installed tree: icons of the right size, gzip
    files that open, the unit starting the program installed beside it."""
    failures = []
    for relative in sorted(p for p, built in layout.items() if built is None):
        path = os.path.join(root, relative)
        if not os.path.isfile(path):
            continue
        if relative.endswith(".png"):
            size = int(relative.split("/")[3].split("x")[0])
            if png_size(path) != (size, size):
                failures.append("%s is %s, not %dx%d" % (relative, png_size(path), size, size))
        elif relative.endswith(".gz"):
            try:
                with gzip.open(path) as f:
                    f.read()
            except OSError as error:
                failures.append("%s: %s" % (relative, error))
        elif relative == UNIT:
            with open(path) as f:
                program = exec_start(f.read())
            if program != bin_dir + "/tavlo-announce":
                failures.append("the unit starts %s, not %s/tavlo-announce" % (program, bin_dir))
    return failures


def check_install(build, config, prefix, vst3, lv2, standalone, presets, destination, service=None):
    fresh(prefix)
    run(["cmake", "--install", build, "--prefix", prefix, "--config", config])

    layout = plugin_layout(vst3, lv2, standalone, presets, destination)
    if service:
        layout.update(service_layout(service))
    installed = set()
    for root, _, files in os.walk(prefix):
        for name in files:
            installed.add(os.path.relpath(os.path.join(root, name), prefix))

    failures = ["missing: %s" % p for p in sorted(set(layout) - installed)]
    failures += ["not expected: %s" % p for p in sorted(installed - set(layout))]
    for relative, built in sorted(layout.items()):
        target = os.path.join(prefix, relative)
        if relative not in installed or built is None:
            continue
        if relative.startswith(("lib/", "share/")) and not filecmp.cmp(built, target, shallow=False):
            failures.append("differs from the build: %s" % relative)
        if os.access(built, os.X_OK) and not os.access(target, os.X_OK):
            failures.append("not executable: %s" % relative)
    failures += check_generated(prefix, layout, os.path.join(os.path.abspath(prefix), "bin"))
    return failures, len(layout)


def needed_packages(binary):
    """Debian packages holding the libraries a binary links directly."""
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.+?)\]", run(["readelf", "-d", binary]))
    listing = run(["ldd", binary])
    resolved = dict(re.findall(r"^\s*(\S+) => (/\S+)", listing, re.M))
    resolved.update({os.path.basename(p): p for p in re.findall(r"^\s*(/\S+) \(", listing, re.M)})
    packages = set()
    for library in needed:
        path = resolved.get(library)
        if path is None:
            raise SystemExit("%s: %s not found by ldd" % (binary, library))
        owner = subprocess.run(["dpkg-query", "-S", os.path.realpath(path)], capture_output=True, text=True)
        if owner.returncode != 0:  # merged /usr: dpkg may know the /lib spelling
            owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True)
        if owner.returncode != 0:
            raise SystemExit("%s: no package owns %s" % (binary, path))
        packages.add(owner.stdout.split(":")[0].strip())
    return packages


def is_elf(path):
    with open(path, "rb") as f:
        return f.read(4) == b"\x7fELF"


def check_one_deb(deb, name, layout, extra_depends, unpacked):
    """Faults in one package: its files, fields, binaries and control scripts."""
    failures = []
    layout = {"usr/" + k: v for k, v in layout.items()}
    files, folders = set(), set()
    for line in run(["dpkg-deb", "--contents", deb]).splitlines():
        fields = line.split(None, 5)
        path = fields[5].split(" -> ")[0]
        path = path[2:] if path.startswith("./") else path
        if fields[0].startswith("d"):
            folders.add(path.rstrip("/"))
        else:
            files.add(path)

    failures += ["%s lacks /%s" % (name, p) for p in sorted(set(layout) - files)]
    failures += ["%s holds /%s, not expected" % (name, p) for p in sorted(files - set(layout))]
    ancestors = set()
    for p in files:
        while "/" in p:
            p = os.path.dirname(p)
            ancestors.add(p)
    failures += ["%s: empty folder /%s" % (name, f) for f in sorted(folders - ancestors - {""})]

    fields = {}
    for field in ("Package", "Architecture", "Depends"):
        fields[field] = run(["dpkg-deb", "-f", deb, field]).strip()
    if fields["Package"] != name:
        failures.append("package name %r, expected %r" % (fields["Package"], name))
    architecture = run(["dpkg", "--print-architecture"]).strip()
    if fields["Architecture"] != architecture:
        failures.append("%s: architecture %r, this machine is %r" % (name, fields["Architecture"], architecture))

    depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",") if d.strip()}
    wanted = set(extra_depends)
    run(["dpkg-deb", "-x", deb, unpacked])
    for relative, built in layout.items():
        if built is not None and is_elf(built):
            wanted |= needed_packages(built)
            symbols = run(["readelf", "-S", "-W", os.path.join(unpacked, relative)])
            if re.search(r"\] \.(symtab|debug_\w+) ", symbols):
                failures.append("%s: /%s is not stripped" % (name, relative))
    failures += ["%s: Depends lacks %s" % (name, p) for p in sorted(wanted - depends)]
    failures += ["%s: Depends names a development package: %s" % (name, p)
                 for p in sorted(depends) if p.endswith("-dev")]

    # Installing must start nothing: no postinst or other script, no conffile, no link in /etc.
    control = subprocess.run(["dpkg-deb", "--ctrl-tarfile", deb], capture_output=True, check=True).stdout
    with tarfile.open(fileobj=io.BytesIO(control)) as tar:
        members = {m.name[2:] if m.name.startswith("./") else m.name for m in tar.getmembers() if m.isfile()}
    failures += ["%s: control member %s (only control and md5sums expected)" % (name, m)
                 for m in sorted(members - {"control", "md5sums"})]
    failures += ["%s: installs into /%s" % (name, p) for p in sorted(files) if p.startswith("etc/")]
    return failures


def check_deb(build, config, out, vst3, lv2, standalone, presets, destination, service=None):
    fresh(out)
    run(["cpack", "-G", "DEB", "-C", config, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    expected = {"tavlo": (plugin_layout(vst3, lv2, standalone, presets, destination), X11_PACKAGES)}
    if service:
        expected["tavlo-announce"] = (service_layout(service), [])
    debs = {os.path.basename(d).split("_")[0]: d for d in glob.glob(os.path.join(out, "*.deb"))}
    failures = ["packages %s, expected %s" % (sorted(debs), sorted(expected))] if set(debs) != set(expected) else []
    count = 0
    for name, (layout, extra_depends) in sorted(expected.items()):
        if name not in debs:
            continue
        unpacked = os.path.join(out, "unpacked", name)
        fresh(unpacked)
        failures += check_one_deb(debs[name], name, layout, extra_depends, unpacked)
        if name == "tavlo-announce":
            failures += check_generated(os.path.join(unpacked, "usr"), layout, "/usr/bin")
        count += len(layout)
    return failures, count


def check_lintian(out):
    debs = sorted(glob.glob(os.path.join(out, "*.deb")))
    if not debs:
        return ["no .deb in %s" % out], 0
    # --fail-on makes any warning or error a non-zero exit; informational tags are printed.
    result = subprocess.run(["lintian", "--fail-on", "warning,error", "--display-info", "--allow-root"] + debs,
                            capture_output=True, text=True)
    print(result.stdout + result.stderr)
    findings = [line for line in result.stdout.splitlines() if re.match(r"^[EW]: ", line)]
    failures = ["lintian: " + f for f in findings]
    if result.returncode != 0 and not failures:
        failures.append("lintian exited with %d" % result.returncode)
    return failures, len(debs)


def usage_options(service):
    """Every --option the service's usage text names."""
    text = run([service, "help"])
    return sorted(set(re.findall(r"--[a-z][a-z-]*", text)))


def check_metadata(prefix, service=None):
    failures = []
    desktop = os.path.join(prefix, "share/applications/tavlo.desktop")
    result = subprocess.run(["desktop-file-validate", desktop], capture_output=True, text=True)
    if result.returncode != 0 or result.stdout.strip():
        failures.append("desktop-file-validate: " + (result.stdout + result.stderr).strip())
    checked = 1

    pages = sorted(glob.glob(os.path.join(prefix, "share/man/man1/*.1.gz")))
    for page in pages:
        # man's own check of the page, as lintian runs it: any message is a fault.
        env = dict(os.environ, LC_ALL="C.UTF-8", MANROFFSEQ="", MANWIDTH="80")
        result = subprocess.run(["man", "--warnings", "-E", "UTF-8", "-l", "-Tutf8", "-Z", page], capture_output=True,
                                text=True, env=env)
        if result.returncode != 0 or result.stderr.strip():
            failures.append("man %s: %s" % (os.path.basename(page), result.stderr.strip()))
        checked += 1

    if service:
        unit = os.path.join(prefix, UNIT)
        # Documentation=man:tavlo-announce(1) is looked up with man, in the installed pages.
        env = dict(os.environ, MANPATH=os.path.join(prefix, "share/man"))
        result = subprocess.run(["systemd-analyze", "verify", unit], capture_output=True, text=True, env=env)
        if result.returncode != 0 or result.stdout.strip() or result.stderr.strip():
            failures.append("systemd-analyze verify: " + (result.stdout + result.stderr).strip())
        result = subprocess.run(["systemd-analyze", "security", "--offline=yes", "--threshold=%g" % (MAX_EXPOSURE * 10),
                                 unit], capture_output=True, text=True)
        score = re.search(r"Overall exposure level for \S+: (\d+\.\d+)", result.stdout)
        if not score:
            failures.append("systemd-analyze security gave no score: " + (result.stdout + result.stderr)[-2000:])
        elif float(score.group(1)) > MAX_EXPOSURE:
            exposed = [line.rstrip() for line in result.stdout.splitlines() if line.startswith("\u2717")]
            failures.append("the unit's exposure is %s, more than %g:\n%s" % (score.group(1), MAX_EXPOSURE,
                                                                             "\n".join(exposed)))
        checked += 2

        with gzip.open(os.path.join(prefix, "share/man/man1/tavlo-announce.1.gz"), "rt") as f:
            page = f.read().replace("\\-", "-")
        failures += ["the manual page of tavlo-announce does not describe %s" % option
                     for option in usage_options(service) if option not in page]
        checked += 1
    return failures, checked


def main():
    args = sys.argv[1:]
    shapes = {"install": (8, 9), "deb": (8, 9), "lintian": (1, 1), "metadata": (1, 2)}
    if not args or args[0] not in shapes or not shapes[args[0]][0] <= len(args) - 1 <= shapes[args[0]][1]:
        print(__doc__)
        return 2
    check = {"install": check_install, "deb": check_deb, "lintian": check_lintian, "metadata": check_metadata}[args[0]]
    failures, count = check(*args[1:])
    for f in failures:
        print(f)
    if not failures:
        print("%s: %d checked, as expected" % (args[0], count))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
