#!/usr/bin/env python3
"""The Windows installers under Wine: scripts/package-windows.sh builds the NSIS
installer and the MSI around an executable, and a private Wine prefix shows what
they do with the command lines the updater uses.

    windows_installers.py --artifacts DIR [--app APP.exe --app-version X.Y.Z]

Without --app the installers wrap a stand-in (tests/packaging/windows/standin_app.cpp,
built here with mingw-w64) that records each launch's arguments and, started with
--stay or --stubborn, holds the shell's hand-over window like a running copy that quits
when asked or does not. With --app they wrap that executable (packaged with the loader
WEBVIEW2_LOADER names; the fake loader lets it run) and the running copy is the shell
itself; the version resource is checked against --app-version.

Two builds are packaged: the first plain, the second from a copy of the executable with
another PE time stamp (so its files are told apart once installed), with a stand-in
WebView2 bootstrapper, and signed with a certificate made here for the run.
Exit status 77 (skipped) when the Windows tools are not installed.
"""
import argparse
import os
import secrets
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

SOURCE = Path(__file__).resolve().parents[2]
HERE = Path(__file__).resolve().parent
WINE = "/usr/lib/wine/wine64"
WINESERVER = "/usr/lib/wine/wineserver"
CXX = "x86_64-w64-mingw32-g++-posix"
APP_ID = "com.tarnwick.corvella"
VERSION = "1.3.0"
VERSION2 = "1.3.1"
# The PE time stamp of the second build's executable.
STAMP2 = 0x5EC0FFEE
WEBVIEW2_KEY = "HKCU\\Software\\Microsoft\\EdgeUpdate\\Clients\\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
URL_KEY = "HKCU\\Software\\Classes\\corvella"
# Registered by the program itself at its first toast (the toast activator's COM class).
ACTIVATOR_KEY = "HKCU\\Software\\Classes\\CLSID\\{6D3C5A27-8F41-4B0E-A21D-3C7E5904B861}"
UNINSTALL_KEY = f"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{APP_ID}"
WAIT = 120  # seconds: generous, the machine may be loaded
failures = []
ARTIFACTS = Path(".")

# Arguments the shell may have been started with, awkward ones included.
ARGS_QUIET = ["--minimized", "a b", "", 'say "hi"', "C:\\dir with space\\", "/S", "-k=v w", "ünï", "tab\there"]
ARGS_PASSIVE = ["--from-update", "x\\\\\"y", "trailing\\"]
# NOTE: Wine 8's msiexec drops the doubled quotes inside a quoted property value
# ("" stands for one " on Windows), so arguments holding blanks or quotes reach the
# app split under Wine; only Windows can show those. These pass through unchanged.
ARGS_MSI = ["--minimized", "plain", "--k=v", "C:\\dir\\file.txt"]


def check(ok, what):
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def nsis_escape(arg):
    """One current argument as the updater writes it for the NSIS installer."""
    quote = arg == "" or any(c in arg for c in " \t/")
    out, backslashes = [], 0
    for c in arg:
        if c == "\\":
            backslashes += 1
            continue
        if c == '"':
            out.append("\\" * (backslashes * 2) + '\\"')
        else:
            out.append("\\" * backslashes + c)
        backslashes = 0
    out.append("\\" * (backslashes * 2 if quote else backslashes))
    text = "".join(out)
    return f'"{text}"' if quote else text


def msi_escape(arg):
    """One current argument as the updater writes it into LAUNCHAPPARGS."""
    if arg == "":
        return '""""'
    if " " not in arg and '"' not in arg:
        return arg
    s = arg.replace('"', '""""')
    if s.startswith("-") and "=" in s:
        name, value = s.split("=", 1)
        return f'{name}=""{value}""'
    return f'""{s}""'


