"""Python's multipart (Debian's python3-multipart) as a peer of the upload
benchmark: feeds standard input to a multipart.FormParser in 1 MiB chunks
(the size its own parse_form reads), files over 1 MiB going to temporary
files in $TMPDIR that are removed when closed. With UPLOAD_BENCH_REPORT set
it prints what it stored, as upload_bodies.py describes.

    /usr/bin/python3 upload_peer.py
"""
import os
import sys
import tempfile
import zlib

import multipart
from multipart.multipart import parse_options_header

fields = []
files = []


def crc_of(stream):
    stream.seek(0)
    crc = 0
    while chunk := stream.read(1 << 20):
        crc = zlib.crc32(chunk, crc)
    return crc


def main():
    content_type, params = parse_options_header(os.environ["CONTENT_TYPE"])
    parser = multipart.FormParser(content_type.decode(), fields.append, files.append,
                                  boundary=params[b"boundary"],
                                  config={"UPLOAD_DIR": tempfile.gettempdir()})
    remaining = int(os.environ["CONTENT_LENGTH"])
    stdin = sys.stdin.buffer
    while remaining > 0:
        chunk = stdin.read(min(remaining, 1 << 20))
        if not chunk:
            sys.exit("upload_peer.py: the body is shorter than CONTENT_LENGTH")
        parser.write(chunk)
        remaining -= len(chunk)
    parser.finalize()
    if os.environ.get("UPLOAD_BENCH_REPORT"):
        for field in fields:
            value = field.value or b""
            print(f"field {field.field_name.decode()} {len(value)} {zlib.crc32(value):08x}")
        for file in files:
            print(f"file {file.field_name.decode()} {file.file_name.decode()} {file.size} "
                  f"{crc_of(file.file_object):08x}")
    for file in files:
        file.close()


main()
