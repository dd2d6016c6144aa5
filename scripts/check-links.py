#!/usr/bin/env python3
"""Checks that every link of README.md and docs/*.md into the repository
leads somewhere: the file or folder exists, and a #fragment names a heading
of the Markdown file it points into (as GitHub makes anchors of headings).

    scripts/check-links.py [FILE.md...]

Without arguments it checks README.md and docs/*.md from the repository's
top folder. Links to other sites (with a scheme) are not followed. Prints
each broken link as FILE:LINE: TARGET: REASON and exits 1 if there was one.
"""
import os
import re
import sys

TOP = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# [text](target) and [text](target "title"); images too. Code is skipped.
LINK = re.compile(r"!?\[[^\]]*\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
FENCE = re.compile(r"^\s*(```|~~~)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*#*\s*$")


def anchor(heading):
    """GitHub's anchor for a heading: lower case, markup and punctuation
    dropped except '-' and '_', each space a '-'."""
    text = re.sub(r"`([^`]*)`", r"\1", heading)
    text = re.sub(r"\[([^\]]*)\]\([^)]*\)", r"\1", text)
    text = text.strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def prose_lines(path):
    """The lines outside fenced code blocks, numbered from 1."""
    fenced = False
    with open(path, encoding="utf-8") as markdown:
        for number, line in enumerate(markdown, 1):
            if FENCE.match(line):
                fenced = not fenced
                continue
            if not fenced:
                yield number, line


def anchors(path, cache={}):
    if path not in cache:
        found = set()
        for _, line in prose_lines(path):
            match = HEADING.match(line)
            if match:
                base = anchor(match.group(2))
                name, n = base, 1
                while name in found:  # repeated headings get -1, -2, ...
                    name, n = "%s-%d" % (base, n), n + 1
                found.add(name)
        cache[path] = found
    return cache[path]


def check(path):
    problems = []
    for number, line in prose_lines(path):
        line = re.sub(r"`[^`]*`", "", line)  # inline code is not a link
        for target in LINK.findall(line):
            if re.match(r"^[a-zA-Z][a-zA-Z0-9+.-]*:", target):
                continue
            file_part, _, fragment = target.partition("#")
            resolved = (os.path.normpath(os.path.join(os.path.dirname(path), file_part))
                        if file_part else path)
            where = "%s:%d: %s" % (os.path.relpath(path, TOP), number, target)
            if not os.path.exists(resolved):
                problems.append("%s: no such file" % where)
            elif not os.path.realpath(resolved).startswith(TOP + os.sep):
                problems.append("%s: outside the repository" % where)
            elif fragment and resolved.endswith(".md") and fragment not in anchors(resolved):
                problems.append("%s: no heading with that anchor" % where)
    return problems


def main():
    files = sys.argv[1:]
    if not files:
        docs = os.path.join(TOP, "docs")
        files = [os.path.join(TOP, "README.md")]
        if os.path.isdir(docs):
            files += sorted(os.path.join(docs, name) for name in os.listdir(docs)
                            if name.endswith(".md"))
    problems = [problem for path in files for problem in check(os.path.abspath(path))]
    for problem in problems:
        print(problem)
    print("%d files, %s" % (len(files), "%d broken links" % len(problems) if problems
                            else "every link into the repository leads somewhere"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