class Wine:
    def __init__(self, prefix, display):
        self.env = dict(os.environ, WINEPREFIX=str(prefix), WINEDEBUG="-all", DISPLAY=display,
                        WINEDLLOVERRIDES="mscoree,mshtml=")
        self.prefix = prefix

    def run(self, *args, timeout=180, settle=True):
        # Output through files, not pipes: a Wine service started on the way would keep a
        # pipe open, and the run would wait for it.
        with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
            r = subprocess.run([WINE, *map(str, args)], env=self.env, stdout=out, stderr=err, timeout=timeout)
            out.seek(0)
            err.seek(0)
            r.stdout = out.read().decode("utf-8", "replace")
            r.stderr = err.read().decode("utf-8", "replace")
        if settle:
            self.wait()
        return r

    def start(self, *args, env=None):
        return subprocess.Popen([WINE, *map(str, args)], env=dict(self.env, **(env or {})),
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def wait(self):
        # Installers hand work to child processes (the uninstaller copies itself to
        # the temp folder first): wait until the prefix runs nothing.
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=300)

    def user_dir(self):
        users = [p for p in (self.prefix / "drive_c/users").iterdir() if p.name not in ("Public", "public")]
        return users[0]

    def reg(self, *args):
        return self.run("reg", *args, timeout=60, settle=False)

    def reg_query(self, key):
        r = self.reg("query", key)
        return r.returncode == 0, r.stdout

    def reg_value(self, key, name=None):
        """A value's data as text; None when the key or the value is missing."""
        r = self.reg("query", key, *(["/ve"] if name is None else ["/v", name]))
        if r.returncode != 0:
            return None
        for line in r.stdout.splitlines():
            parts = line.strip().split("    ", 2)
            if len(parts) >= 2 and parts[1].startswith("REG_"):
                return parts[2] if len(parts) == 3 else ""
        return None

    def windows_path(self, p):
        """A path under drive_c as Windows sees it."""
        return "C:\\" + str(Path(p).relative_to(self.prefix / "drive_c")).replace("/", "\\")

    @staticmethod
    def path(p):
        return "Z:" + str(p).replace("/", "\\")


def marker(exe):
    r = subprocess.run([sys.executable, SOURCE / "packaging/bundle_marker.py", exe], capture_output=True, text=True)
    return r.stdout.strip()


def pe_stamp(exe):
    data = Path(exe).read_bytes()
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    return struct.unpack_from("<I", data, pe + 8)[0]


def with_stamp(src, dst, stamp):
    """A copy of a PE file with another header time stamp and, when it has a version
    resource, a higher fixed file version (the last of its four numbers), as a later
    build has: Windows Installer replaces a versioned file only by a higher version."""
    data = bytearray(Path(src).read_bytes())
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    struct.pack_into("<I", data, pe + 8, stamp)
    fixed = data.find(struct.pack("<I", 0xFEEF04BD))
    if fixed >= 0:
        struct.pack_into("<I", data, fixed + 12, struct.unpack_from("<I", data, fixed + 12)[0] + 1)
    Path(dst).write_bytes(data)


def standin_dir(wine):
    return wine.user_dir() / "AppData/Local/corvella-standin"


def launches(wine):
    log = standin_dir(wine) / "launches.log"
    if not log.exists():
        return []
    out = []
    for line in log.read_text().splitlines():
        count, *hexes = line.split("|")
        out.append([bytes.fromhex(h).decode() for h in hexes][: int(count)])
    return out


def clear_launches(wine):
    log = standin_dir(wine) / "launches.log"
    if log.exists():
        log.unlink()


