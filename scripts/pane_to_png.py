#!/usr/bin/env python3
"""Renders a tmux pane capture (capture-pane -e -p) as a PNG with ansilove.

tmux writes UTF-8 and SGR colours 30-37/90-97 and 40-47/100-107; ansilove
reads code page 437 with bold for bright foregrounds and blink for bright
backgrounds (iCE colours). This script translates one into the other.
usage: pane_to_png.py CAPTURE OUT.png
"""
import re
import subprocess
import sys
import tempfile

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cp437(text):
    out = bytearray()
    for ch in text:
        try:
            out += ch.encode("cp437")
        except UnicodeEncodeError:
            out += b"?"
    return bytes(out)


def main():
    capture, png = sys.argv[1], sys.argv[2]
    rows = open(capture, encoding="utf-8").read().split("\n")
    if rows and rows[-1] == "":
        rows.pop()  # the capture's last line end
    # As wide as the widest row, 80 columns at least.
    cols = max([80] + [len(SGR.sub("", row)) for row in rows])
    art = bytearray()
    fg, bg = 7, 0
    for row in rows:
        # Rows are exactly cols cells: ansilove wraps there by itself, so no
        # line end is sent; a row tmux trimmed is filled up with blanks.
        width = len(SGR.sub("", row))
        row += " " * max(0, cols - width)
        pos = 0
        for m in SGR.finditer(row):
            art += cp437(row[pos:m.start()])
            pos = m.end()
            for p in (m.group(1) or "0").split(";"):
                n = int(p or 0)
                if n == 0:
                    fg, bg = 7, 0
                elif 30 <= n <= 37:
                    fg = n - 30
                elif 90 <= n <= 97:
                    fg = n - 90 + 8
                elif 40 <= n <= 47:
                    bg = n - 40
                elif 100 <= n <= 107:
                    bg = n - 100 + 8
                elif n == 39:
                    fg = 7
                elif n == 49:
                    bg = 0
            attrs = ["0"]
            if fg >= 8:
                attrs.append("1")
            if bg >= 8:
                attrs.append("5")
            attrs += [str(30 + fg % 8), str(40 + bg % 8)]
            art += b"\x1b[" + ";".join(attrs).encode() + b"m"
        art += cp437(row[pos:])
    with tempfile.NamedTemporaryFile(suffix=".ans") as f:
        f.write(bytes(art))
        f.flush()
        subprocess.run(["ansilove", "-i", "-c", str(cols), "-o", png, f.name], check=True,
                       stdout=subprocess.DEVNULL)


if __name__ == "__main__":
    main()
