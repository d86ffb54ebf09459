#!/usr/bin/env python3
"""Lists the tests of a ctest run that skipped, each with the reason it gave.

Reads the JUnit report ctest writes with --output-junit. A GoogleTest case
that calls GTEST_SKIP prints "<file>:<line>: Skipped", then its message,
then "[  SKIPPED ] <name>"; ctest marks such a case skipped. A case that
skipped without a message, or a test ctest did not run at all, is listed
with what ctest says of it.
"""

import sys
import xml.etree.ElementTree as ElementTree


def reason(output: str) -> str:
    lines = output.splitlines()
    for at, line in enumerate(lines):
        if line.rstrip().endswith(": Skipped"):
            message = []
            for following in lines[at + 1:]:
                if following.startswith("[  SKIPPED ]") or following.startswith("[       OK ]"):
                    break
                if following.strip():
                    message.append(following.strip())
            return " ".join(message) or "(no reason given)"
    return ""


def main() -> int:
    if len(sys.argv) != 2:
        print("usage: skipped_tests.py <ctest JUnit report>", file=sys.stderr)
        return 2
    try:
        suites = ElementTree.parse(sys.argv[1]).getroot()
    except (OSError, ElementTree.ParseError) as error:
        print(f"skipped tests: no report to read ({error})", file=sys.stderr)
        return 1
    skipped = []
    for case in suites.iter("testcase"):
        mark = case.find("skipped")
        if mark is None:
            continue
        output = "".join(part.text or "" for part in case.findall("system-out"))
        why = reason(output) or mark.get("message") or "(no reason given)"
        skipped.append((case.get("name", "?"), why))
    if not skipped:
        print("No test skipped.")
        return 0
    print(f"{len(skipped)} {'test' if len(skipped) == 1 else 'tests'} skipped:")
    for name, why in sorted(skipped):
        print(f"  {name}: {why}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
