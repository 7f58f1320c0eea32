#!/usr/bin/env bash
# Sets up the machine for the engine (scripts/packages/engine.txt), builds the release engine,
# its tools and the sample content (no tests, no benchmarks) and runs it on the sample pack.
# Without a display it runs under a virtual X server and stops after 300 frames. Arguments are
# passed to ostra (for example -frames=N); relative paths in them (-shot=sample.png) are taken
# from the folder the command was started in.
set -euo pipefail
start=$PWD
cd "$(dirname "$0")/.."
root=$PWD
bash scripts/setup.sh engine
cmake --preset release -DKESH_BENCH=OFF >/dev/null
cmake --build --preset release -j "$(nproc)"
# ostra finds its data in the build folder it was built in.
cd "$start"
ostra=$root/build/release/game/ostra
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  export KESH_NO_DIALOGS=1
  [ $# -eq 0 ] && set -- -frames=300
  exec xvfb-run -a -s "-screen 0 1920x1080x24" "$ostra" "$@"
fi
exec "$ostra" "$@"
