#!/usr/bin/env python3
"""Prints each failed test of a ctest run with its own failure lines.

Reads the JUnit report ctest writes with --output-junit. ctest prints a
failed test's output as the test ends, far above the run's last lines; a
log that keeps only those would lose why it failed. For each failed test:
its name and time, each GoogleTest failure message ("<file>:<line>:
Failure" and the lines that follow it, up to the test's end or the next
message), then the test's last lines of output that those did not show.
A test that printed no failure message (a crash, a time-out, a sanitizer's
report) shows its last lines only.
"""

import argparse
import sys
import xml.etree.ElementTree as ElementTree

# A failure message ends where GoogleTest goes on to its next message or
# ends the case; past this many lines (a program's log put into the
# message) the rest of it is left out, but for its trace.
MESSAGE_LINES = 20
# At most this many messages; a case repeated in rounds fails alike in each.
MESSAGES = 5
TAIL_LINES = 30
ENDS_A_MESSAGE = ("[  FAILED  ]", "[       OK ]", "[ RUN      ]", "[  SKIPPED ]")


def starts_a_message(line: str) -> bool:
    text = line.rstrip()
    return text.endswith(": Failure") or text.endswith(": error: Death test") or "==ERROR: " in text


def failure_messages(lines: list[str]) -> list[tuple[int, int]]:
    """The [first, end) line ranges of the failure messages, in order."""
    found = []
    at = 0
    while at < len(lines):
        if not starts_a_message(lines[at]):
            at += 1
            continue
        end = at + 1
        while end < len(lines) and not lines[end].startswith(ENDS_A_MESSAGE) and not starts_a_message(lines[end]):
            end += 1
        found.append((at, end))
        at = end
    return found


def report(name: str, time: str, output: str, tail_lines: int) -> list[str]:
    lines = output.rstrip("\n").splitlines() if output.strip() else []
    shown = [f"== {name} ({time} s)"]
    if not lines:
        return shown + ["  (no output)"]
    messages = failure_messages(lines)
    in_message = set()
    for first, end in messages[:MESSAGES]:
        cut = min(end, first + MESSAGE_LINES)
        shown += ["  " + line for line in lines[first:cut]]
        in_message.update(range(first, cut))
        if cut < end:
            # Its trace (the round a case was in) still shows.
            trace = next((at for at in range(cut, end) if lines[at].startswith("Google Test trace:")), end)
            shown.append(f"  [{trace - cut} more lines of this message]")
            kept = range(trace, min(end, trace + MESSAGE_LINES))
            shown += ["  " + lines[at] for at in kept]
            in_message.update(kept)
    if len(messages) > MESSAGES:
        shown.append(f"  [{len(messages) - MESSAGES} more failure messages]")
    # The last lines, but for those of the messages shown above.
    rest = [at for at in range(len(lines)) if at not in in_message]
    tail = rest[-tail_lines:]
    if messages and tail:
        shown.append("  ...")
    shown += ["  " + lines[at] for at in tail]
    return shown


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("report", help="ctest's JUnit report")
    parser.add_argument("--lines", type=int, default=TAIL_LINES, help="last lines of output shown per test")
    arguments = parser.parse_args()
    try:
        suites = ElementTree.parse(arguments.report).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"failed tests: no report to read ({error})", file=sys.stderr)
        return 1
    failed = [case for case in suites.iter("testcase") if case.get("status") == "fail"]
    if not failed:
        return 0
    print(f"What {'the failed test' if len(failed) == 1 else 'each failed test'} printed last:")
    for case in failed:
        output = "".join(part.text or "" for part in case.findall("system-out"))
        for line in report(case.get("name", "?"), case.get("time", "?"), output, arguments.lines):
            print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