def wait_launches(wine, n, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end and len(launches(wine)) < n:
        time.sleep(0.25)
    return launches(wine)


def build_helpers(out):
    for name, libs in (("standin_app", ["-mwindows"]), ("launch_installer", []), ("setup_probe", ["-lversion"]),
                       ("fake_webview2_setup", ["-mwindows"])):
        # The shell's own text conversion and handle owners (header-only) from src/.
        r = subprocess.run([CXX, "-std=c++20", "-O2", "-municode", "-static", "-I", HERE.parent.parent / "src",
                            "-o", out / f"{name}.exe", HERE / f"windows/{name}.cpp", *libs],
                           capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"building {name} failed:\n{r.stderr}")


def make_certificates(folder):
    """A throwaway CA and a code-signing certificate it issued, whose key has a password;
    and a second CA that issued nothing here."""
    folder.mkdir(parents=True, exist_ok=True)
    password = secrets.token_hex(16)

    def openssl(*args):
        subprocess.run(["openssl", *map(str, args)], check=True, capture_output=True)

    for ca in ("ca", "other-ca"):
        openssl("req", "-x509", "-newkey", "rsa:2048", "-nodes", "-keyout", folder / f"{ca}.key",
                "-out", folder / f"{ca}.pem", "-days", "2", "-subj", f"/CN=Corvella test {ca}",
                "-addext", "basicConstraints=critical,CA:TRUE", "-addext", "keyUsage=critical,keyCertSign,cRLSign")
    openssl("req", "-newkey", "rsa:2048", "-keyout", folder / "sign.key", "-passout", f"pass:{password}",
            "-out", folder / "sign.csr", "-subj", "/CN=Corvella test signing")
    (folder / "sign.ext").write_text("basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\n"
                                     "extendedKeyUsage=codeSigning\n")
    openssl("x509", "-req", "-in", folder / "sign.csr", "-CA", folder / "ca.pem", "-CAkey", folder / "ca.key",
            "-CAcreateserial", "-out", folder / "sign.pem", "-days", "2", "-extfile", folder / "sign.ext")
    return {"WINDOWS_SIGN_CERT": str(folder / "sign.pem"), "WINDOWS_SIGN_KEY": str(folder / "sign.key"),
            "WINDOWS_SIGN_PASS": password}


def verifies(file, ca):
    r = subprocess.run(["osslsigncode", "verify", "-CAfile", ca, "-in", file], capture_output=True, text=True)
    return r.returncode == 0


def check_signatures(files, certs):
    for f in files:
        check(verifies(f, certs / "ca.pem"), f"{Path(f).name} has a signature that verifies against the test CA")
        check(not verifies(f, certs / "other-ca.pem"), f"{Path(f).name} does not verify against another CA")


def version_fields(wine, probe, file):
    r = wine.run(probe, "version", wine.path(file), settle=False)
    return dict(line.split("=", 1) for line in r.stdout.splitlines() if "=" in line)


def check_url_protocol(wine, exe):
    command = wine.reg_value(URL_KEY + "\\shell\\open\\command")
    want = f'"{wine.windows_path(exe)}" "%1"'
    check(command is not None and command.lower() == want.lower(),
          f"corvella: opens with {want} (got {command!r})")
    check(wine.reg_value(URL_KEY, "URL Protocol") == "", "corvella: is marked as a URL protocol")
    icon = wine.reg_value(URL_KEY + "\\DefaultIcon")
    check(icon is not None and wine.windows_path(exe).lower() in icon.lower(), f"corvella: has the app's icon ({icon!r})")
    # NOTE: Wine's class root does not take in the user's classes, so a link opened through
    # ShellExecute does not reach this per-user registration there; real Windows does.


def set_runtime(wine, present):
    if present:
        wine.reg("add", WEBVIEW2_KEY, "/v", "pv", "/d", "131.0.2903.70", "/f")
    else:
        wine.reg("delete", WEBVIEW2_KEY, "/f")


def test_nsis(wine, setup, launcher, probe, standin):
    programs = wine.user_dir() / "AppData/Local/Programs/Corvella"
    shortcut = wine.user_dir() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Corvella.lnk"
    trace = wine.user_dir() / "Temp/corvella-shortcut.trace"

    r = wine.run(setup, "/S")
    check(r.returncode == 0, f"NSIS silent install exits 0 ({r.returncode})")
    exe = programs / "corvella-desktop.exe"
    check(exe.is_file() and (programs / "uninstall.exe").is_file(), f"files installed under {programs}")
    check(exe.is_file() and marker(exe) == "NSS", "installed executable is marked NSS")
    check((programs / "WebView2Loader.dll").is_file(), "WebView2Loader.dll installed beside the executable")
    check(shortcut.is_file(), "Start-menu shortcut created")
    check(shortcut.is_file() and "corvella-desktop.exe".encode("utf-16-le") in shortcut.read_bytes()
          or shortcut.is_file() and b"corvella-desktop.exe" in shortcut.read_bytes(), "shortcut targets the app")
    steps = dict(l.split("=", 1) for l in trace.read_text().split() if "=" in l) if trace.exists() else {}
    check(steps == {"SetValue": "0", "Commit": "0", "Save": "0"},
          f"shortcut given the application identifier through IPropertyStore (HRESULTs {steps})")
    # NOTE: under load, this read right after the installer ended once came back without
    # the key that a rerun found; it is asked again for a while before the check fails.
    for _ in range(20):
        ok, out = wine.reg_query(f"HKCU\\Software\\Classes\\AppUserModelId\\{APP_ID}")
        if ok and "Corvella" in out:
            break
        time.sleep(0.25)
    check(ok and "Corvella" in out, "application identifier registered for toasts")
    ok, out = wine.reg_query(UNINSTALL_KEY)
    check(ok and VERSION in out and "uninstall.exe" in out, "uninstall entry written")
    # Apps & Features shows EstimatedSize (KiB): the folder as installed, not twice it.
    size = wine.reg_value(UNINSTALL_KEY, "EstimatedSize")
    on_disk = sum(f.stat().st_size for f in programs.iterdir() if f.is_file()) // 1024
    kib = int(size, 16) if size and size.startswith("0x") else -1
    check(abs(kib - on_disk) <= 4, f"uninstall entry's size is the installed size ({kib} KiB, {on_disk} KiB on disk)")
    fields = version_fields(wine, probe, setup)
    check(fields.get("ProductVersion") == VERSION and fields.get("OriginalFilename") == Path(setup).name,
          f"installer's version resource names its version and file ({fields})")
    check_url_protocol(wine, exe)
    if standin:
        time.sleep(1)
        clear_launches(wine)
        r = wine.run(setup, "/S")
        check(launches(wine) == [], "a plain silent install starts nothing")

        # Updates as the updater starts them: quiet, then passive.
        for mode, args in (("/S /R", ARGS_QUIET), ("/P /R", ARGS_PASSIVE)):
            clear_launches(wine)
            params = ARTIFACTS / "params.txt"
            text = f"{mode} /UPDATE /ARGS " + " ".join(nsis_escape(a) for a in args)
            Path(params).write_text(text, encoding="utf-8")
            r = wine.run(launcher, setup, wine.path(params))
            got = wait_launches(wine, 1)
            check(r.returncode == 0 and got == [args],
                  f"update run '{mode} /UPDATE /ARGS ...' relaunches the app with exactly {args!r} (got {got!r})")
            Path(params).unlink()

    # The user's data stays unless asked for: a reinstall finds the user signed in.
    data = [wine.user_dir() / "AppData/Local" / APP_ID / "EBWebView/Local State",
            wine.user_dir() / "AppData/Roaming" / APP_ID / ".window-state.json"]
    for f in data:
        f.parent.mkdir(parents=True, exist_ok=True)
        f.write_text("{}")
    register_activator(wine, exe)
    r = wine.run(programs / "uninstall.exe", "/S")
    for _ in range(40):
        if not exe.exists():
            break
        time.sleep(0.25)
    check(not exe.exists() and not (programs / "uninstall.exe").exists() and not programs.exists(),
          "uninstall removes the installed files and folder")
    check(not shortcut.exists(), "uninstall removes the shortcut")
    check(not wine.reg_query(UNINSTALL_KEY)[0]
          and not wine.reg_query(f"HKCU\\Software\\Classes\\AppUserModelId\\{APP_ID}")[0],
          "uninstall removes its registry keys")
    check(not wine.reg_query(URL_KEY)[0], "uninstall removes the corvella: protocol")
    check(not wine.reg_query(ACTIVATOR_KEY)[0], "uninstall removes the toast activator the program registered")
    check(all(f.exists() for f in data), "uninstall keeps the user's data")
    wine.run(setup, "/S")
    wine.run(programs / "uninstall.exe", "/S", "/REMOVEDATA")
    time.sleep(1)
    check(not any((wine.user_dir() / "AppData" / area / APP_ID).exists() for area in ("Local", "Roaming")),
          "uninstall /REMOVEDATA removes the user's data")


def register_activator(wine, exe):
    """What the running program writes at its first toast."""
    server = '"' + wine.windows_path(exe) + '"'
    wine.reg("add", ACTIVATOR_KEY + "\\LocalServer32", "/ve", "/t", "REG_SZ", "/d", server, "/f")
    wine.reg("add", f"HKCU\\Software\\Classes\\AppUserModelId\\{APP_ID}", "/v", "CustomActivator",
             "/t", "REG_SZ", "/d", ACTIVATOR_KEY.rsplit("\\", 1)[1], "/f")
    check(wine.reg_value(ACTIVATOR_KEY + "\\LocalServer32") == server, "the program's toast activator is registered")


def test_msi(wine, msi, launcher, standin):
    programs = wine.user_dir() / "AppData/Local/Programs/Corvella"
    exe = programs / "corvella-desktop.exe"
    tables = subprocess.run(["msiinfo", "export", msi, "MsiShortcutProperty"], capture_output=True, text=True).stdout
    check(f"System.AppUserModel.ID\t{APP_ID}" in tables, "MSI shortcut carries the application identifier")
    clear_launches(wine)
    params = ARTIFACTS / "msi-params.txt"
    args = ARGS_MSI if standin else []
    # The shell itself, once started, keeps running: only the stand-in is launched.
    launch = "AUTOLAUNCHAPP=True " if standin else ""
    text = (f"/i {wine.path(msi)} /quiet /promptrestart {launch}"
            f'LAUNCHAPPARGS="' + " ".join(msi_escape(a) for a in args) + '"')
    Path(params).write_text(text, encoding="utf-8")
    r = wine.run(launcher, "C:\\windows\\system32\\msiexec.exe", wine.path(params))
    Path(params).unlink()
    check(r.returncode == 0 and exe.is_file(), f"msiexec /i /quiet installs under {programs}")
    check(exe.is_file() and marker(exe) == "MSI", "installed executable is marked MSI")
    check((programs / "WebView2Loader.dll").is_file(), "WebView2Loader.dll installed beside the executable")
    shortcuts = list((wine.user_dir() / "AppData/Roaming/Microsoft/Windows/Start Menu/Programs").glob("Corvella*.lnk"))
    check(bool(shortcuts), f"MSI Start-menu shortcut created {shortcuts}")
    if standin:
        got = wait_launches(wine, 1)
        check(got == [args], f"AUTOLAUNCHAPP=True runs the app with LAUNCHAPPARGS {args!r} (got {got!r})")
    check_url_protocol(wine, exe)
    data = wine.user_dir() / "AppData/Roaming" / APP_ID / ".window-state.json"
    data.parent.mkdir(parents=True, exist_ok=True)
    data.write_text("{}")
    register_activator(wine, exe)
    r = wine.run("msiexec", "/x", wine.path(msi), "/quiet")
    check(not exe.exists() and not (programs / "WebView2Loader.dll").exists(), "msiexec /x removes the installed files")
    check(not wine.reg_query(URL_KEY)[0], "msiexec /x removes the corvella: protocol")
    check(not wine.reg_query(ACTIVATOR_KEY)[0]
          and not wine.reg_query(f"HKCU\\Software\\Classes\\AppUserModelId\\{APP_ID}")[0],
          "msiexec /x removes the toast activator and the application identifier")
    check(data.exists(), "msiexec /x keeps the user's data")
    wine.run("msiexec", "/i", wine.path(msi), "/quiet")
    wine.run("msiexec", "/x", wine.path(msi), "/quiet", "REMOVEUSERDATA=1")
    check(not data.exists(), "msiexec /x REMOVEUSERDATA=1 removes the user's data")


def test_missing_runtime(wine, setup, msi, setup_with_bootstrapper):
    """Without the WebView2 Runtime neither installer installs, unless the NSIS installer
    carries the bootstrapper, which it then runs."""
    programs = wine.user_dir() / "AppData/Local/Programs/Corvella"
    set_runtime(wine, False)
    r = wine.run(setup, "/S")
    check(r.returncode == 2 and not programs.exists(), f"NSIS without the runtime stops with 2 ({r.returncode})")
    r = wine.run("msiexec", "/i", wine.path(msi), "/quiet")
    check(r.returncode != 0 and not programs.exists(),
          f"MSI without the runtime fails its launch condition ({r.returncode})")
    log = standin_dir(wine) / "bootstrapper.log"
    r = wine.run(setup_with_bootstrapper, "/S")
    ran = log.read_bytes().decode("utf-16-le") if log.exists() else ""
    check("/silent /install" in ran, f"the bundled bootstrapper runs with /silent /install ({ran.strip()!r})")
    check(r.returncode == 0 and (programs / "corvella-desktop.exe").is_file(),
          f"and the installation goes on once the runtime is there ({r.returncode})")
    wine.run(programs / "uninstall.exe", "/S")
    set_runtime(wine, True)


class RunningCopy:
    """The installed executable, running: the shell against the fake loader, or the
    stand-in holding the hand-over window."""

    def __init__(self, wine, exe, probe, standin, how="--stay"):
        self.fake = ARTIFACTS / f"fake-webview2-{time.monotonic_ns()}"
        self.fake.mkdir()
        self.proc = wine.start(exe, *([how] if standin else []), env={"CORVELLA_FAKE_WEBVIEW2": wine.path(self.fake)})
        self.up = wine.run(probe, "wait-window", WAIT, settle=False).returncode == 0

    def ended(self, timeout=WAIT):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            return None

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait(30)


def test_running_copy(wine, builds, probe, standin):
    """Installing over a running copy: it is asked to quit and its files are replaced; a
    copy that does not quit, or a file in use, stops a silent run with a non-zero status."""
    programs = wine.user_dir() / "AppData/Local/Programs/Corvella"
    exe = programs / "corvella-desktop.exe"
    (setup1, msi1), (setup2, msi2) = builds

    for kind, install1, install2, remove in (
            ("NSIS", [setup1, "/S"], [setup2, "/S"], [programs / "uninstall.exe", "/S"]),
            ("MSI", ["msiexec", "/i", wine.path(msi1), "/quiet"], ["msiexec", "/i", wine.path(msi2), "/quiet"],
             ["msiexec", "/x", wine.path(msi2), "/quiet"])):
        r = wine.run(*install1)
        check(r.returncode == 0 and exe.is_file() and pe_stamp(exe) != STAMP2, f"{kind}: first build installed")
        copy = RunningCopy(wine, exe, probe, standin)
        check(copy.up, f"{kind}: the installed copy runs and holds the hand-over window")
        r = wine.run(*install2, settle=False, timeout=300)
        code = copy.ended()
        check(r.returncode == 0, f"{kind}: installing over the running copy succeeds ({r.returncode})")
        # The stand-in quits with 0 by itself; the shell's own exit status belongs to its quit
        # path, which the shell's end-to-end run checks.
        check(code == 0 if standin else code is not None, f"{kind}: the running copy quit when asked (exit {code})")
        check(exe.is_file() and pe_stamp(exe) == STAMP2, f"{kind}: the running copy's files were replaced")
        copy.kill()
        wine.wait()

        if standin:
            stubborn = RunningCopy(wine, exe, probe, standin, "--stubborn")
            r = wine.run(*(install1 if kind == "NSIS" else remove), settle=False, timeout=300)
            check(r.returncode != 0, f"{kind}: a silent run over a copy that does not quit fails ({r.returncode})")
            check(exe.is_file() and pe_stamp(exe) == STAMP2, f"{kind}: and leaves the installed files as they were")
            check(stubborn.proc.poll() is None, f"{kind}: the copy that did not quit is not killed")
            stubborn.kill()
            wine.wait()

        if kind == "NSIS":
            # A file in use by some other program: the silent update stops with 2 and, as
            # an update (/R), starts the installed copy again.
            stop = ARTIFACTS / "release-hold"
            holder = wine.start(probe, "hold", wine.path(exe), wine.path(stop))
            time.sleep(3)
            clear_launches(wine)
            r = wine.run(setup1, "/S", "/R", "/UPDATE", "/ARGS", "--from-update", settle=False, timeout=300)
            check(r.returncode == 2, f"NSIS: a silent update that cannot replace a file in use exits 2 ({r.returncode})")
            check(pe_stamp(exe) == STAMP2, "NSIS: the file in use is left as it was")
            if standin:
                got = wait_launches(wine, 1)
                check(got == [["--from-update"]], f"NSIS: the failed update starts the installed copy again ({got!r})")
            else:
                # The shell started again keeps running; the uninstaller below asks it to quit.
                up = wine.run(probe, "wait-window", WAIT, settle=False).returncode == 0
                check(up, "NSIS: the failed update starts the installed copy again")
            stop.write_text("")
            holder.wait(60)
            if standin:
                wine.wait()
        wine.run(*remove)
        check(not exe.exists(), f"{kind}: removed")


def check_app_version(wine, probe, exe, version):
    fields = version_fields(wine, probe, exe)
    want = {"FILEVERSION": version + ".0", "PRODUCTVERSION": version + ".0", "FileVersion": version,
            "ProductVersion": version, "OriginalFilename": "corvella-desktop.exe", "InternalName": "corvella-desktop",
            "ProductName": "Corvella"}
    wrong = {k: fields.get(k) for k, v in want.items() if fields.get(k) != v}
    check(not wrong, f"the executable's version resource carries the project version and its names (wrong: {wrong})")


def package(app, version, out, extra_env):
    env = dict(os.environ, NSIS_DEFINES="-DTRACE_SHORTCUT", **extra_env)
    r = subprocess.run([SOURCE / "scripts/package-windows.sh", app, version, out], env=env, capture_output=True,
                       text=True)
    print(r.stdout, r.stderr)
    if r.returncode != 0:
        sys.exit("package-windows.sh failed")
    return out / f"Corvella_{version}_x64-setup.exe", out / f"Corvella_{version}_x64.msi"


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--artifacts", required=True, type=Path)
    ap.add_argument("--app", type=Path)
    ap.add_argument("--app-version")
    a = ap.parse_args()
    missing = [t for t in ("makensis", "wixl", "msibuild", "msiinfo", "osslsigncode", "openssl", CXX, "Xvfb")
               if not shutil.which(t)]
    missing += [w for w in (WINE, WINESERVER) if not os.path.exists(w)]
    if missing:
        print(f"SKIP: missing {missing}")
        sys.exit(77)
    global ARTIFACTS
    ARTIFACTS = a.artifacts.resolve()
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    ARTIFACTS.mkdir(parents=True)
    build_helpers(ARTIFACTS)
    standin = a.app is None
    app = a.app.resolve() if a.app else ARTIFACTS / "standin_app.exe"
    if standin:
        # The installers only carry the loader; any bytes stand in for it beside the stand-in.
        (ARTIFACTS / "WebView2Loader.dll").write_bytes(b"MZ stand-in loader\n")
    loader = os.environ.get("WEBVIEW2_LOADER") or str(app.parent / "WebView2Loader.dll")
    app2 = ARTIFACTS / "second" / "corvella-desktop.exe"
    app2.parent.mkdir()
    with_stamp(app, app2, STAMP2)
    certs = ARTIFACTS / "certs"
    signing = make_certificates(certs)
    first = package(app, VERSION, ARTIFACTS / "out", {"WEBVIEW2_LOADER": loader})
    second = package(app2, VERSION2, ARTIFACTS / "out2",
                     dict(signing, WEBVIEW2_LOADER=loader,
                          WEBVIEW2_BOOTSTRAPPER=str(ARTIFACTS / "fake_webview2_setup.exe")))
    setup, msi = first
    check_signatures(second, certs)
    check(not verifies(setup, certs / "ca.pem"), "without a certificate nothing is signed")

    prefix = Path(tempfile.mkdtemp(prefix="corvella-wine-"))
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        display = ":" + xvfb.stdout.readline().decode().strip()
        wine = Wine(prefix, display)
        wine.run("wineboot", "-i", timeout=300)
        # A crash shows no dialog that would hold the process.
        wine.reg("add", "HKCU\\Software\\Wine\\WineDbg", "/v", "ShowCrashDialog", "/t", "REG_DWORD", "/d", "0", "/f")
        launcher = ARTIFACTS / "launch_installer.exe"
        probe = ARTIFACTS / "setup_probe.exe"
        test_missing_runtime(wine, setup, msi, second[0])
        test_nsis(wine, setup, launcher, probe, standin)
        test_msi(wine, msi, launcher, standin)
        test_running_copy(wine, (first, second), probe, standin)
        # The signed build, installed: the executable and the uninstaller carry signatures.
        programs = wine.user_dir() / "AppData/Local/Programs/Corvella"
        wine.run(second[0], "/S")
        check_signatures([programs / "corvella-desktop.exe", programs / "uninstall.exe"], certs)
        check(marker(programs / "corvella-desktop.exe") == "NSS", "the signed executable keeps its NSS marker")
        if a.app_version:
            # The build as made (the second build's copy has a higher fixed version).
            check_app_version(wine, probe, app, a.app_version)
        wine.run(programs / "uninstall.exe", "/S")
    finally:
        subprocess.run([WINESERVER, "-k"], env=dict(os.environ, WINEPREFIX=str(prefix)), timeout=60)
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(prefix, ignore_errors=True)
    if failures:
        sys.exit("FAILED:\n  " + "\n  ".join(failures))
    print("all checks passed")


if __name__ == "__main__":
    main()
