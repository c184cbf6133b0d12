#!/usr/bin/env python3
"""The .deb as a user gets it: built with CPack from a build tree, checked by
lintian, desktop-file-validate and appstreamcli, then installed with dpkg into a
throwaway root (an overlay of / in a private mount namespace, so the machine is
never changed) where the installed binary starts under Xvfb and shows its window.

    deb_package.py --build-dir BUILD --artifacts DIR

Root only (unshare, mount, chroot). The screenshot of the installed shell's
window (its loader page, offline: the throwaway root has no network) is kept as
DIR/loader.png; packaging/screenshots/loader.png is a copy of it.
"""
import argparse
import configparser
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ET
from pathlib import Path

APP_ID = "com.tarnwick.corvella"
SOURCE = Path(__file__).resolve().parents[2]
failures = []


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def run(*args, **kw):
    return subprocess.run([str(a) for a in args], capture_output=True, text=True, **kw)


def build_deb(build, out):
    r = run("cpack", "-G", "DEB", "-B", out, cwd=build)
    if r.returncode != 0:
        sys.exit(f"cpack failed:\n{r.stdout}\n{r.stderr}")
    debs = sorted(out.glob("*.deb"))
    if len(debs) != 1:
        sys.exit(f"expected one .deb in {out}, found {debs}")
    return debs[0]


def png_size(path):
    if not path.is_file():
        return None
    head = path.read_bytes()[:24]
    if head[:8] != b"\x89PNG\r\n\x1a\n":
        return None
    return struct.unpack(">II", head[16:24])


def check_validators(deb, tree):
    r = run("lintian", "--fail-on", "error", deb)
    errors = [l for l in r.stdout.splitlines() if l.startswith("E:")]
    print(r.stdout.strip())
    check(r.returncode == 0 and not errors, "lintian reports no errors")

    desktop = tree / "usr/share/applications" / f"{APP_ID}.desktop"
    r = run("desktop-file-validate", desktop)
    check(r.returncode == 0 and not (r.stdout + r.stderr).strip(), f"desktop-file-validate clean {r.stdout}{r.stderr}")
    metainfo = tree / "usr/share/metainfo" / f"{APP_ID}.metainfo.xml"
    # --no-net: nothing may leave this machine; the screenshot URL is checked for form only.
    r = run("appstreamcli", "validate", "--no-net", "--pedantic", metainfo)
    check(r.returncode == 0 and "Validation was successful." in r.stdout and "infos" not in r.stdout
          and "warnings" not in r.stdout, f"appstreamcli validate --pedantic clean: {r.stdout.strip()}")
    return desktop, metainfo


def check_contents(deb, tree, desktop, metainfo):
    entry = configparser.ConfigParser(interpolation=None, strict=True)
    entry.optionxform = str
    entry.read(desktop)
    d = entry["Desktop Entry"]
    # The link handler: corvella: links reach the binary as its one argument.
    for key, want in (("Name", "Corvella"), ("Exec", "corvella-desktop %u"), ("Icon", APP_ID),
                      ("MimeType", "x-scheme-handler/corvella;"),
                      ("Categories", "Office;Calendar;ProjectManagement;"), ("StartupWMClass", APP_ID),
                      ("X-GNOME-UsesNotifications", "true")):
        check(d.get(key) == want, f"desktop entry {key}={want} (got {d.get(key)!r})")
    check((tree / "usr/bin" / d.get("Exec", "").split()[0]).is_file(), "Exec names the packaged binary")

    root = ET.parse(metainfo).getroot()
    check(root.findtext("id") == APP_ID, "metainfo id is the application identifier")
    check(root.findtext("launchable") == f"{APP_ID}.desktop", "metainfo launches the desktop entry")
    check(bool(root.findtext("summary")) and root.find("description/p") is not None, "metainfo summary and description")
    shot = root.find("screenshots/screenshot/image")
    check(shot is not None and shot.text.startswith("https://") and shot.text.endswith("/loader.png"),
          "metainfo screenshot of the loader page")
    committed = SOURCE / "packaging/screenshots/loader.png"
    check(shot is not None and png_size(committed) == (int(shot.get("width")), int(shot.get("height"))),
          f"metainfo screenshot size matches {committed.relative_to(SOURCE)} {png_size(committed)}")
    release = root.find("releases/release")
    version = run("dpkg-deb", "-f", deb, "Version").stdout.strip()
    check(release is not None and release.get("version") == version, f"metainfo release {version}")

    icons = sorted((tree / "usr/share/icons/hicolor").glob("*/apps/*"))
    check(len(icons) >= 4, f"hicolor icons: {[str(i.relative_to(tree)) for i in icons]}")
    for icon in icons:
        size_dir = icon.parent.parent.name
        check(icon.stem == APP_ID, f"{size_dir} icon named after the identifier")
        m = re.fullmatch(r"(\d+)x(\d+)(?:@(\d+))?", size_dir)
        if m:
            scale = int(m.group(3) or 1)
            want = (int(m.group(1)) * scale, int(m.group(2)) * scale)
            check(png_size(icon) == want, f"{size_dir} icon is {want[0]}x{want[1]} pixels (got {png_size(icon)})")

    exe = tree / "usr/bin/corvella-desktop"
    marker = run(sys.executable, SOURCE / "packaging/bundle_marker.py", exe).stdout.strip()
    check(marker == "DEB", f"packaged executable carries bundle marker DEB (got {marker!r})")

    # Depends comes from shlibdeps: every library the binary links is owned by a
    # package the control file names.
    depends = run("dpkg-deb", "-f", deb, "Depends").stdout
    named = {re.split(r"[\s(:]", p.strip())[0] for p in depends.split(",") if p.strip()}
    needed = re.findall(r"NEEDED\s+(\S+)", run("objdump", "-p", exe).stdout)
    check(bool(needed), f"binary links {len(needed)} libraries")
    for lib in needed:
        path = next((p for p in run("ldconfig", "-p").stdout.splitlines()
                     if p.strip().startswith(lib + " ") and "x86-64" in p), None)
        owner = None
        if path:
            real = os.path.realpath(path.split("=>")[-1].strip())
            for candidate in (path.split("=>")[-1].strip(), real, real.replace("/usr/lib", "/lib", 1)):
                r = run("dpkg", "-S", candidate)
                if r.returncode == 0:
                    owner = r.stdout.split(":")[0]
                    break
        check(owner in named, f"{lib} comes from {owner}, which Depends names")
    # Spelling needs a dictionary; the user's own languages may add more.
    recommends = run("dpkg-deb", "-f", deb, "Recommends").stdout.strip()
    check("hunspell-en-us" in [p.strip() for p in recommends.split(",")], f"Recommends: {recommends!r}")


