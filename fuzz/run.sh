#!/usr/bin/env bash
# Long fuzzing run of one target built with the fuzz preset:
#   fuzz/run.sh <name> [seconds]
# New inputs go to a scratch corpus under build/fuzz-corpus/<name>; the seed
# corpus in the tree is only read.
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
name=$1
seconds=${2:-60}
binary=$(find build/fuzz/fuzz -type f -name "fuzz_${name}" | head -n 1)
seeds=$(find fuzz -type d -path "*/corpus/${name}" | head -n 1)
scratch=build/fuzz-corpus/$name
mkdir -p "$scratch"
"$binary" -max_total_time="$seconds" -print_final_stats=1 "$scratch" "$seeds"
