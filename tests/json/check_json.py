#!/usr/bin/env python3
"""Checks CGI_json_string with a real JSON parser.

    check_json.py [EMULATOR...] PROGRAM

Sends PROGRAM (json_lines) every byte value, every pair of bytes, every
triple of a set of bytes chosen at the UTF-8 boundaries, and random texts,
and checks that each answer
  - parses as a JSON string (Python's json module, strict),
  - equals the text decoded as UTF-8 with U+FFFD for ill-formed sequences,
    which Python replaces per maximal subpart, as Unicode recommends,
  - holds no raw '<', '>', '&', U+2028 or U+2029, and is itself valid UTF-8.
"""
import itertools
import json
import random
import subprocess
import sys

BOUNDARIES = [0x01, 0x1F, 0x20, 0x22, 0x26, 0x3C, 0x3E, 0x5C, 0x7F, 0x80, 0x8F, 0x90,
              0x9F, 0xA0, 0xA8, 0xA9, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xE2, 0xED,
              0xEF, 0xF0, 0xF4, 0xF5, 0xFF]


def texts():
    for byte in range(1, 256):
        yield bytes([byte])
    for pair in itertools.product(range(1, 256), repeat=2):
        yield bytes(pair)
    for triple in itertools.product(BOUNDARIES, repeat=3):
        yield bytes(triple)
    for quad in itertools.product(BOUNDARIES, repeat=4):
        yield bytes(quad)
    rng = random.Random(1)
    for _ in range(3000):
        length = rng.choice([5, 17, 40, 200, 1000])
        weights = rng.choice([BOUNDARIES, list(range(1, 256)), [0x61, 0xE2, 0x80, 0xA8, 0x3C]])
        yield bytes(rng.choice(weights) for _ in range(length))
    yield b""


def main():
    program = sys.argv[1:]  # a cross build's emulator first, when there is one
    cases = list(texts())
    stdin = "".join(text.hex() + "\n" for text in cases).encode()
    answer = subprocess.run(program, input=stdin, stdout=subprocess.PIPE, check=True).stdout
    lines = answer.split(b"\n")
    if lines[-1] != b"" or len(lines) - 1 != len(cases):
        sys.exit(f"FAIL: {len(lines) - 1} answers for {len(cases)} texts")
    failures = 0
    for text, line in zip(cases, lines):
        problem = None
        try:
            decoded_line = line.decode("utf-8")
            value = json.loads(decoded_line)
            if not isinstance(value, str):
                problem = "not a string"
            elif value != text.decode("utf-8", "replace"):
                problem = f"decodes to {value!r}"
            elif any(c in decoded_line for c in "<>&\u2028\u2029"):
                problem = "holds a byte that is unsafe in a script element"
        except (UnicodeDecodeError, ValueError) as error:
            problem = f"does not parse: {error}"
        if problem:
            failures += 1
            if failures <= 10:
                print(f"FAIL: {text!r} -> {line!r}: {problem}")
    if failures:
        sys.exit(f"{failures} of {len(cases)} texts failed")
    print(f"{len(cases)} texts written as valid JSON strings that parse to the expected text")


main()
