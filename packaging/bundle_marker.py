#!/usr/bin/env python3
"""Rewrites the bundle-type marker of a built executable in place.

    bundle_marker.py FILE TYPE     TYPE: DEB, RPM, APP, MSI or NSS
    bundle_marker.py FILE          prints the current type

The marker is the 27-byte text "corvella.bundle-type.v1=" plus three letters. It
must occur exactly once: a file without it is not the shell, and a second copy
would leave the shell reading a value the packager never set.
"""
import re
import sys

PREFIX = b"corvella.bundle-type.v1="
TYPES = {"DEB", "RPM", "APP", "MSI", "NSS"}


def find(data):
    hits = [m.start() for m in re.finditer(re.escape(PREFIX) + rb"[A-Z]{3}", data)]
    if len(hits) != 1:
        raise SystemExit(f"bundle_marker: expected one marker, found {len(hits)}")
    return hits[0] + len(PREFIX)


def main(argv):
    if len(argv) not in (2, 3) or (len(argv) == 3 and argv[2] not in TYPES):
        raise SystemExit(__doc__)
    with open(argv[1], "rb") as f:
        data = bytearray(f.read())
    at = find(data)
    if len(argv) == 2:
        print(data[at:at + 3].decode())
        return
    data[at:at + 3] = argv[2].encode()
    with open(argv[1], "r+b") as f:
        f.seek(at)
        f.write(argv[2].encode())


if __name__ == "__main__":
    main(sys.argv)
