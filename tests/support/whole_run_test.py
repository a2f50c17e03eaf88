#!/usr/bin/env python3
"""Cases for whole_run.py, over the program whole_run_cases.cpp makes: what a
whole run reports and when it fails.

usage: whole_run_test.py PROGRAM"""
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "whole_run.py")
PROGRAM = None
CASES = 13  # and one disabled, which gtest lists but does not run


def whole_run(faults, *args):
    env = dict(os.environ, QV_WHOLE_RUN_FAULTS=faults, QV_SHUFFLE_SEED="4242")
    env.pop("CI", None)
    # The crashing case must end by its signal; a sanitizer build would catch
    # it and end with its own report and status 1 instead.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "handle_segv=0"]))
    with tempfile.TemporaryDirectory() as scratch:
        summary = os.path.join(scratch, "summary.txt")
        run = subprocess.run([sys.executable, RUNNER, PROGRAM, "--case-limit", "3", "--summary", summary] + list(args),
                             capture_output=True, text=True, env=env, timeout=120)
        written = ""
        if os.path.exists(summary):
            with open(summary) as f:
                written = f.read()
        return run.returncode, run.stdout + run.stderr, written


def running(pid):
    """Whether the process is there and not a zombie; its end may take a moment to show."""
    for _ in range(50):
        try:
            with open(f"/proc/{pid}/stat") as f:
                state = f.read().rsplit(")", 1)[1].split()[0]
        except FileNotFoundError:
            return False
        if state == "Z":
            return False
        time.sleep(0.1)
    return True


class WholeRun(unittest.TestCase):
    def test_every_case_once_and_success(self):
        status, out, summary = whole_run("")
        self.assertEqual(status, 0, out)
        self.assertRegex(summary, rf"^whole_run_cases: {CASES} cases run whole in \d+ s \(seed 4242\): "
                                  rf"{CASES - 1} passed, 1 skipped, 0 failed, 0 crashed or hung; 0 run again alone; "
                                  rf"1 skipped there and ran again alone, 0 of them passed; 1 disabled\n$")

    def test_faults_are_named_run_again_alone_and_fail_the_run(self):
        cases = [
            ("fail", "Steady.Fails", "failed", "fails alone too"),
            ("company", "Company.FailsWithOthers", "failed", "passed alone: it fails only after"),
            ("crash", "Crash.EndsTheProcess", "ended by SIGSEGV", "alone too it ended by SIGSEGV"),
            ("hang", "Hang.NeverEnds", "stopped after 3 s without an end", "alone too it stopped after 3 s"),
        ]
        for fault, case, whole, alone in cases:
            with self.subTest(fault):
                status, out, summary = whole_run(fault)
                self.assertEqual(status, 1, out)
                # The cases after a crash or a hang still run, in a process of their own.
                self.assertIn(f"whole_run_cases: {CASES} cases run whole", summary)
                self.assertIn("1 run again alone", summary)
                self.assertIn(f"---- {case} {whole} in the whole run (--gtest_shuffle --gtest_random_seed=4242)", out)
                self.assertRegex(out, re.escape(f"---- {case} run alone: ") + re.escape(alone))

    def test_a_case_that_skips_only_with_company_runs_again_alone(self):
        # It checks nothing in the whole run: alone it passes, or fails the run.
        status, out, summary = whole_run("fresh")
        self.assertEqual(status, 0, out)
        self.assertIn(f"{CASES - 1} passed, 1 skipped, 0 failed", summary)
        self.assertIn("2 skipped there and ran again alone, 1 of them passed", summary)
        status, out, summary = whole_run("fresh-broken")
        self.assertEqual(status, 1, out)
        self.assertIn(f"{CASES - 2} passed, 1 skipped, 1 failed", summary)
        self.assertIn("---- Company.SkipsWithOthers skipped in the whole run, run alone: failed", out)

    def test_a_line_of_many_megabytes_is_no_hang(self):
        status, out, summary = whole_run("long")
        self.assertEqual(status, 0, out[:3000])
        self.assertIn(f"{CASES - 1} passed, 1 skipped, 0 failed, 0 crashed or hung", summary)

    def test_a_process_left_holding_the_output_is_stopped_and_fails_the_run(self):
        status, out, summary = whole_run("leave")
        self.assertEqual(status, 1, out)
        self.assertIn("---- whole_run_cases left processes running after it ended, holding its output (stopped)", out)
        pid = int(re.search(r"left running: (\d+)", out).group(1))
        self.assertFalse(running(pid), out)

    def test_a_program_that_lists_no_cases_fails(self):
        status, out, summary = whole_run("", "--filter=Nothing.*")
        self.assertEqual(status, 1, out)
        self.assertIn("whole_run_cases listed no cases", out)

    def test_a_filter_chooses_the_cases(self):
        status, out, summary = whole_run("crash", "--filter=-Crash.*")
        self.assertEqual(status, 0, out)
        self.assertIn(f"{CASES - 1} cases run whole", summary)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
