#!/usr/bin/env python3
"""Precision and recall of the whole duplicate search per hash type, beside findimagedupes, on one set of near
duplicates.

    bench/duplicates/duplicate-quality.py [--sources N] [--keep DIR]

twinlark-quality writes the set: N procedural photos (60), each as an original JPEG and five near duplicates
(re-encoded at quality 50, halved, stored turned with EXIF orientation 6, cropped by 2 %, brightened); photos of
different sources are different photos. find-duplicates then searches the folder once per hash type, with the
registered thresholds, and findimagedupes runs on the same files at its default (90 %) and nearby thresholds. Every
pair of files in one group counts as a match; a pair is a duplicate when both files come from one source.
The build tree is VELMORA_BENCH_BUILD_DIR (build/bench, a Release tree).
"""

import argparse
import itertools
import json
import os
import re
import shutil
import subprocess
import sys
import tempfile
import time

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
HASH_TYPES = ["phash", "featureprint", "featureprint-data"]
FINDIMAGEDUPES_THRESHOLDS = ["85%", "90%", "95%"]


def source_of(name):
    match = re.match(r"s(\d+)-", os.path.basename(name))
    return int(match.group(1)) if match else None


def score(groups, files):
    """(precision, recall, false matches, missed pairs) of groups of file names against the sources."""
    matched = set()
    for group in groups:
        for a, b in itertools.combinations(sorted(set(group)), 2):
            matched.add((a, b))
    duplicates = {(a, b) for a, b in itertools.combinations(sorted(files), 2) if source_of(a) == source_of(b)}
    true = len(matched & duplicates)
    false = len(matched - duplicates)
    precision = true / (true + false) if matched else 1.0
    recall = true / len(duplicates) if duplicates else 1.0
    return precision, recall, false, len(duplicates) - true


def run_find_duplicates(build, folder, hash_type, scratch):
    environment = dict(os.environ)
    for variable in ("XDG_CACHE_HOME", "XDG_CONFIG_HOME", "XDG_DATA_HOME"):
        environment[variable] = os.path.join(scratch, hash_type, variable)
    started = time.monotonic()
    done = subprocess.run([os.path.join(build, "bin", "find-duplicates"), "--hash", hash_type, folder],
                          capture_output=True, text=True, env=environment)
    seconds = time.monotonic() - started
    if done.returncode not in (0, 1):
        sys.exit(f"find-duplicates --hash {hash_type} failed ({done.returncode}):\n{done.stderr[-2000:]}")
    result = json.loads(done.stdout)
    groups = [[member["filename"] for member in group["members"]] for group in result["groups"]]
    return groups, result.get("failures", 0), seconds


def run_findimagedupes(folder, files, threshold, scratch):
    started = time.monotonic()
    done = subprocess.run(["findimagedupes", "-q", "-t", threshold, "-f", os.path.join(scratch, "fid.db")]
                          + [os.path.join(folder, name) for name in files], capture_output=True, text=True)
    seconds = time.monotonic() - started
    if done.returncode != 0:
        sys.exit(f"findimagedupes failed ({done.returncode}):\n{done.stderr[-2000:]}")
    # One line per group, the files separated by blanks (the set's names hold none).
    groups = [[os.path.basename(path) for path in line.split()] for line in done.stdout.splitlines() if line.strip()]
    return groups, seconds


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--sources", type=int, default=60)
    parser.add_argument("--keep", help="write the set here and keep it")
    options = parser.parse_args()
    build = os.environ.get("VELMORA_BENCH_BUILD_DIR", os.path.join(ROOT, "build", "bench"))
    subprocess.run(["cmake", "--build", build, "--target", "twinlark-quality", "find-duplicates", "-j", "2"],
                   check=True, stdout=sys.stderr)

    scratch = tempfile.mkdtemp(prefix="duplicate-quality-")
    try:
        folder = options.keep or os.path.join(scratch, "set")
        os.makedirs(folder, exist_ok=True)
        subprocess.run([os.path.join(build, "bin", "twinlark-quality"), "--sources", str(options.sources), "--keep",
                        folder], check=True, stdout=subprocess.DEVNULL)
        files = sorted(name for name in os.listdir(folder) if source_of(name) is not None)
        pairs = sum(1 for a, b in itertools.combinations(files, 2) if source_of(a) == source_of(b))
        print(f"{len(files)} files of {options.sources} sources, {pairs} duplicate pairs of "
              f"{len(files) * (len(files) - 1) // 2}; load average {' '.join(f'{x:.2f}' for x in os.getloadavg())}")
        print()
        print("| search | precision | recall | false matches | missed pairs | groups | seconds |")
        print("|---|---|---|---|---|---|---|")
        for hash_type in HASH_TYPES:
            groups, failures, seconds = run_find_duplicates(build, folder, hash_type, scratch)
            precision, recall, false, missed = score(groups, files)
            note = f" ({failures} failures)" if failures else ""
            print(f"| find-duplicates --hash {hash_type}{note} | {precision:.4f} | {recall:.4f} | {false} | {missed} "
                  f"| {len(groups)} | {seconds:.1f} |")
        if shutil.which("findimagedupes"):
            for threshold in FINDIMAGEDUPES_THRESHOLDS:
                groups, seconds = run_findimagedupes(folder, files, threshold, scratch)
                precision, recall, false, missed = score(groups, files)
                print(f"| findimagedupes -t {threshold} | {precision:.4f} | {recall:.4f} | {false} | {missed} "
                      f"| {len(groups)} | {seconds:.1f} |")
        else:
            print("| findimagedupes | not installed | | | | | |")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


if __name__ == "__main__":
    main()
