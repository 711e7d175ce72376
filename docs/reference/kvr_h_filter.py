#!/usr/bin/env python3
"""Doxygen input filter for include/kvr.h.

The header documents itself in plain C comments, the style every host reads.
For the reference, this filter marks them as documentation as Doxygen expects:
the opening comment documents the file, a comment that ends on the line just
above a declaration documents that declaration, and a comment after a member
or a #define on the same line documents that member. Other comments (section
rules, notes standing apart from any declaration) stay plain. The line count
is kept, so Doxygen's line numbers are the header's.
"""
import re
import sys


def filtered(lines):
    out = list(lines)
    i, first = 0, True
    while i < len(out):
        line = out[i]
        opener = re.match(r"^(\s*)/\*(?![*!])(.*)$", line)
        if opener:
            end = i
            while "*/" not in out[end]:
                end += 1
            following = out[end + 1] if end + 1 < len(out) else ""
            if first:
                out[i] = opener.group(1) + "/** @file" + ("\n" if opener.group(2).strip() == "" else " " + opener.group(2) + "\n")
                if out[i].endswith("\n\n"):
                    out[i] = out[i][:-1]
            elif following.strip() and not following.lstrip().startswith(("/*", "#endif", "#if", "}")):
                out[i] = opener.group(1) + "/**" + opener.group(2) + "\n"
            first = False
            i = end + 1
            continue
        # A trailing comment after code documents that code.
        out[i] = re.sub(r"(\S.*?)\s/\*(?![*!<])\s", r"\1 /**< ", line, count=1) if not line.lstrip().startswith("/*") else line
        i += 1
    return out


if __name__ == "__main__":
    with open(sys.argv[1], encoding="utf-8") as f:
        sys.stdout.write("".join(filtered(f.readlines())))
