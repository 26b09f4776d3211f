#!/usr/bin/env bash
# Times the whole duplicate search (find-duplicates) on a folder of small generated JPEGs: a first run that hashes
# every photo, then a rerun that finds every hash in the cache. The photos are made once and kept in the user's
# cache folder; the runs' own caches and settings lie in a temporary folder, empty for the first run.
#   bench/duplicates/pipeline-bench.sh [COUNT [HASH]]
#     COUNT  photos in the folder (20000)
#     HASH   phash, featureprint or featureprint-data (the registered default otherwise)
# Environment: VELMORA_BENCH_BUILD_DIR (build/bench, a Release tree), VELMORA_BENCH_CORES (7: taskset's list),
# VELMORA_BENCH_KEEP (a folder to copy the runs' caches to, the hash cache among them).
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
build="${VELMORA_BENCH_BUILD_DIR:-$root/build/bench}"
cores="${VELMORA_BENCH_CORES:-7}"
count="${1:-20000}"
hash=()
[ -n "${2:-}" ] && hash=(--hash "$2")
photos="${XDG_CACHE_HOME:-$HOME/.cache}/velmora-bench/sample-photos-$count"

cmake --build "$build" --target make-sample-photos find-duplicates -j 2 >&2
"$build/bin/make-sample-photos" "$photos" "$count"

scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
echo "photos: $count in $photos; cores: $cores; load average: $(cut -d' ' -f1-3 /proc/loadavg)"
# Wall times on a shared machine grow with its load; the processor time (user + system) is printed beside them.
TIMEFORMAT='%R %U %S'
for run in first cached; do
  { time { XDG_CACHE_HOME="$scratch/cache" XDG_CONFIG_HOME="$scratch/config" XDG_DATA_HOME="$scratch/data" \
    taskset -c "$cores" "$build/bin/find-duplicates" "${hash[@]}" "$photos" >"$scratch/$run.json" \
    2>"$scratch/$run.log" && echo 0 >"$scratch/$run.status" || echo $? >"$scratch/$run.status"; }; } \
    2>"$scratch/$run.time"
  status="$(cat "$scratch/$run.status")"
  read -r wall user system <"$scratch/$run.time"
  if [ ! -s "$scratch/$run.json" ]; then
    echo "$run run printed no groups (exit status $status):" >&2
    tail -n 20 "$scratch/$run.log" >&2
    exit 1
  fi
  groups="$(python3 -c 'import json, sys; print(len(json.load(open(sys.argv[1]))["groups"]))' "$scratch/$run.json")"
  printf '%s run: %.2f s (CPU %.2f s), %s groups, exit status %s\n' "$run" "$wall" "$(echo "$user + $system" | bc -l)" \
    "$groups" "$status"
done
if [ -n "${VELMORA_BENCH_KEEP:-}" ]; then
  mkdir -p "$VELMORA_BENCH_KEEP"
  cp -r "$scratch/cache" "$VELMORA_BENCH_KEEP/"
fi
