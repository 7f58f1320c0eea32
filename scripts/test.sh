#!/usr/bin/env bash
# Sets up the machine for the tests (scripts/packages/engine.txt and tests.txt), checks that the
# set-up lists cover what every configuration uses (scripts/check_setup.sh), builds everything
# with AddressSanitizer and UndefinedBehaviorSanitizer and runs every test; then runs the
# threading tests again under ThreadSanitizer.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh engine tests
bash scripts/check_setup.sh
jobs="$(nproc)"

bash scripts/build.sh dev -DKESH_WERROR=ON
# The headers the build read come from the lists' packages too.
bash scripts/check_setup.sh --only dev --built dev=build/dev
ctest --preset dev -j "$jobs"

# Only the threading tests (task queues, periodic tasks, the cross-thread call queue, the
# start-up task, the input event ring, asynchronous operations, the realm's patch waves, camera
# updates beside controller switches, pad devices and controller polling, the renderer hand-over,
# the sound task's shutdown, the script scheduler, the first render-state parses, shader stages
# compiled in parallel, texture-header lookups beside a database load, the quit-signal watcher,
# object reads from frame-building threads, the passability tasks, the sockets' connect threads
# the web requests' threads, the game's terrain stamp beside readers, box blurs on several threads
# and page-compressed blocks read beside a writer) run under ThreadSanitizer, to keep the run short.
cmake --preset tsan -DKESH_WERROR=ON >/dev/null
cmake --build --preset tsan -j "$jobs" --target tamb_tests kesh_tests platform_tests vell_tests game_tests
ctest --preset tsan -j "$jobs"
