#!/usr/bin/env bash
# Runs a command with busy loops beside it, as on a shared CI machine (not part of ctest).
#   tests/extra/stress/busy.sh                  the threading tests of the dev build, 20 times
#                                               each (ctest --repeat until-fail:20)
#   tests/extra/stress/busy.sh -- CMD ARGS...   any command, e.g. -- bash scripts/test.sh
# BUSY_LOOPS sets the number of loops (default 4); PRESET the ctest preset (default dev).
set -uo pipefail
cd "$(dirname "$0")/../../.."
loops=${BUSY_LOOPS:-4}
preset=${PRESET:-dev}
# Every test that starts threads, waits on another thread or times a wait.
threads='^(Threads|Event|CriticalSection|ConditionVariable|TaskQueue|PeriodicTask|LuaCallQueue|AutorunTest|Terminal\.Ring|AsyncOps|RealmPatchWaves|ViewsThreads|PadLibDeviceTest|PadBridge|XInputThreads|AppHandOver|AppSound|QuitLoop|EngineVarTaskThreads|WalkableThreads|ChangeMonitorTest|OstraStart|Xvfb)'

if [ "${1-}" = "--" ]; then
    shift
    cmd=("$@")
else
    cmd=(ctest --preset "$preset" -j "$(nproc)" -R "$threads" --repeat until-fail:20)
fi

pids=()
stop() {
    for p in "${pids[@]}"; do kill "$p" 2>/dev/null; done
    wait "${pids[@]}" 2>/dev/null
}
trap stop EXIT
for _ in $(seq "$loops"); do
    (while :; do :; done) &
    pids+=($!)
done
echo "busy.sh: $loops busy loops beside: ${cmd[*]}"
"${cmd[@]}"
