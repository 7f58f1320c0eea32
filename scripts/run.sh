#!/usr/bin/env bash
# Sets up the machine, builds the release engine and runs it on the sample content.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
exec ./build/release/game/ostra "$@"
