#!/usr/bin/env python3
"""The typing tests' program inside a terminal: reads the keys and pastes
the terminal sends in raw mode and keeps the text they make, as a text
field would: characters go in at the caret, BackSpace erases the one
before it, Return (and a pasted line end) starts a new line, the Left and
Right arrows move the caret, Control+U empties it all. Any other control
character goes in as the terminal shows it ("^V"), so that a shortcut the
terminal took for a character is seen. The text is written to the file
named by its argument after every change, whole and then renamed, so a
reader never sees half of it."""
import codecs
import os
import sys
import termios
import tty


def write(path, text):
    tmp = path + ".tmp"
    with open(tmp, "w", encoding="utf-8") as f:
        f.write(text)
    os.replace(tmp, path)


def main():
    path = sys.argv[1]
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    text, caret, pending = "", 0, ""
    # A character may come split over two reads.
    decoder = codecs.getincrementaldecoder("utf-8")(errors="replace")
    write(path, text)
    try:
        while True:
            data = os.read(fd, 4096)
            if not data:
                return
            pending += decoder.decode(data)
            i = 0
            while i < len(pending):
                ch = pending[i]
                if ch == "\x1b":
                    # An escape sequence: CSI or SS3, ended by a letter or "~".
                    j = i + 1
                    if j >= len(pending):
                        break
                    if pending[j] in "[O":
                        j += 1
                        while j < len(pending) and not (pending[j].isalpha() or pending[j] == "~"):
                            j += 1
                        if j >= len(pending):
                            break
                        final = pending[j]
                        if final == "D":
                            caret = max(0, caret - 1)
                        elif final == "C":
                            caret = min(len(text), caret + 1)
                        i = j + 1
                        continue
                    text, caret = text[:caret] + "^[" + text[caret:], caret + 2
                    i += 1
                    continue
                if ch in ("\x7f", "\x08"):
                    if caret > 0:
                        text, caret = text[:caret - 1] + text[caret:], caret - 1
                elif ch == "\x15":
                    text, caret = "", 0
                elif ch in ("\r", "\n"):
                    text, caret = text[:caret] + "\n" + text[caret:], caret + 1
                elif ch == "\t" or ch >= " ":
                    text, caret = text[:caret] + ch + text[caret:], caret + 1
                else:
                    shown = "^" + chr(ord(ch) + 64)
                    text, caret = text[:caret] + shown + text[caret:], caret + len(shown)
                i += 1
            pending = pending[i:]
            sys.stdout.write("\x1b[H\x1b[2J" + text.replace("\n", "\r\n"))
            sys.stdout.flush()
            write(path, text)
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()
