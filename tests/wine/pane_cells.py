#!/usr/bin/env python3
"""Reads `tmux capture-pane -p -e` output on standard input and prints one
line per cell: row, column, character, foreground, background, bold. The
terminal's default colours count as white on black (what an attribute of
07h shows), a blank's foreground is not seen, and blanks on black at the end
of a row are left out (tmux drops them or not by how they were written), so
two panes that show the same cells compare equal however the program's
escape sequences reached them."""
import re
import sys

SGR = re.compile(r"\x1b\[([0-9;]*)m")


def cells(text):
    fg, bg, bold = 37, 40, False
    for row, line in enumerate(text.split("\n")):
        out = []
        col = 0
        pos = 0
        while pos < len(line):
            m = SGR.match(line, pos)
            if m:
                codes = [int(c) if c else 0 for c in m.group(1).split(";")] or [0]
                for c in codes:
                    if c == 0:
                        fg, bg, bold = 37, 40, False
                    elif c == 1:
                        bold = True
                    elif c == 22:
                        bold = False
                    elif c == 39:
                        fg = 37
                    elif c == 49:
                        bg = 40
                    elif 30 <= c <= 37 or 90 <= c <= 97:
                        fg = c
                    elif 40 <= c <= 47 or 100 <= c <= 107:
                        bg = c
                pos = m.end()
                continue
            ch = line[pos]
            out.append((ch, "-" if ch == " " else fg, bg, int(bold) if ch != " " else 0))
            col += 1
            pos += 1
        while out and out[-1][0] == " " and out[-1][2] == 40:
            out.pop()
        for c, cell in enumerate(out):
            yield f"{row} {c} {cell[0]!r} {cell[1]} {cell[2]} {cell[3]}"


for cell in cells(sys.stdin.read()):
    print(cell)
