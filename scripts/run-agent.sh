#!/usr/bin/env bash
# Installs what is missing, builds the optimised agent and starts it in the
# foreground. Arguments are passed to the agent (try --help).
set -euo pipefail
cd "$(dirname "${BASH_SOURCE[0]}")/.."
bash scripts/setup.sh
cmake --preset release >/dev/null
cmake --build --preset release --target kavrolab-agent
exec build/release/kavrolab-agent "$@"
