#!/usr/bin/env python3
"""Checks TAVLO's installation and Debian package against the built files.

  check_packaging.py install BUILD_DIR CONFIG PREFIX VST3_BUNDLE LV2_BUNDLE STANDALONE [PRESETS DEST]
      Installs with `cmake --install BUILD_DIR --prefix PREFIX` (PREFIX is emptied first) and
      checks that PREFIX holds exactly the two bundles in lib/vst3 and lib/lv2, file for file
      as built, the Standalone in bin, all executables executable, and every .vstpreset file
      of the folder PRESETS in DEST (a folder relative to the prefix).

  check_packaging.py deb BUILD_DIR CONFIG OUT_DIR VST3_BUNDLE LV2_BUNDLE STANDALONE [PRESETS DEST]
      Builds the package with `cpack -G DEB` into OUT_DIR (emptied first) and checks that
      `dpkg-deb --contents` lists exactly the bundles' files below /usr/lib/vst3 and
      /usr/lib/lv2, the Standalone in /usr/bin and the presets in /usr/DEST, and that Depends
      names the package of every library the binaries link and the X11 libraries the window
      opens at run time.

Prints what differs and exits 1 on any fault; 2 on bad usage.
"""
import filecmp
import glob
import os
import re
import shutil
import subprocess
import sys

# Opened with dlopen by the framework's X11 layer, so dpkg-shlibdeps cannot see them.
X11_PACKAGES = ["libx11-6", "libxext6", "libxcursor1", "libxinerama1", "libxrandr2", "libxrender1"]


def bundle_files(bundle):
    """Paths of the files in a bundle, relative to the folder that holds it."""
    parent = os.path.dirname(os.path.abspath(bundle))
    found = []
    for root, _, files in os.walk(bundle):
        for name in files:
            found.append(os.path.relpath(os.path.join(root, name), parent))
    return sorted(found)


def expected_layout(vst3, lv2, standalone, presets=None):
    """{installed path relative to the prefix: built file}; presets is (folder, destination)."""
    layout = {}
    for bundle, folder in ((vst3, "lib/vst3"), (lv2, "lib/lv2")):
        parent = os.path.dirname(os.path.abspath(bundle))
        files = bundle_files(bundle)
        if not files:
            raise SystemExit("no files in %s (is it built?)" % bundle)
        for f in files:
            layout[folder + "/" + f] = os.path.join(parent, f)
    layout["bin/" + os.path.basename(standalone)] = standalone
    if presets:
        folder, destination = presets
        files = sorted(glob.glob(os.path.join(folder, "*.vstpreset")))
        if not files:
            raise SystemExit("no .vstpreset files in %s (are they built?)" % folder)
        for f in files:
            layout[destination + "/" + os.path.basename(f)] = f
    return layout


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


def check_install(build, config, prefix, vst3, lv2, standalone, presets):
    fresh(prefix)
    run(["cmake", "--install", build, "--prefix", prefix, "--config", config])

    layout = expected_layout(vst3, lv2, standalone, presets)
    installed = set()
    for root, _, files in os.walk(prefix):
        for name in files:
            installed.add(os.path.relpath(os.path.join(root, name), prefix))

    failures = ["missing: %s" % p for p in sorted(set(layout) - installed)]
    failures += ["not expected: %s" % p for p in sorted(installed - set(layout))]
    for relative, built in sorted(layout.items()):
        target = os.path.join(prefix, relative)
        if relative not in installed:
            continue
        if relative.startswith(("lib/", "share/")) and not filecmp.cmp(built, target, shallow=False):
            failures.append("differs from the build: %s" % relative)
        if os.access(built, os.X_OK) and not os.access(target, os.X_OK):
            failures.append("not executable: %s" % relative)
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


def check_deb(build, config, out, vst3, lv2, standalone, presets):
    fresh(out)
    run(["cpack", "-G", "DEB", "-C", config, "--config", os.path.join(build, "CPackConfig.cmake"), "-B", out])
    debs = glob.glob(os.path.join(out, "*.deb"))
    if len(debs) != 1:
        return ["expected one .deb in %s, found %s" % (out, debs)], 0
    deb = debs[0]

    layout = {"usr/" + k: v for k, v in expected_layout(vst3, lv2, standalone, presets).items()}
    files, folders = set(), set()
    for line in run(["dpkg-deb", "--contents", deb]).splitlines():
        fields = line.split(None, 5)
        path = fields[5].split(" -> ")[0]
        path = path[2:] if path.startswith("./") else path
        if fields[0].startswith("d"):
            folders.add(path.rstrip("/"))
        else:
            files.add(path)

    failures = ["missing from the package: /%s" % p for p in sorted(set(layout) - files)]
    failures += ["not expected in the package: /%s" % p for p in sorted(files - set(layout))]
    ancestors = set()
    for p in files:
        while "/" in p:
            p = os.path.dirname(p)
            ancestors.add(p)
    failures += ["empty folder in the package: /%s" % f for f in sorted(folders - ancestors - {""})]

    fields = {}
    for name in ("Package", "Architecture", "Depends"):
        fields[name] = run(["dpkg-deb", "-f", deb, name]).strip()
    if fields["Package"] != "tavlo":
        failures.append("package name %r" % fields["Package"])
    architecture = run(["dpkg", "--print-architecture"]).strip()
    if fields["Architecture"] != architecture:
        failures.append("architecture %r, this machine is %r" % (fields["Architecture"], architecture))

    depends = {d.strip().split(" ")[0] for d in fields["Depends"].split(",") if d.strip()}
    wanted = set(X11_PACKAGES)
    for binary in layout.values():
        if binary.endswith(".so") or os.path.basename(binary) == os.path.basename(standalone):
            wanted |= needed_packages(binary)
    failures += ["Depends lacks %s" % p for p in sorted(wanted - depends)]
    failures += ["Depends names a development package: %s" % p for p in sorted(depends) if p.endswith("-dev")]
    return failures, len(layout)


def main():
    if len(sys.argv) not in (8, 10) or sys.argv[1] not in ("install", "deb"):
        print(__doc__)
        return 2
    mode, build, config, target, vst3, lv2, standalone = sys.argv[1:8]
    presets = tuple(sys.argv[8:10]) or None
    check = check_install if mode == "install" else check_deb
    failures, count = check(build, config, target, vst3, lv2, standalone, presets)
    for f in failures:
        print(f)
    if not failures:
        print("%s: %d files as expected" % (mode, count))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
