#!/usr/bin/env python3
"""The Windows installers under Wine: scripts/package-windows.sh builds the NSIS
installer and the MSI around an executable, and a private Wine prefix shows what
they do with the command lines the updater uses.

    windows_installers.py --artifacts DIR [--app APP.exe]

Without --app the installers wrap a stand-in (tests/packaging/windows/standin_app.cpp,
built here with mingw-w64) that records each launch's arguments; with --app they
wrap that executable and only the install, shortcut and uninstall checks apply.
Exit status 77 (skipped) when the Windows tools are not installed.
"""
import argparse
import os
import shutil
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

    def run(self, *args, timeout=180):
        r = subprocess.run([WINE, *map(str, args)], env=self.env, capture_output=True, text=True, timeout=timeout)
        self.wait()
        return r

    def wait(self):
        # Installers hand work to child processes (the uninstaller copies itself to
        # the temp folder first): wait until the prefix runs nothing.
        subprocess.run([WINESERVER, "-w"], env=self.env, timeout=300)

    def user_dir(self):
        users = [p for p in (self.prefix / "drive_c/users").iterdir() if p.name not in ("Public", "public")]
        return users[0]

    def reg_query(self, key):
        r = subprocess.run([WINE, "reg", "query", key], env=self.env, capture_output=True, text=True, timeout=60)
        return r.returncode == 0, r.stdout

    @staticmethod
    def path(p):
        return "Z:" + str(p).replace("/", "\\")


def marker(exe):
    r = subprocess.run([sys.executable, SOURCE / "packaging/bundle_marker.py", exe], capture_output=True, text=True)
    return r.stdout.strip()


def launches(wine):
    log = wine.user_dir() / "AppData/Local/corvella-standin/launches.log"
    if not log.exists():
        return []
    out = []
    for line in log.read_text().splitlines():
        count, *hexes = line.split("|")
        out.append([bytes.fromhex(h).decode() for h in hexes][: int(count)])
    return out


def clear_launches(wine):
    log = wine.user_dir() / "AppData/Local/corvella-standin/launches.log"
    if log.exists():
        log.unlink()


def wait_launches(wine, n, timeout=30):
    end = time.monotonic() + timeout
    while time.monotonic() < end and len(launches(wine)) < n:
        time.sleep(0.25)
    return launches(wine)


def build_helpers(out):
    for name, libs in (("standin_app", ["-mwindows"]), ("launch_installer", [])):
        r = subprocess.run([CXX, "-O2", "-municode", "-static", "-o", out / f"{name}.exe", HERE / f"windows/{name}.cpp",
                            *libs], capture_output=True, text=True)
        if r.returncode != 0:
            sys.exit(f"building {name} failed:\n{r.stderr}")


def test_nsis(wine, setup, launcher, standin):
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
    ok, out = wine.reg_query(f"HKCU\\Software\\Classes\\AppUserModelId\\{APP_ID}")
    check(ok and "Corvella" in out, "application identifier registered for toasts")
    ok, out = wine.reg_query(f"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{APP_ID}")
    check(ok and VERSION in out and "uninstall.exe" in out, "uninstall entry written")
    if standin:
        time.sleep(1)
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

    r = wine.run(programs / "uninstall.exe", "/S")
    for _ in range(40):
        if not exe.exists():
            break
        time.sleep(0.25)
    check(not exe.exists() and not (programs / "uninstall.exe").exists() and not programs.exists(),
          "uninstall removes the installed files and folder")
    check(not shortcut.exists(), "uninstall removes the shortcut")
    check(not wine.reg_query(f"HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\{APP_ID}")[0]
          and not wine.reg_query(f"HKCU\\Software\\Classes\\AppUserModelId\\{APP_ID}")[0],
          "uninstall removes its registry keys")


def test_msi(wine, msi, launcher, standin):
    programs = wine.user_dir() / "AppData/Local/Programs/Corvella"
    exe = programs / "corvella-desktop.exe"
    tables = subprocess.run(["msiinfo", "export", msi, "MsiShortcutProperty"], capture_output=True, text=True).stdout
    check(f"System.AppUserModel.ID\t{APP_ID}" in tables, "MSI shortcut carries the application identifier")
    clear_launches(wine)
    params = ARTIFACTS / "msi-params.txt"
    args = ARGS_MSI if standin else []
    text = (f"/i {wine.path(msi)} /quiet /promptrestart AUTOLAUNCHAPP=True "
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
    r = wine.run("msiexec", "/x", wine.path(msi), "/quiet")
    check(not exe.exists() and not (programs / "WebView2Loader.dll").exists(), "msiexec /x removes the installed files")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--artifacts", required=True, type=Path)
    ap.add_argument("--app", type=Path)
    a = ap.parse_args()
    missing = [t for t in ("makensis", "wixl", "msibuild", "msiinfo", CXX, "Xvfb") if not shutil.which(t)]
    missing += [w for w in (WINE, WINESERVER) if not os.path.exists(w)]
    if missing:
        print(f"SKIP: missing {missing}")
        sys.exit(77)
    global ARTIFACTS
    ARTIFACTS = a.artifacts.resolve()
    shutil.rmtree(ARTIFACTS, ignore_errors=True)
    ARTIFACTS.mkdir(parents=True)
    build_helpers(a.artifacts)
    app = a.app or a.artifacts / "standin_app.exe"
    env = dict(os.environ, NSIS_DEFINES="-DTRACE_SHORTCUT")
    if not a.app:
        # The installers only carry the loader; any bytes stand in for it beside the stand-in.
        (a.artifacts / "WebView2Loader.dll").write_bytes(b"MZ stand-in loader\n")
    r = subprocess.run([SOURCE / "scripts/package-windows.sh", app, VERSION, a.artifacts / "out"],
                       env=env, capture_output=True, text=True)
    print(r.stdout, r.stderr)
    if r.returncode != 0:
        sys.exit("package-windows.sh failed")
    setup = a.artifacts / "out" / f"Corvella_{VERSION}_x64-setup.exe"
    msi = a.artifacts / "out" / f"Corvella_{VERSION}_x64.msi"

    prefix = Path(tempfile.mkdtemp(prefix="corvella-wine-"))
    xvfb = subprocess.Popen(["Xvfb", "-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
                            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL)
    try:
        display = ":" + xvfb.stdout.readline().decode().strip()
        wine = Wine(prefix, display)
        wine.run("wineboot", "-i", timeout=300)
        launcher = a.artifacts / "launch_installer.exe"
        test_nsis(wine, setup, launcher, a.app is None)
        test_msi(wine, msi, launcher, a.app is None)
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
