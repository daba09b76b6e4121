#!/usr/bin/env python3
"""Packs a folder into the client's package format.

    mkpackage.py <folder> <out.dat> [--version TEXT]

Every regular file below the folder becomes an entry named by its path
relative to the folder, with "/" between folders. Tests import this module
to build damaged packages as well (see build_package's keyword arguments).

Layout: 128 bytes of preamble, SHA-1 of everything after it, the 5 LZMA
property bytes, the unpacked size (32-bit little-endian), then the raw LZMA
stream of a Qt data stream (version 14, big-endian) holding the version
text, the entry count and, per entry, name, size and data.
"""
import argparse
import hashlib
import lzma
import os
import struct
import sys

PREAMBLE = b"\0" * 128
NULL_STRING = object()


def qstring(text):
    """A QString as Qt 5's data stream writes it."""
    if text is NULL_STRING:
        return struct.pack(">I", 0xFFFFFFFF)
    raw = text.encode("utf-16-be")
    return struct.pack(">I", len(raw)) + raw


def qbytearray(data):
    return struct.pack(">I", len(data)) + data


def payload(entries, version="1.0", count=None, sizes=None):
    """The data stream: version, count, then (name, size, data) per entry.

    count and sizes override what is written, to make bad packages."""
    out = [qstring(version), struct.pack(">I", len(entries) if count is None else count)]
    for i, (name, data) in enumerate(entries):
        size = len(data) if sizes is None or sizes.get(i) is None else sizes[i]
        out += [qstring(name), struct.pack(">I", size), qbytearray(data)]
    return b"".join(out)


def lzma_raw(data, preset=6):
    """The 5 property bytes and the raw LZMA1 stream for data."""
    alone = lzma.compress(data, format=lzma.FORMAT_ALONE, preset=preset)
    # The .lzma header: 5 property bytes and an 8-byte unpacked size.
    return alone[:5], alone[13:]


def build_package(entries, version="1.0", count=None, sizes=None,
                  unpacked_size=None, cut=0, bad_digest=False, preset=6,
                  raw_payload=None, props=None):
    """Package bytes for entries, a list of (name, bytes).

    unpacked_size overrides the header's size; cut drops that many bytes from
    the end of the LZMA stream (the digest still matches); bad_digest flips a
    bit of the stored SHA-1; raw_payload replaces the data stream; props
    replaces the 5 LZMA property bytes."""
    body = raw_payload if raw_payload is not None else payload(entries, version, count, sizes)
    real_props, stream = lzma_raw(body, preset)
    props = real_props if props is None else bytes(props)
    if cut:
        stream = stream[:-cut]
    size = len(body) if unpacked_size is None else unpacked_size
    checked = props + struct.pack("<i", size) + stream
    digest = bytearray(hashlib.sha1(checked).digest())
    if bad_digest:
        digest[0] ^= 1
    return PREAMBLE + bytes(digest) + checked


def folder_entries(folder):
    entries = []
    for root, dirs, files in os.walk(folder):
        dirs.sort()
        for name in sorted(files):
            path = os.path.join(root, name)
            if not os.path.isfile(path) or os.path.islink(path):
                continue
            rel = os.path.relpath(path, folder).replace(os.sep, "/")
            with open(path, "rb") as f:
                entries.append((rel, f.read()))
    return entries


def main(argv=None):
    parser = argparse.ArgumentParser(description="Pack a folder into a package file.")
    parser.add_argument("folder")
    parser.add_argument("out")
    parser.add_argument("--version", default="1.0", help="version text stored in the package")
    args = parser.parse_args(argv)
    entries = folder_entries(args.folder)
    if not entries:
        sys.exit("mkpackage: no files below %s" % args.folder)
    data = build_package(entries, args.version)
    if len(data) >= 512 * 1024 * 1024:
        sys.exit("mkpackage: package would reach 512 MiB")
    tmp = args.out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, args.out)


if __name__ == "__main__":
    main()
