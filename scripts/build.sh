#!/usr/bin/env bash
# scripts/build.sh PRESET [cmake -D options...]: configure and build one preset.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-dev}"; shift || true
cmake --preset "$preset" "$@" >/dev/null
cmake --build --preset "$preset" -j "$(nproc)"
