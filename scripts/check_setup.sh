#!/usr/bin/env bash
# Checks that the set-up lists (scripts/packages/) hold every Debian package the build uses:
# see scripts/check_setup.py (python3 comes with tests.txt).
#   bash scripts/check_setup.sh [--lists DIR] [--only NAME,...] [--built NAME=BUILD_DIR ...]
set -euo pipefail
exec python3 "$(dirname "$0")/check_setup.py" "$@"
