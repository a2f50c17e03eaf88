#!/usr/bin/env python3
"""Cases for whole_run.py, over the program whole_run_cases.cpp makes: what a
whole run reports and when it fails.

And over whole_run_total.py, which adds the runs of CI up: what it counts and
when it fails.

usage: whole_run_test.py PROGRAM"""
import json
import os
import re
import subprocess
import sys
import tempfile
import time
import unittest

RUNNER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "whole_run.py")
TOTAL = os.path.join(os.path.dirname(os.path.abspath(__file__)), "whole_run_total.py")
PROGRAM = None
CASES = 14  # and one disabled, which gtest lists but does not run


def run_summary(faults, summary, *args, seed=4242):
    """Runs the runner over the program with the faults asked for, its summary
    written to the file: its status and output."""
    env = dict(os.environ, QV_WHOLE_RUN_FAULTS=faults, QV_SHUFFLE_SEED=str(seed))
    if seed is None:  # each run draws its own
        env.pop("QV_SHUFFLE_SEED")
    env.pop("CI", None)
    # The crashing case must end by its signal; a sanitizer build would catch
    # it and end with its own report and status 1 instead.
    env["ASAN_OPTIONS"] = ":".join(filter(None, [env.get("ASAN_OPTIONS"), "handle_segv=0"]))
    run = subprocess.run([sys.executable, RUNNER, PROGRAM, "--case-limit", "3", "--summary", summary] + list(args),
                         capture_output=True, text=True, env=env, timeout=120)
    return run.returncode, run.stdout + run.stderr


def whole_run(faults, *args):
    """Status, output and the summary's line of a run."""
    with tempfile.TemporaryDirectory() as scratch:
        summary = os.path.join(scratch, "summary.json")
        status, out = run_summary(faults, summary, *args)
        written = ""
        if os.path.exists(summary):
            with open(summary) as f:
                written = json.load(f)["line"] + "\n"
        return status, out, written


def ctest_folder(folder, cases):
    """A CTest folder as gtest_discover_tests leaves it: each case a test of its
    own labelled "case", and the program's whole run, which CI runs."""
    with open(os.path.join(folder, "CTestTestfile.cmake"), "w") as f:
        for case in cases:
            f.write(f'add_test([=[{case}]=] "{PROGRAM}" "--gtest_filter={case}" "--gtest_also_run_disabled_tests")\n'
                    f'set_tests_properties([=[{case}]=] PROPERTIES LABELS "case")\n')
        f.write(f'add_test(whole_run_cases_whole "{sys.executable}" "{RUNNER}" "{PROGRAM}")\n'
                f'set_tests_properties(whole_run_cases_whole PROPERTIES LABELS "whole")\n')


def total(folder):
    run = subprocess.run([sys.executable, TOTAL, folder], capture_output=True, text=True, timeout=120)
    return run.returncode, run.stdout + run.stderr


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
            ("company", "Company.FailsWithOthers", "failed",
             "passed alone: it fails only in the whole run, after the cases before it or under its load (load "
             "average "),
            ("crash", "Crash.EndsTheProcess", "ended by SIGSEGV", "alone too it ended by SIGSEGV"),
            ("hang", "Hang.NeverEnds", "stopped after 3 s without an end", "alone too it stopped after 3 s"),
            ("mute", "Hang.AfterClosingItsOutput", "stopped after 3 s without an end",
             "alone too it stopped after 3 s"),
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
                if fault == "company":
                    # What tells a failure under load from one after other
                    # cases: the machine's load then and alone, and its cores.
                    self.assertRegex(out, r"\(load average \d+\.\d when it failed there, \d+\.\d alone, "
                                          r"on \d+ cores?\)\n")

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


