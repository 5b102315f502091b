#!/usr/bin/env python3
"""The main job as a user runs it, over a build that ctest is using.

    main-job-test.py rows|json|without-demo-root SOURCE_DIR BUILD_DIR

rows:  ./run.sh prints the default run's table: each file's row has the verdict, the deciding
       module and the check code expected of it, its evidence line says why, and the exit
       status is 1 (not every file is allowed).
json:  ./run.sh --json prints JSON objects alone on standard output, one a line, with the same
       answers and their evidence; the summary goes to standard error.
without-demo-root: the same files checked (by the front itself: run.sh would trust the root
       again) with the demo root out of the prefix's Root store. No signature verifies, so
       neither GCL nor DSV decides; the root is put back afterwards.

run.sh runs with KESTRUM_PREBUILT=1: ctest builds nothing while it runs, and other tests use the
build's Wine prefix meanwhile.
"""
import json
import os
import subprocess
import sys

# (file, verdict, module, check code, words of its evidence), in the default run's order.
EXPECTED = [
    ("marrowby-digital.exe", "allowed", "DSV", 0xFE,
     "signed by Marrowby Digital: a verified signature that no signature policy rejects"),
    ("alderbrook-software.exe", "allowed", "GCL", 0xBE,
     "signed by Alderbrook Software Ltd., a listed good company"),
    ("brightwater-tools.exe", "blocked", "DSV", 0xFE, "SHA-1 on Brightwater Tools' black list"),
    ("cinderfield-systems.exe", "blocked", "DSV", 0xFE,
     "with a key listed as valid only before an earlier date"),
    ("kernel32.dll", "allowed", "RCL", 0xFE,
     "its version resource names Microsoft Corporation, a listed resource company"),
    ("unsigned.exe", "no decision", None, 0xFE, "not signed"),
]
SUMMARY = "6 files: 3 allowed, 2 blocked, 1 no decision, 0 failed"
SIGNED = [row for row in EXPECTED if row[0].endswith(".exe") and row[0] != "unsigned.exe"]

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


def run(command, source_dir, build_dir):
    env = dict(os.environ, KESTRUM_PREBUILT="1", KESTRUM_BUILD_DIR=build_dir)
    return subprocess.run(command, cwd=source_dir, env=env, capture_output=True, text=True,
                          timeout=150)


def file_name(target):
    return target.replace("/", "\\").rsplit("\\", 1)[-1]


def table_rows(stdout):
    """(file, verdict, module, check code, evidence) of each row of the table."""
    lines = stdout.splitlines()
    header = next((i for i, line in enumerate(lines) if line.startswith("VERDICT")), None)
    if header is None:
        failures.append("no table header")
        return []
    rows = []
    i = header + 1
    while i + 1 < len(lines) and not lines[i].startswith(" ") and " files: " not in lines[i]:
        row, evidence = lines[i], lines[i + 1]
        check(evidence.startswith(" " * 12), f"no evidence line below: {row}")
        module = row[23:30].strip()
        rows.append((file_name(row[47:]), row[0:12].strip(), None if module == "-" else module,
                     int(row[30:36].strip(), 16), evidence.strip()))
        i += 2
    return rows


def compare(answers, expected):
    check(len(answers) == len(expected), f"{len(answers)} answers, expected {len(expected)}")
    for answer, wanted in zip(answers, expected):
        name, verdict, module, code, words = wanted
        got_name, got_verdict, got_module, got_code, evidence = answer
        check(got_name.lower() == name, f"file {got_name}, expected {name}")
        check((got_verdict, got_module, got_code) == (verdict, module, code),
              f"{name}: {got_verdict}/{got_module}/{got_code:#x}, "
              f"expected {verdict}/{module}/{code:#x}")
        check(words in evidence, f"{name}: evidence \"{evidence}\" lacks \"{words}\"")


def json_answers(stdout):
    answers = []
    for number, line in enumerate(stdout.splitlines(), 1):
        try:
            answer = json.loads(line)
        except json.JSONDecodeError as error:
            failures.append(f"standard output line {number} is not JSON ({error}): {line}")
            continue
        if not isinstance(answer, dict):
            failures.append(f"standard output line {number} is not an object: {line}")
            continue
        answers.append((file_name(answer["target"]), answer["verdict"], answer["module"],
                        answer["checkCode"], answer["evidence"]))
    return answers


def rows(source_dir, build_dir):
    done = run(["./run.sh"], source_dir, build_dir)
    check(done.returncode == 1, f"exit status {done.returncode}, expected 1")
    compare(table_rows(done.stdout), EXPECTED)
    check(SUMMARY in done.stdout, f"no summary \"{SUMMARY}\"")
    check("sample patterns:" not in done.stdout and "demo root:" not in done.stdout,
          "notices on standard output")
    return done


def json_lines(source_dir, build_dir):
    done = run(["./run.sh", "--json"], source_dir, build_dir)
    check(done.returncode == 1, f"exit status {done.returncode}, expected 1")
    check(done.stdout.strip() != "", "nothing on standard output")
    compare(json_answers(done.stdout), EXPECTED)
    check(SUMMARY in done.stderr, f"no summary \"{SUMMARY}\" on standard error")
    return done


def without_demo_root(source_dir, build_dir):
    wine_run = os.path.join(source_dir, "scripts", "wine-run.sh")
    prefix = os.path.join(build_dir, "wineprefix")
    run_dir = "Z:" + os.path.join(build_dir, "run").replace("/", "\\")
    root_store = [wine_run, prefix, os.path.join(build_dir, "bin", "kxrootstore.exe")]
    root = run_dir + "\\demo\\demo-root.cer"
    removed = run(root_store + ["remove", root], source_dir, build_dir)
    check(removed.returncode == 0, f"removing the demo root: {removed.stderr}")
    try:
        done = run([wine_run, prefix, os.path.join(build_dir, "bin", "kxcheck.exe"), "--dll",
                    run_dir + "\\kestrum.dll", "--json"], source_dir, build_dir)
    finally:
        added = run(root_store + ["add", root], source_dir, build_dir)
        check(added.returncode == 0, f"putting the demo root back: {added.stderr}")
    check(done.returncode == 1, f"exit status {done.returncode}, expected 1")
    answers = {answer[0].lower(): answer for answer in json_answers(done.stdout)}
    check(len(answers) == len(EXPECTED), f"{len(answers)} answers, expected {len(EXPECTED)}")
    for name, _, _, _, _ in SIGNED:
        got = answers.get(name)
        check(got is not None and got[1:3] == ("no decision", None),
              f"{name} without the demo root: {got}")
        check(got is not None and "but the signature does not verify" in got[4],
              f"{name} without the demo root: evidence {got and got[4]}")
    check(answers.get("kernel32.dll", (None,) * 5)[2] == "RCL", "kernel32.dll: no RCL answer")
    return done


def main():
    mode, source_dir, build_dir = sys.argv[1:4]
    test = {"rows": rows, "json": json_lines, "without-demo-root": without_demo_root}[mode]
    done = test(source_dir, build_dir)
    if failures:
        print("standard output:\n" + done.stdout + "\nstandard error:\n" + done.stderr)
        print("\n".join("FAILED: " + failure for failure in failures))
        return 1
    print(done.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main())
