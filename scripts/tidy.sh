#!/usr/bin/env bash
# Runs clang-tidy with the repository's .clang-tidy over every translation
# unit of src/ and tools/ listed in <build-dir>/compile_commands.json, one
# clang-tidy per core. Prints nothing and exits 0 when there is no finding;
# otherwise prints each finding once (a header's findings come back from every
# file that includes it) with a count per check, and exits 1.
#
# The build directory must have its generated sources (the commit id header):
# any normal build of it makes them. CLANG_TIDY picks another binary,
# TIDY_JOBS another number of parallel runs.
set -euo pipefail

if (($# != 1)); then
  echo "usage: scripts/tidy.sh <build-dir>" >&2
  exit 2
fi
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd -P)
build=$(cd "$1" && pwd -P)
db=$build/compile_commands.json
tidy=${CLANG_TIDY:-clang-tidy}
jobs=${TIDY_JOBS:-$(nproc)}

if [[ ! -f $db ]]; then
  echo "tidy: $db is missing; configure the build first" >&2
  exit 2
fi
if ! command -v "$tidy" >/dev/null; then
  echo "tidy: $tidy not found; scripts/setup.sh installs it" >&2
  exit 2
fi

mapfile -t files < <(python3 - "$db" "$root" <<'EOF'
import json, os, sys
db, root = sys.argv[1], sys.argv[2]
ours = tuple(os.path.join(root, d) + os.sep for d in ("src", "tools"))
seen = set()
for entry in json.load(open(db)):
    path = os.path.realpath(os.path.join(entry["directory"], entry["file"]))
    if path.startswith(ours) and path not in seen:
        seen.add(path)
        print(path)
EOF
)
if ((${#files[@]} == 0)); then
  echo "tidy: $db lists no file under $root/src or $root/tools" >&2
  exit 2
fi

# The checkout's own src/ and tools/ headers, whatever folders lie above it.
escaped_root=$(printf '%s' "$root" | sed 's/[][\.*^$+?(){}|]/\\&/g')
header_filter="^$escaped_root/(src|tools)/"

out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

# Each run writes its own file, so parallel output never interleaves; a run
# that fails leaves a .failed marker beside it.
export tidy build header_filter out
printf '%s\0' "${files[@]}" |
  xargs -0 -n 1 -P "$jobs" bash -c '
    log=$out/$(printf "%s" "$1" | tr / _).log
    "$tidy" -p "$build" --quiet --header-filter="$header_filter" "$1" >"$log" 2>&1 ||
      touch "$log.failed"' _ || true

shopt -s nullglob
failed=("$out"/*.failed)
if ((${#failed[@]} == 0)); then
  exit 0
fi

# Findings are blocks: a "file:line:col: error:" line and the source, caret
# and notes under it. Keep the first copy of each block; drop clang-tidy's
# tallies ("N warnings generated.", "treated as errors").
for marker in "${failed[@]}"; do
  cat "${marker%.failed}"
done | awk '
  /^([^ ].*:[0-9]+:[0-9]+: )?(warning|error): / { keep = !seen[$0]++ }
  /^[0-9]+ warnings? (generated|treated as errors)\.?$/ { next }
  /^Suppressed [0-9]+ warnings/ || /^Use -header-filter=/ { next }
  /^Error while processing / { print; next }
  keep { print }
' >"$out/findings"

cat "$out/findings"
echo
echo "tidy: ${#failed[@]} of ${#files[@]} files failed; findings per check:"
grep -oE '^([^ ].*: )?(warning|error): .*\[[^],]+' "$out/findings" |
  sed -E 's/.*\[//' | sort | uniq -c | sort -rn
exit 1