INSTALL_AND_RUN = r"""
set -eu
R="$W/root"
mount -t tmpfs tmpfs "$W"
mkdir "$W/upper" "$W/work" "$R"
mount -t overlay overlay -o "lowerdir=/,upperdir=$W/upper,workdir=$W/work" "$R"
mount -t proc proc "$R/proc"
mount --rbind /dev "$R/dev"
mount -t tmpfs tmpfs "$R/tmp"
mount -t tmpfs tmpfs "$R/run"
cp "$DEB" "$R/tmp/package.deb"
chroot "$R" dpkg -i /tmp/package.deb
chroot "$R" dpkg-query -W -f '${Status}\n' corvella-desktop
test -x "$R/usr/bin/corvella-desktop"
cat > "$R/tmp/show.sh" <<'EOS'
set -eu
export DISPLAY=:71 HOME=/tmp/home XDG_RUNTIME_DIR=/tmp/xdg
mkdir -p "$HOME" "$XDG_RUNTIME_DIR"; chmod 700 "$XDG_RUNTIME_DIR"
ip link set lo up 2>/dev/null || true
Xvfb :71 -screen 0 1600x1000x24 -nolisten tcp >/tmp/xvfb.log 2>&1 &
for i in $(seq 100); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
dbus-run-session -- sh -c 'corvella-desktop >/tmp/shell.log 2>&1 & echo $! >/tmp/shell.pid; wait' &
WID=$(timeout 60 xdotool search --sync --onlyvisible --classname com.tarnwick.corvella | head -1)
echo "window $WID"
xprop -id "$WID" WM_CLASS
echo "pid $(xdotool getwindowpid "$WID") installed $(readlink -f /proc/$(xdotool getwindowpid "$WID")/exe)"
sleep 8
import -window "$WID" /tmp/loader.png
convert /tmp/loader.png -format 'colors %k\n' info:
EOS
chroot "$R" sh /tmp/show.sh
cp "$R/tmp/loader.png" "$ARTIFACTS/loader.png"
chroot "$R" dpkg -r corvella-desktop
test ! -e "$R/usr/bin/corvella-desktop" && echo "removed cleanly"
"""


def install_and_run(deb, artifacts):
    work = Path(tempfile.mkdtemp(prefix="corvella-deb-root-"))
    try:
        env = dict(os.environ, W=str(work), DEB=str(deb), ARTIFACTS=str(artifacts))
        # Private mount, network and PID namespaces: the overlay vanishes with them,
        # the shell has no network (its loader shows the offline panel), and every
        # process started inside ends with the namespace.
        r = subprocess.run(["unshare", "-m", "-n", "-p", "--fork", "--propagation", "private",
                            "sh", "-c", INSTALL_AND_RUN], env=env, capture_output=True, text=True, timeout=240)
        out = r.stdout + r.stderr
        print(out)
        check(r.returncode == 0, "installed into a throwaway root, started, removed")
        check("install ok installed" in out, "dpkg installed the package")
        check(re.search(r'WM_CLASS\(STRING\) = "com\.tarnwick\.corvella"', out) is not None,
              "the installed shell's window has the WM class StartupWMClass names")
        check("installed /usr/bin/corvella-desktop" in out, "the window belongs to /usr/bin/corvella-desktop")
        m = re.search(r"colors (\d+)", out)
        check(m is not None and int(m.group(1)) > 16, f"the window is not blank ({m.group(1) if m else '?'} colours)")
        check("removed cleanly" in out, "dpkg -r removes the binary")
    finally:
        shutil.rmtree(work, ignore_errors=True)


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--build-dir", required=True, type=Path)
    ap.add_argument("--artifacts", required=True, type=Path)
    a = ap.parse_args()
    a.artifacts.mkdir(parents=True, exist_ok=True)
    if os.geteuid() != 0:
        print("SKIP: installing into a throwaway root needs root (unshare, mount, chroot)")
        sys.exit(77)
    host_had_package = run("dpkg-query", "-W", "corvella-desktop").returncode == 0

    deb = build_deb(a.build_dir, a.artifacts / "deb")
    tree = a.artifacts / "tree"
    shutil.rmtree(tree, ignore_errors=True)
    run("dpkg-deb", "-x", deb, tree)
    desktop, metainfo = check_validators(deb, tree)
    check_contents(deb, tree, desktop, metainfo)
    install_and_run(deb, a.artifacts)
    check(host_had_package or run("dpkg-query", "-W", "corvella-desktop").returncode != 0,
          "nothing was installed on the host")

    if failures:
        sys.exit("FAILED:\n  " + "\n  ".join(failures))
    print("all checks passed")


if __name__ == "__main__":
    main()
