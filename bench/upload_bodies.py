"""Writes the multipart/form-data bodies of the upload benchmark into DIR.

    python3 upload_bodies.py DIR [--large-mib N] [--big]

Each body NAME gets three files: NAME.body (the bytes a browser would post),
NAME.type (its CONTENT_TYPE) and NAME.expect (what every contender must
report for it: one line "field NAME SIZE CRC32" per text field in body
order, then one line "file NAME FILENAME SIZE CRC32" per file in body order,
CRC32 as eight lowercase hex digits). The bodies are deterministic; one whose
three files exist is not written again.

- large: one file of N MiB (default 100) beside two text fields;
- ten_large: ten files of N/10 MiB each;
- near_miss: one file of N MiB that repeats CR LF "--" and the boundary less
  its last character, the worst case of a boundary search;
- small_parts: 10,000 short text fields;
- login: a login form of four fields;
- big (--big only): one file of 1 GiB.
"""
import argparse
import pathlib
import random
import zlib

MIB = 1024 * 1024
# As a browser makes them: 38 characters, two of them '-'.
BOUNDARY = b"----WebKitFormBoundaryu5VjbBAdVxYRw3Kk"
CHUNK = 16 * MIB


class Body:
    """Writes one body part by part, keeping the report it must give."""

    def __init__(self, path):
        self.out = path.open("wb")
        self.fields = []
        self.files = []

    def field(self, name, value):
        self._head(f'name="{name}"'.encode())
        self.out.write(value + b"\r\n")
        self.fields.append(f"field {name} {len(value)} {zlib.crc32(value):08x}")

    def file(self, name, filename, chunks):
        """`chunks` yields the file's bytes piece by piece, so that a file of
        1 GiB never has to be held whole."""
        self._head(f'name="{name}"; filename="{filename}"'.encode(),
                   b"Content-Type: application/octet-stream\r\n")
        size = 0
        crc = 0
        for chunk in chunks:
            self.out.write(chunk)
            size += len(chunk)
            crc = zlib.crc32(chunk, crc)
        self.out.write(b"\r\n")
        self.files.append(f"file {name} {filename} {size} {crc:08x}")

    def _head(self, disposition, extra=b""):
        self.out.write(b"--" + BOUNDARY + b"\r\nContent-Disposition: form-data; " + disposition +
                       b"\r\n" + extra + b"\r\n")

    def close(self):
        self.out.write(b"--" + BOUNDARY + b"--\r\n")
        self.out.close()
        return "".join(line + "\n" for line in self.fields + self.files)


def random_bytes(seed, size):
    generator = random.Random(seed)
    while size > 0:
        piece = min(size, CHUNK)
        yield generator.randbytes(piece)
        size -= piece


def near_misses(size):
    """CR LF "--" and all of the boundary but its last byte, over and over:
    each copy matches the delimiter up to its very end."""
    unit = b"\r\n--" + BOUNDARY[:-1]
    block = unit * (CHUNK // len(unit))
    while size > 0:
        piece = block[:min(size, len(block))]
        yield piece
        size -= len(piece)


def words(generator, count):
    vocabulary = ["plain", "form", "router", "firmware", "photo", "upload", "café", "naïve",
                  "value", "field", "line", "text", "déjà", "vu", "42", "-", "--", "a+b=c"]
    return " ".join(generator.choice(vocabulary) for _ in range(count)).encode()


def write_large(body, mib):
    body.field("title", b"Holiday photos")
    body.field("album", b"2026")
    body.file("upload", "photo.raw", random_bytes(1, mib * MIB))


def write_ten_large(body, mib):
    body.field("title", b"Ten files")
    for index in range(10):
        body.file(f"file{index}", f"part{index}.bin", random_bytes(100 + index, mib * MIB // 10))


def write_near_miss(body, mib):
    body.field("title", b"Near misses")
    body.file("upload", "near-miss.bin", near_misses(mib * MIB))


def write_small_parts(body, _mib):
    generator = random.Random(3)
    for index in range(10000):
        body.field(f"f{index:05d}", words(generator, generator.randint(1, 12)))


def write_login(body, _mib):
    body.field("csrf_token", b"6f1c2a9e8b7d4c3f0a1b2c3d4e5f6a7b")
    body.field("username", b"ada")
    body.field("password", b"correct horse battery staple")
    body.field("remember", b"on")


def write_big(body, _mib):
    body.file("upload", "firmware.img", random_bytes(4, 1024 * MIB))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("dir", type=pathlib.Path)
    parser.add_argument("--large-mib", type=int, default=100)
    parser.add_argument("--big", action="store_true")
    args = parser.parse_args()
    args.dir.mkdir(parents=True, exist_ok=True)
    writers = {"large": write_large, "ten_large": write_ten_large, "near_miss": write_near_miss,
               "small_parts": write_small_parts, "login": write_login}
    if args.big:
        writers["big"] = write_big
    for name, write in writers.items():
        expect = args.dir / f"{name}.expect"
        if expect.exists():
            continue
        body = Body(args.dir / f"{name}.body")
        write(body, args.large_mib)
        report = body.close()
        (args.dir / f"{name}.type").write_text(
            "multipart/form-data; boundary=" + BOUNDARY.decode())
        expect.write_text(report)


if __name__ == "__main__":
    main()
