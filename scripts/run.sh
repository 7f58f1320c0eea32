#!/usr/bin/env bash
# Sets up the machine, builds the release engine and runs it on the sample content.
# Without a display it runs under a virtual X server and stops after 300 frames; arguments are
# passed to ostra (for example -frames=N).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
bash scripts/build.sh release
cd build/release
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export KESH_NO_DIALOGS=1
    [ $# -eq 0 ] && set -- -frames=300
    exec xvfb-run -a -s "-screen 0 1920x1080x24" ./game/ostra "$@"
fi
exec ./game/ostra "$@"
