#!/usr/bin/python3
"""The updater's Windows installation under Wine, end to end: install_probe.exe runs
install_update with the real launch (ShellExecuteW, exit 0) on a real NSIS installer
(makensis) and a real MSI package (wixl). The NSIS installer records the command line
it got; msiexec.exe is a recording stand-in under the probe's SYSTEMROOT. The recorded
text must equal the parameter list for each install mode and for arguments that need
escaping, written out below by hand.

usage: run_install_probe.py --probe EXE --recorder EXE --wine WRAPPER --work DIR
Exit status: 0 pass, 1 failure, 2 the tools (makensis, wixl) are missing.
"""
from __future__ import annotations

import argparse
import os
import re
import shutil
import subprocess
import sys
import time
import zipfile
from pathlib import Path

HERE = Path(__file__).resolve().parent
WORK_FOLDER = "Corvella-1.3.0-updater-"

# The shell's own arguments (after the program path), awkward ones included.
ARGS = ["--minimized", "a b", "", 'say "hi"', "C:\\dir with space\\", "-k=v w", "/S", "ünï", 'x\\"y', "trailing\\"]
# Each of them as the NSIS rule writes it, then as the MSI property rule does.
NSIS_ARGS = r'--minimized "a b" "" "say \"hi\"" "C:\dir with space\\" "-k=v w" "/S" ünï x\\\"y trailing\ '.rstrip()
MSI_ARGS = (r'LAUNCHAPPARGS="--minimized ""a b"" """" ""say """"hi"""""" ""C:\dir with space\"" -k=""v w"" /S ünï '
            r'""x\""""y"" trailing\"')
INSTALLER_ARGS = ["--installer-flag", "/NOICONS"]

failures: list[str] = []


def check(ok: bool, what: str) -> None:
    print(("ok   " if ok else "FAIL ") + what, flush=True)
    if not ok:
        failures.append(what)


def win(p: Path) -> str:
    return "Z:" + str(p).replace("/", "\\")


def split_program(line: str) -> tuple[str, str]:
    """The program token of a command line (quoted or not) and the text after it."""
    if line.startswith('"'):
        end = line.index('"', 1)
        return line[1:end], line[end + 1:].removeprefix(" ")
    program, _, rest = line.partition(" ")
    return program, rest


def matches(pattern: str, text: str) -> bool:
    """`pattern` with {work} standing for the work folder's random part."""
    regex = re.escape(pattern).replace(re.escape("{work}"), "[A-Za-z0-9]{6}")
    return re.fullmatch(regex, text) is not None


class Probe:
    def __init__(self, opts: argparse.Namespace, work: Path):
        self.wine = [str(Path(opts.wine).resolve())]
        self.probe = Path(opts.probe).resolve()
        self.work = work

    def install(self, name: str, package: Path, mode: str | None, args: list[str],
                systemroot: Path | None = None) -> tuple[subprocess.CompletedProcess, Path, Path, str | None]:
        case = self.work / name
        (case / "tmp").mkdir(parents=True)
        record = case / "record.txt"
        env = dict(os.environ,
                   CORVELLA_PROBE_PACKAGE=win(package), CORVELLA_PROBE_TEMP=win(case / "tmp"),
                   CORVELLA_PROBE_PRE_EXIT=win(case / "pre-exit.txt"),
                   CORVELLA_PROBE_INSTALLER_ARGS="|".join(INSTALLER_ARGS), CORVELLA_RECORD=win(record))
        if mode:
            env["CORVELLA_PROBE_MODE"] = mode
        if systemroot:
            env["CORVELLA_PROBE_SYSTEMROOT"] = win(systemroot)
        r = subprocess.run([*self.wine, str(self.probe), *args], env=env, capture_output=True, text=True,
                           timeout=300)
        # The installer runs on its own after the probe ended: wait for its record.
        deadline = time.monotonic() + 120
        while r.returncode == 0 and not record.exists() and time.monotonic() < deadline:
            time.sleep(0.2)
        line = None
        if record.exists():
            raw = record.read_bytes()
            line = raw.decode("utf-16-le") if name.startswith("nsis") or name.startswith("zip") else raw.decode()
        return r, case, record, line


def build_packages(work: Path, recorder: Path) -> dict[str, Path]:
    out = {}
    out["nsis"] = work / "recorder-setup.exe"
    subprocess.run(["makensis", "-V2", f"-DOUTFILE={out['nsis']}", str(HERE / "recorder.nsi")], check=True)
    (work / "readme.txt").write_text("Corvella update test\n")
    out["msi"] = work / "package.msi"
    subprocess.run(["wixl", "-o", str(out["msi"]), str(HERE / "package.wxs")], cwd=work, check=True)
    # A zip with the NSIS installer among other files, and one whose only installer has
    # an upper-case extension (the extension test is case-sensitive).
    out["zip"] = work / "package.zip"
    with zipfile.ZipFile(out["zip"], "w") as z:
        z.writestr("README.txt", "read me")
        z.write(out["nsis"], "setup.exe")
    out["zip-upper"] = work / "upper.zip"
    with zipfile.ZipFile(out["zip-upper"], "w") as z:
        z.write(out["nsis"], "SETUP.EXE")
    out["garbage"] = work / "garbage.bin"
    out["garbage"].write_bytes(b"#!/bin/sh\necho not an installer\n")
    # msiexec.exe as the shell finds it: SYSTEMROOT\System32\msiexec.exe.
    out["systemroot"] = work / "systemroot"
    (out["systemroot"] / "System32").mkdir(parents=True)
    shutil.copy(recorder, out["systemroot"] / "System32" / "msiexec.exe")
    return out


