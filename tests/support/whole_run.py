#!/usr/bin/env python3
"""Runs a GoogleTest program's cases whole: all in one process, in an order
shuffled by a seed it prints (QV_SHUFFLE_SEED repeats one), as a long-running
program meets them one after another. A case that fails, crashes or hangs there
is then run again alone, in a process of its own, so that a crash names its case
and a case that fails only in company (after others, or under the load of the
programs run beside them, which the machine's load average then and alone
shows) is told from one that fails by itself.
A failure either way fails the run. A case that skips there runs again alone
too: a check that needs a process of its own skips in company, and would
otherwise check nothing; what skips alone too is named with the reason it
gave, in the run's output and its summary, so that it shows in CI's log.

A crash or a hang ends the process: the cases it had not reached yet go on in a
new process. A case that runs past the limit (600 s, --case-limit) is stopped
and named, also one that closed the program's output first, and so is a
program that stops answering outside any case, and processes a program leaves
running after it ends. Disabled cases (DISABLED_), which gtest lists but does
not run, are counted apart.

A shard (--shard I/N) runs the I-th of N parts of the cases, dealt out in turn
(the slow ones that run an outside tool first) in an order the seed shuffles,
so that which cases share a process changes with it; whole in the same way, so
that the parts of a long program run side by side; whole_run_total.py adds the
shards' summaries up.

usage: whole_run.py PROGRAM [--filter GTEST_FILTER] [--shard I/N] [--name NAME] [--summary FILE]
"""

import argparse
import fnmatch
import json
import os
import random
import re
import select
import signal
import subprocess
import sys
import tempfile
import time

# GoogleTest's marks of a case's start and end; a case's own output may stand
# before a mark on the same line.
MARK = re.compile(r"\[ +(RUN|OK|FAILED|SKIPPED) +\] ([^\s,]+)")
# GoogleTest's line before the message of a skip: where the case skipped. The
# case's own output may stand before it on the same line.
SKIP_AT = re.compile(r"(\S+:\d+): Skipped$")
# Lines of a failed case's output shown in the log, from its end backwards.
SHOWN_LINES = 200
# Names of suites and cases that gtest runs only when asked to.
DISABLED = ("DISABLED_*", "*/DISABLED_*")


class Process:
    """One run of the program, followed case by case."""

    def __init__(self, known):
        self.known = known
        self.lines = []
        self.results = {}  # case -> "passed", "skipped" or "failed"
        self.started = []  # cases in the order they started
        self.span = {}  # case -> [first line, line after its end]
        self.running = None  # the case started and not ended when the process stopped
        self.stopped = False  # stopped at the limit
        self.left_behind = False  # processes it started held its output after it ended
        self.status = None  # exit status; negative: the signal that ended it
        self.load = {}  # case -> the machine's load average when it failed

    def take(self, line):
        self.lines.append(line)
        at = len(self.lines)
        event = False
        for mark, case in MARK.findall(line):
            if case not in self.known:
                continue  # "[  PASSED  ] 12 tests." and the like
            event = True
            if mark == "RUN":
                self.started.append(case)
                self.span[case] = [at - 1, None]
                self.running = case
                continue
            if mark == "FAILED":
                self.results[case] = "failed"
                self.load.setdefault(case, os.getloadavg()[0])
            elif self.results.get(case) != "failed":
                self.results[case] = "passed" if mark == "OK" else "skipped"
            if self.running == case:
                self.running = None
                self.span[case][1] = at
        return event

    def output_of(self, case):
        first, end = self.span.get(case, [0, None])
        return self.lines[first:end if end is not None else len(self.lines)]


current_child = None


