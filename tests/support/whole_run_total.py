#!/usr/bin/env python3
"""Adds up the whole runs of a CI run (whole_run.py --summary): prints a line
for each run, its shards as one, each case that skipped with its reason, and
the number of cases they ran. It fails
when a case that CTest holds as a test of its own (label "case") ran in no
whole run, or in more than one: a program whose cases CTest lists but which
has no whole run would otherwise pass CI without running them at all.

usage: whole_run_total.py BUILD [--listing FILE]
(the summaries are BUILD/whole-runs/*.json; the cases are what
`ctest -C Whole --show-only=json-v1` lists in BUILD, or FILE holds that)
"""

import argparse
import glob
import json
import os
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from whole_run import skip_lines, summary_line  # noqa: E402

# Names of a program's cases shown when they ran in no whole run.
SHOWN_CASES = 10


def listed_cases(listing):
    """program -> the cases CTest runs one by one (label "case"), by their
    gtest names."""
    programs = {}
    for test in listing.get("tests", []):
        properties = {p["name"]: p["value"] for p in test.get("properties", [])}
        command = test.get("command") or []
        if "case" not in (properties.get("LABELS") or []) or not command:
            continue
        name = test["name"]
        for word in command[1:]:
            if word.startswith("--gtest_filter="):
                name = word[len("--gtest_filter="):]
        programs.setdefault(os.path.realpath(command[0]), set()).add(name)
    return programs


def read_listing(build, listing_file):
    if listing_file:
        with open(listing_file) as f:
            return json.load(f)
    listing = subprocess.run(["ctest", "-C", "Whole", "--show-only=json-v1"], cwd=build, stdin=subprocess.DEVNULL,
                             capture_output=True, text=True, errors="replace", timeout=600)
    if listing.returncode != 0:
        sys.exit(f"listing CTest's tests in {build} failed (status {listing.returncode}):\n{listing.stderr}")
    return json.loads(listing.stdout)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build")
    parser.add_argument("--listing", help="CTest's listing (--show-only=json-v1), instead of asking ctest")
    options = parser.parse_args()

    runs = {}  # name -> summaries of its shards
    for path in sorted(glob.glob(os.path.join(options.build, "whole-runs", "*.json"))):
        with open(path) as f:
            part = json.load(f)
        runs.setdefault(part["name"], []).append(part)

    problems = []
    ran = {}  # program -> case -> the runs it ran in
    total = disabled = 0
    for name, parts in runs.items():
        print(summary_line(name, parts))
        for line in skip_lines(parts):
            print("    " + line)
        shards = {part["shards"] for part in parts}
        numbers = sorted(part["shard"] for part in parts)
        if len(shards) != 1 or numbers != list(range(1, shards.pop() + 1)):
            problems.append(f"{name}: the summaries of its shards are {numbers} of {sorted({p['shards'] for p in parts})}")
        for part in parts:
            total += len(part["cases"])
            disabled += len(part["disabled"])
            for case in list(part["cases"]) + part["disabled"]:
                ran.setdefault(part["program"], {}).setdefault(case, []).append(name)
    print(f"tests: {total} cases ran in the whole runs ({disabled} disabled)")

    for program, cases in ran.items():
        twice = sorted(case for case, names in cases.items() if len(names) > 1)
        if twice:
            problems.append(f"{os.path.basename(program)}: {len(twice)} of its cases ran in more than one whole run "
                            f"or shard: {', '.join(twice[:SHOWN_CASES])}")
    for program, cases in sorted(listed_cases(read_listing(options.build, options.listing)).items()):
        missing = sorted(cases - set(ran.get(program, {})))
        if not missing:
            continue
        if program not in ran:
            what = f"its {len(cases)} cases are CTest tests (label case), but it has no whole run"
        else:
            what = f"{len(missing)} of its cases that CTest holds (label case) ran in no whole run"
        more = f" and {len(missing) - SHOWN_CASES} more" if len(missing) > SHOWN_CASES else ""
        problems.append(f"{os.path.basename(program)}: {what}: {', '.join(missing[:SHOWN_CASES])}{more}")

    for problem in problems:
        print("whole runs: " + problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