def check_launch(probe: Probe, name: str, package: Path, mode: str | None, expected_program: str,
                 expected_params: str, systemroot: Path | None = None) -> None:
    r, case, _, line = probe.install(name, package, mode, ARGS, systemroot)
    check(r.returncode == 0, f"{name}: the probe ended with status 0 after the launch "
                             f"(status {r.returncode}, {r.stderr.strip()[-300:]})")
    check((case / "pre-exit.txt").exists(), f"{name}: the pre-exit clean-up ran once the installer was started")
    check(line is not None, f"{name}: the installer was started and recorded its command line")
    if line is None:
        return
    program, params = split_program(line)
    tmp = win(case / "tmp")
    check(matches(expected_program.format_map({"tmp": tmp, "work": "{work}"}), program),
          f"{name}: program {program!r}")
    want = expected_params.format_map({"tmp": tmp, "work": "{work}"})
    check(matches(want, params), f"{name}: parameters\n       got  {params}\n       want {want}")


def main() -> int:
    ap = argparse.ArgumentParser()
    ap.add_argument("--probe", required=True)
    ap.add_argument("--recorder", required=True)
    ap.add_argument("--wine", required=True)
    ap.add_argument("--work", required=True)
    opts = ap.parse_args()
    missing = [t for t in ("makensis", "wixl") if shutil.which(t) is None]
    if missing:
        print(f"missing tools: {', '.join(missing)}", file=sys.stderr)
        return 2
    work = Path(opts.work).resolve()
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    packages = build_packages(work, Path(opts.recorder).resolve())
    probe = Probe(opts, work)

    nsis_program = "{tmp}\\" + WORK_FOLDER + "{work}\\Corvella-1.3.0-installer.exe"
    installer_args = " ".join(INSTALLER_ARGS)
    # An "MZ" package is run as the NSIS installer, in each mode; no windows settings: passive.
    for name, mode, mode_args in [("nsis-quiet", "quiet", "/S /R "), ("nsis-passive", "passive", "/P /R "),
                                  ("nsis-basicui", "basicUi", ""), ("nsis-default", None, "/P /R ")]:
        check_launch(probe, name, packages["nsis"], mode, nsis_program,
                     f"{mode_args}/UPDATE /ARGS {NSIS_ARGS} {installer_args}")
    # From a zip: the extracted installer itself is started.
    check_launch(probe, "zip-quiet", packages["zip"], "quiet", "{tmp}\\" + WORK_FOLDER + "{work}\\setup.exe",
                 f"/S /R /UPDATE /ARGS {NSIS_ARGS} {installer_args}")
    # An MSI package goes to SYSTEMROOT\System32\msiexec.exe; the package path is not quoted.
    msiexec = win(packages["systemroot"]) + "\\System32\\msiexec.exe"
    msi_path = "{tmp}\\" + WORK_FOLDER + "{work}\\Corvella-1.3.0-installer.msi"
    for name, mode, switch in [("msi-quiet", "quiet", "/quiet"), ("msi-passive", "passive", "/passive"),
                               ("msi-basicui", "basicUi", "/qb+")]:
        check_launch(probe, name, packages["msi"], mode, msiexec,
                     f"/i {msi_path} {switch} /promptrestart {installer_args} AUTOLAUNCHAPP=True {MSI_ARGS}",
                     packages["systemroot"])

    # Packages that cannot be installed, and an installer the system cannot start (no
    # msiexec.exe where SYSTEMROOT says): the error comes back, nothing starts, no clean-up,
    # and the process runs on.
    no_msiexec = work / "empty-systemroot"
    (no_msiexec / "System32").mkdir(parents=True)
    for name, package, message, systemroot in [
            ("zip-upper", packages["zip-upper"], "binary for the current target not found in the archive", None),
            ("garbage", packages["garbage"], "invalid updater binary format", None),
            ("msi-not-started", packages["msi"], "The installer could not be started: ", no_msiexec)]:
        r, case, record, _ = probe.install(name, package, "quiet", ARGS, systemroot)
        check(r.returncode == 1 and f"install_update returned: {message}" in r.stderr,
              f"{name}: install_update fails with {message!r} ({r.stderr.strip()[-300:]})")
        check(not record.exists() and not (case / "pre-exit.txt").exists(),
              f"{name}: nothing was started and the shell was not cleaned up")

    if failures:
        print(f"{len(failures)} check(s) failed")
        return 1
    shutil.rmtree(work, ignore_errors=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