def listing():
    """The program's cases, and its disabled ones, as gtest lists them."""
    out = subprocess.run([PROGRAM, "--gtest_list_tests"], capture_output=True, text=True, check=True).stdout
    cases, disabled, suite = [], [], None
    for line in out.splitlines():
        name = line.split("#")[0].strip()
        if not line.startswith(" "):
            suite = name
        elif suite:
            (disabled if "DISABLED_" in suite + name else cases).append(suite + name)
    return cases, disabled


class Shards(unittest.TestCase):
    def run_shards(self, folder, faults, shards, seed=4242):
        """Runs the shards, each in its own run; the cases each ran."""
        ran = []
        for shard in range(1, shards + 1):
            summary = os.path.join(folder, "whole-runs", f"whole_run_cases-{shard}.json")
            status, out = run_summary(faults, summary, f"--shard={shard}/{shards}", seed=seed)
            self.assertEqual(status, 1 if faults and "Crash.EndsTheProcess" in out else 0, out)
            with open(summary) as f:
                part = json.load(f)
            title = "whole_run_cases" if shards == 1 else f"whole_run_cases (shard {shard} of {shards})"
            self.assertIn(f"==== {title}: {len(part['cases'])} cases run whole", out)
            ran.append(part["cases"])
        return ran

    def test_shards_run_every_case_once_and_add_up_to_the_whole(self):
        cases, disabled = listing()
        self.assertEqual((len(cases), len(disabled)), (CASES, 1))
        # A crash ends its shard's process: the shard's cases left go on in a
        # new one, and no other shard's.
        for faults, shards in (("", 3), ("", 1), ("crash", 4), ("crash", CASES + 2)):
            with self.subTest(faults=faults, shards=shards), tempfile.TemporaryDirectory() as folder:
                ran = self.run_shards(folder, faults, shards)
                self.assertEqual(sorted(case for part in ran for case in part), sorted(cases))
                if shards <= CASES:
                    self.assertTrue(all(ran), ran)
                ctest_folder(folder, cases + disabled)
                status, out = total(folder)
                self.assertEqual(status, 0, out)
                took = "in \\d+ s" if shards == 1 else f"in {shards} shards side by side, of (\\d+, )+\\d+ and \\d+ s"
                crashed = 1 if faults else 0
                self.assertRegex(out, rf"whole_run_cases: {CASES} cases run whole {took} \(seed 4242\): "
                                      rf"{CASES - 1 - crashed} passed, 1 skipped, 0 failed, {crashed} crashed or hung; "
                                      rf"{crashed} run again alone; 1 skipped there and ran again alone, 0 of them "
                                      rf"passed; 1 disabled\n")
                self.assertIn(f"tests: {CASES} cases ran in the whole runs (1 disabled)", out)

    def test_shards_run_by_hand_without_a_seed_still_run_every_case_once(self):
        # As CTest runs them outside CI: each shard a run of its own, drawing
        # its own seed.
        cases, _ = listing()
        for attempt in range(3):
            with self.subTest(attempt=attempt), tempfile.TemporaryDirectory() as folder:
                ran = self.run_shards(folder, "", 2, seed=None)
                self.assertEqual(sorted(case for part in ran for case in part), sorted(cases))

    def test_the_cases_that_share_a_shard_change_with_the_seed(self):
        # Under one seed or another every two cases share a process, as in a
        # run of the whole program, so a case that leans on what another left
        # behind shows; a seed repeats its shards and their order.
        cases, _ = listing()
        firsts = []
        with tempfile.TemporaryDirectory() as folder:
            summary = os.path.join(folder, "summary.json")
            for seed in list(range(1, 17)) + [1]:
                status, out = run_summary("", summary, "--shard=1/2", seed=seed)
                self.assertEqual(status, 0, out)
                with open(summary) as f:
                    firsts.append(list(json.load(f)["cases"]))
        self.assertEqual(firsts[-1], firsts[0])
        apart = [(a, b) for i, a in enumerate(cases) for b in cases[i + 1:]
                 if all((a in first) != (b in first) for first in firsts)]
        self.assertEqual(apart, [])

    def test_a_shard_out_of_range_is_refused(self):
        for shard in ("0/3", "4/3", "3", "a/b"):
            with self.subTest(shard):
                status, out, summary = whole_run("", f"--shard={shard}")
                self.assertEqual(status, 2, out)
                self.assertIn("is not a shard such as 2/4", out)


