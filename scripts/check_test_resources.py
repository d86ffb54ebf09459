#!/usr/bin/env python3
"""Checks that every test of a build takes its share of the cores.

`make test` runs more jobs than there are cores, the extra ones for the
cases that type at a person's pace, which take one of the "typists"; every
other test must take some of the "cores" resource, or it would run beside
as many others as the jobs allow.
Lists each test that takes none, and each typing case that takes some.
A binary's waiting cases are registered apart from its others; each test
must be registered once, with one group of resources (a second group would
be taken on top of the first).
"""

import collections
import json
import subprocess
import sys


def groups(test):
    for prop in test.get("properties", []):
        if prop["name"] == "RESOURCE_GROUPS":
            return prop["value"]
    return []


def takes(test, resource):
    return any(req[".type"] == resource for group in groups(test) for req in group["requirements"])


def main():
    if len(sys.argv) != 2:
        print("usage: check_test_resources.py <build folder>", file=sys.stderr)
        return 2
    listing = subprocess.run(["ctest", "--test-dir", sys.argv[1], "--show-only=json-v1"],
                             check=True, capture_output=True, text=True).stdout
    tests = json.loads(listing)["tests"]
    if not tests:
        print("no tests are registered in", sys.argv[1])
        return 1
    wrong = []
    for name, count in collections.Counter(test["name"] for test in tests).items():
        if count > 1:
            wrong.append(f"{name}: registered {count} times")
    for test in tests:
        if len(groups(test)) > 1:
            wrong.append(f"{test['name']}: takes {len(groups(test))} groups of resources")
        typing = takes(test, "desk") and takes(test, "typists") and not takes(test, "cores") and \
            all(req["slots"] == 1 for group in groups(test) for req in group["requirements"])
        if not takes(test, "cores") and not typing:
            wrong.append(f"{test['name']}: takes none of the cores")
    for line in wrong:
        print(line)
    print(f"{len(tests)} tests, {len(wrong)} without their cores, twice or in two groups")
    return 1 if wrong else 0


if __name__ == "__main__":
    sys.exit(main())
