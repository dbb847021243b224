#!/usr/bin/env bash
# One short fuzz run, as a test: TARGET SEEDS_DIR SECONDS. The seeds are copied into a fresh
# corpus, so the run adds nothing to the folder kept in the repository. Fails on a crash or on a
# sanitizer report, and then shows the end of the fuzzer's log.
set -euo pipefail
target=$1 seeds=$2 seconds=$3
corpus=$(mktemp -d)
trap 'rm -rf "$corpus" "$corpus.log"' EXIT
[[ -d "$seeds" ]] && cp -r "$seeds"/. "$corpus"/
if ! "$target" -max_total_time="$seconds" -print_final_stats=0 "$corpus" >"$corpus.log" 2>&1; then
  tail -n 60 "$corpus.log"
  echo "fuzz: $(basename "$target") failed"
  exit 1
fi
echo "fuzz: $(basename "$target") ran ${seconds}s"