def stop_child(signum, frame):
    # CTest ends a run that passed its own limit: the program's whole process
    # group goes with it rather than stay behind.
    if current_child is not None:
        try:
            os.killpg(current_child.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    sys.exit(128 + signum)


def follow(args, known, limit):
    """Runs args, ending it when a case, or the time between cases, passes the limit."""
    global current_child
    run = Process(known)
    child = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                             preexec_fn=os.setpgrp)
    current_child = child
    fd = child.stdout.fileno()
    output_open = True
    partial = bytearray()
    since = time.monotonic()
    ended_at = None
    while True:
        # A process the program started and left behind may hold the pipe open
        # after the program ended: it has a few seconds to end, and is then
        # stopped with the program's process group.
        if ended_at is None and child.poll() is not None:
            ended_at = time.monotonic()
        if not output_open:
            # The program closed its output (a case closed standard output and
            # error) but has not ended: it keeps the limit all the same.
            if ended_at is not None:
                break
            try:
                child.wait(timeout=min(1.0, max(0.0, since + limit - time.monotonic())))
            except subprocess.TimeoutExpired:
                pass
        elif select.select([fd], [], [], 1.0 if ended_at is None else 0.2)[0]:
            chunk = os.read(fd, 1 << 16)
            if not chunk:
                output_open = False
                continue
            # Only the new bytes are searched for a line's end, so a line of
            # many megabytes costs its length once, not once per read.
            end = chunk.rfind(b"\n")
            if end < 0:
                partial += chunk
            else:
                partial += chunk[:end]
                for raw in partial.split(b"\n"):
                    if run.take(raw.decode("utf-8", "replace")):
                        since = time.monotonic()
                partial = bytearray(chunk[end + 1:])
        if ended_at is not None and output_open and time.monotonic() - ended_at > 5:
            run.left_behind = True
            try:
                os.killpg(child.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass  # the holder is in a process group of its own
            break
        if ended_at is None and time.monotonic() - since > limit:
            run.stopped = True
            os.killpg(child.pid, signal.SIGKILL)
            break
    if partial:
        run.take(partial.decode("utf-8", "replace"))
    child.stdout.close()
    run.status = child.wait()
    current_child = None
    return run


def list_cases(program, gtest_filter, limit):
    args = [program, "--gtest_list_tests"] + (["--gtest_filter=" + gtest_filter] if gtest_filter else [])
    try:
        listing = subprocess.run(args, stdin=subprocess.DEVNULL, capture_output=True, text=True, errors="replace",
                                 timeout=limit)
    except subprocess.TimeoutExpired:
        sys.exit(f"{os.path.basename(program)}: listing its cases did not end within {limit} s")
    if listing.returncode != 0:
        sys.exit(f"{os.path.basename(program)}: listing its cases failed (status {listing.returncode}):\n"
                 f"{listing.stdout}{listing.stderr}")
    cases = []
    disabled = []
    suite = None
    for line in listing.stdout.splitlines():
        name = line.split("#")[0].strip()
        if not name:
            continue
        if line.startswith(" "):
            if suite:
                off = any(fnmatch.fnmatchcase(part, pattern) for part in (suite[:-1], name) for pattern in DISABLED)
                (disabled if off else cases).append(suite + name)
        else:
            suite = name if name.endswith(".") else None
    return cases, disabled


def how_it_ended(run, limit):
    if run.stopped:
        return f"stopped after {limit} s without an end"
    if run.status < 0:
        return "ended by " + signal.Signals(-run.status).name
    return f"ended the program with status {run.status}"


def run_whole(program, cases, seed, limit, gtest_filter):
    """Every case once, in as few processes as crashes and hangs allow. The
    first process takes the cases through gtest_filter; None names them."""
    known = set(cases)
    results = {}
    ended = []  # (case, how, output): the cases that failed, crashed or hung
    trouble = []  # what went wrong outside any case
    left = list(cases)
    first = True
    with tempfile.TemporaryDirectory() as scratch:
        while left:
            args = [program, "--gtest_shuffle", f"--gtest_random_seed={seed}"]
            if first and gtest_filter is not None:
                args += ["--gtest_filter=" + gtest_filter] if gtest_filter else []
            else:
                # The cases left, in a flag file: their names can pass the
                # length one command-line argument may have.
                flags = os.path.join(scratch, "left")
                with open(flags, "w") as f:
                    f.write("--gtest_filter=" + ":".join(left) + "\n")
                args.append("--gtest_flagfile=" + flags)
            first = False
            run = follow(args, known, limit)
            results.update(run.results)
            if run.left_behind:
                trouble.append(("left processes running after it ended, holding its output (stopped)",
                                run.lines[-SHOWN_LINES:]))
            if run.running:
                results[run.running] = "crashed"
                ended.append((run.running, how_it_ended(run, limit), run.output_of(run.running), os.getloadavg()[0]))
            elif run.stopped or (run.status != 0 and "failed" not in run.results.values()):
                trouble.append((how_it_ended(run, limit) + " outside its cases", run.lines[-SHOWN_LINES:]))
            for case, outcome in run.results.items():
                if outcome == "failed":
                    ended.append((case, "failed", run.output_of(case), run.load.get(case, os.getloadavg()[0])))
            done = set(run.started)
            not_reached = [case for case in left if case not in done]
            if not_reached and not run.running:
                trouble.append((f"{len(not_reached)} cases never ran", run.lines[-SHOWN_LINES:]))
                break
            left = not_reached
    return results, ended, trouble


def outcome_alone(program, case, limit):
    """The case run in a process of its own: "passed", "skipped", "failed", "did
    not run" or how the process ended in it; and the process's output."""
    run = follow([program, "--gtest_filter=" + case], {case}, limit)
    if run.running or (run.stopped and case not in run.results):
        return how_it_ended(run, limit), run.lines
    outcome = run.results.get(case)
    if outcome == "failed" or run.status != 0:
        return "failed", run.lines
    return outcome or "did not run", run.lines


def skip_reason(lines):
    """Why a case skipped, from its output: the message of its skip on one
    line, or where it skipped when it gave none."""
    for at, line in enumerate(lines):
        where = SKIP_AT.search(line.rstrip())
        if not where:
            continue
        message = []
        for after in lines[at + 1:]:
            if MARK.search(after):
                break
            if after.strip():
                message.append(after.strip())
        return " ".join(message) or f"no reason given ({where.group(1)})"
    return "no reason given"


def run_alone(program, case, limit, load):
    """The verdict of a case that failed in the whole run, run again alone. A
    case that passes alone failed either after the cases before it or under
    the load beside the whole run (a wait that ran out on a busy machine):
    the load averages then and alone, beside the cores this run may use, say
    which is likelier."""
    outcome, lines = outcome_alone(program, case, limit)
    if outcome in ("passed", "skipped"):
        cores = len(os.sched_getaffinity(0))
        return (f"{outcome} alone: it fails only in the whole run, after the cases before it or under its load "
                f"(load average {load:.1f} when it failed there, {os.getloadavg()[0]:.1f} alone, "
                f"on {cores} core{'s' if cores != 1 else ''})"), lines
    if outcome == "failed":
        return "fails alone too", lines
    if outcome == "did not run":
        return "did not run alone", lines
    return "alone too it " + outcome, lines


def show(title, lines):
    print(f"---- {title}")
    if len(lines) > SHOWN_LINES:
        print(f"[... {len(lines) - SHOWN_LINES} lines before]")
    for line in lines[-SHOWN_LINES:]:
        print(line)


def shard_of(cases, shard, shards, seed):
    """The cases of shard (1 to shards), dealt out in turn: first the cases
    that run an outside tool (Oracle in their names), which take most of a
    program's time (in imaging_tests 13 % of the cases, 80 % of the time), then
    the others, so that the shards take similar times. Each kind is shuffled
    by the seed before it is dealt: dealt over the listing, two cases listed
    one after the other (a suite's cases, a parameter's values) would never
    share a process, and a case that leans on what its neighbour left behind
    would never show."""
    order = random.Random(seed)
    dealt = []
    for slow in (True, False):
        kind = [case for case in cases if ("Oracle" in case or "oracle" in case) == slow]
        order.shuffle(kind)
        dealt += kind
    return [case for at, case in enumerate(dealt) if at % shards == shard - 1]


def summary_line(name, parts):
    """One line for a program's whole run, from the summaries of its shards."""
    outcomes = [outcome for part in parts for outcome in part["cases"].values()]
    count = {outcome: outcomes.count(outcome) for outcome in ("passed", "skipped", "failed", "crashed")}
    took = [f"{part['took']:.0f}" for part in sorted(parts, key=lambda part: part["shard"])]
    if len(took) == 1:
        took = f"in {took[0]} s"
    else:
        took = f"in {len(took)} shards side by side, of {', '.join(took[:-1])} and {took[-1]} s"
    seeds = sorted({str(part["seed"]) for part in parts})
    return (f"{name}: {len(outcomes)} cases run whole {took} (seed {', '.join(seeds)}): {count['passed']} passed, "
            f"{count['skipped']} skipped, {count['failed']} failed, {count['crashed']} crashed or hung; "
            f"{sum(part['alone'] for part in parts)} run again alone; {sum(part['again'] for part in parts)} skipped "
            f"there and ran again alone, {sum(part['passed_again'] for part in parts)} of them passed; "
            f"{sum(len(part['disabled']) for part in parts)} disabled")


def skip_lines(parts):
    """A line for each case of the runs that skipped, with its reason."""
    skips = {case: why for part in parts for case, why in part.get("skips", {}).items()}
    return [f"skipped: {case}: {why}" for case, why in sorted(skips.items())]


def shard_number(text):
    shard, _, shards = text.partition("/")
    if not (shard.isdigit() and shards.isdigit() and 1 <= int(shard) <= int(shards)):
        raise argparse.ArgumentTypeError(f"{text!r} is not a shard such as 2/4")
    return int(shard), int(shards)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("program")
    parser.add_argument("--filter", default="", help="the cases, as --gtest_filter takes them")
    parser.add_argument("--shard", type=shard_number, default=(1, 1),
                        help="I/N: run the I-th of N parts of the cases (each part in a run of its own)")
    parser.add_argument("--name", help="the run's name in its summary (by default the program's file name); "
                                       "the shards of one run share it")
    parser.add_argument("--case-limit", type=int, default=600, help="seconds a case may take")
    parser.add_argument("--summary", help="a file the run's summary is written to (JSON; whole_run_total.py adds "
                                          "them up)")
    options = parser.parse_args()
    signal.signal(signal.SIGTERM, stop_child)
    signal.signal(signal.SIGINT, stop_child)

    name = options.name or os.path.basename(options.program)
    shard, shards = options.shard
    title = name if shards == 1 else f"{name} (shard {shard} of {shards})"
    given = os.environ.get("QV_SHUFFLE_SEED")
    seed = int(given or random.randint(1, 99999))
    started = time.monotonic()
    cases, disabled = list_cases(options.program, options.filter, options.case_limit)
    listed = len(cases)
    if shards > 1:
        # The shards are runs of their own: they deal the cases alike only by a
        # seed they share. Without one given, each draws its own for its order
        # and they deal by a fixed one, so that no case runs twice or never.
        deal = int(given) if given else 0
        cases, disabled = shard_of(cases, shard, shards, deal), shard_of(disabled, shard, shards, deal)
    # A shard names its cases from the start; a whole program's filter takes them.
    results, ended, trouble = run_whole(options.program, cases, seed, options.case_limit,
                                        options.filter if shards == 1 else None)
    took = time.monotonic() - started
    if not listed:
        trouble.append(("listed no cases", []))

    for what, lines in trouble:
        show(f"{title} {what} (--gtest_shuffle --gtest_random_seed={seed})", lines)
    alone = []
    for case, how, lines, load in ended:
        show(f"{case} {how} in the whole run (--gtest_shuffle --gtest_random_seed={seed})", lines)
        verdict, output = run_alone(options.program, case, options.case_limit, load)
        show(f"{case} run alone: {verdict}", output)
        alone.append(f"{case}: {how} in the whole run, {verdict}")
    # A case that skipped in company may need a process of its own (a library
    # no other case has started yet): alone it checks what it skipped there.
    # What still skips alone is named with its reason, so that a skip which
    # checks nothing shows in the log.
    again = [case for case in cases if results.get(case) == "skipped"]
    passed_again = 0
    failed_again = []
    skips = {}  # case -> why it skipped
    for case in again:
        outcome, lines = outcome_alone(options.program, case, options.case_limit)
        if outcome in ("passed", "skipped"):
            results[case] = outcome
            passed_again += outcome == "passed"
            if outcome == "skipped":
                skips[case] = skip_reason(lines)
            continue
        results[case] = "failed" if outcome in ("failed", "did not run") else "crashed"
        show(f"{case} skipped in the whole run, run alone: {outcome}", lines)
        failed_again.append(f"{case}: skipped in the whole run, alone: {outcome}")

    failed = bool(ended or failed_again or trouble or len(results) != len(cases))
    part = {"name": name, "program": os.path.realpath(options.program), "shard": shard, "shards": shards, "seed": seed,
            "took": took, "cases": results, "disabled": disabled, "alone": len(alone), "again": len(again),
            "passed_again": passed_again, "skips": skips, "failed": failed}
    part["line"] = summary_line(title, [part])
    print("====", part["line"])
    for line in alone + failed_again + [what for what, _ in trouble] + skip_lines([part]):
        print("    " + line)
    if options.summary:
        os.makedirs(os.path.dirname(os.path.abspath(options.summary)), exist_ok=True)
        with open(options.summary, "w") as f:
            json.dump(part, f, indent=1)
            f.write("\n")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