class Total(unittest.TestCase):
    def test_cases_ctest_holds_must_each_run_in_one_whole_run(self):
        cases, disabled = listing()
        # (runs as filter and name, whether CI passes, what the total says)
        table = [
            ([("", "whole_run_cases")], True, f"tests: {CASES} cases ran in the whole runs (1 disabled)"),
            # A program's cases in two runs of their own, as those that need
            # an X server: both counted.
            ([("-Steady.*", "whole_run_cases"), ("Steady.*", "whole_run_cases_steady")], True,
             f"tests: {CASES} cases ran in the whole runs (1 disabled)"),
            ([], False, f"whole runs: whole_run_cases: its {CASES + 1} cases are CTest tests (label case), but it "
                        "has no whole run: "),
            ([("-Crash.*", "whole_run_cases")], False,
             "whole runs: whole_run_cases: 1 of its cases that CTest holds (label case) ran in no whole run: "
             "Crash.EndsTheProcess"),
            ([("", "whole_run_cases"), ("Steady.Passes", "again")], False,
             "whole runs: whole_run_cases: 1 of its cases ran in more than one whole run or shard: Steady.Passes"),
        ]
        for runs, passes, said in table:
            with self.subTest(runs=runs), tempfile.TemporaryDirectory() as folder:
                for gtest_filter, name in runs:
                    status, out = run_summary("", os.path.join(folder, "whole-runs", name + ".json"),
                                              "--filter=" + gtest_filter, "--name=" + name)
                    self.assertEqual(status, 0, out)
                ctest_folder(folder, cases + disabled)
                status, out = total(folder)
                self.assertEqual(status, 0 if passes else 1, out)
                self.assertIn(said, out)

    def test_each_case_that_skipped_is_named_with_its_reason(self):
        # A count of skips hides a case that checks nothing: the run and CI's
        # total name each case that skipped alone too, with what it said or,
        # saying nothing, where it skipped. One that skipped only in company
        # and passed alone is not among them.
        cases, disabled = listing()
        for faults, why in (("fresh", "nothing to check here"),
                            ("fresh,quiet", r"no reason given \(\S*whole_run_cases\.cpp:\d+\)")):
            with self.subTest(faults), tempfile.TemporaryDirectory() as folder:
                status, out = run_summary(faults, os.path.join(folder, "whole-runs", "whole_run_cases.json"))
                self.assertEqual(status, 0, out)
                self.assertRegex(out, rf"(^|\n)==== whole_run_cases: [^\n]*\n    skipped: Steady\.Skips: {why}\n")
                ctest_folder(folder, cases + disabled)
                status, out = total(folder)
                self.assertEqual(status, 0, out)
                self.assertRegex(out, rf"(^|\n)whole_run_cases: {CASES} cases run whole [^\n]*\n"
                                      rf"    skipped: Steady\.Skips: {why}\ntests: ")
                self.assertNotIn("Company.SkipsWithOthers", out)

    def test_a_shard_without_its_summary_fails(self):
        with tempfile.TemporaryDirectory() as folder:
            for shard in (1, 3):
                status, out = run_summary("", os.path.join(folder, "whole-runs", f"whole_run_cases-{shard}.json"),
                                          f"--shard={shard}/3")
                self.assertEqual(status, 0, out)
            ctest_folder(folder, [])
            status, out = total(folder)
            self.assertEqual(status, 1, out)
            self.assertIn("whole runs: whole_run_cases: the summaries of its shards are [1, 3] of [3]", out)


if __name__ == "__main__":
    PROGRAM = os.path.abspath(sys.argv.pop(1))
    unittest.main()
