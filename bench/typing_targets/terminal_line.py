#!/usr/bin/env python3
"""The typing benchmark's program inside a terminal: reads the keys the
terminal sends in raw mode, keeps the line they type (BackSpace erases a
character, Return starts an empty line), shows it, and writes it to the
file named by its argument after every change, whole and then renamed, so
a reader never sees half of it. The line shown is what the user sees."""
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
    line = ""
    write(path, line)
    try:
        while True:
            data = os.read(fd, 4096)
            if not data:
                return
            for ch in data.decode("utf-8", "replace"):
                if ch in ("\x7f", "\x08"):
                    line = line[:-1]
                elif ch in ("\r", "\n"):
                    line = ""
                elif ch == "\x03":
                    return
                elif ch >= " ":
                    line += ch
            sys.stdout.write("\r\x1b[2K" + line)
            sys.stdout.flush()
            write(path, line)
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()
