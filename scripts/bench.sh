#!/usr/bin/env bash
# Installs the benchmarks' peers (scripts/packages/bench.txt on top of engine.txt), builds the
# release engine with the benchmarks (KESH_BENCH=ON) and runs them: every benchmark, or the
# ones named (their folders under bench/; render_queue_draws is the second program of
# bench/render_queue).
#   bash scripts/bench.sh [--smoke] [--no-setup] [NAME...]
# --smoke runs each benchmark once at its smallest size and fails when one exits non-zero or
# prints no ratio (where each prints it, and the two without a peer, are listed below).
# Without a display the runs share one virtual X server. Each output is also kept in
# build/release/bench-logs/NAME.txt.
set -euo pipefail
cd "$(dirname "$0")/.."

smoke=0 setup=1 names=()
for a in "$@"; do
  case $a in
    --smoke) smoke=1 ;;
    --no-setup) setup=0 ;;
    -h|--help) sed -n '2,10p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    -*) echo "bench.sh: unknown option $a" >&2; exit 2 ;;
    *) names+=("$a") ;;
  esac
done

build=build/release
if [ "${KESH_BENCH_INNER:-}" != 1 ]; then
  [ $setup = 1 ] && bash scripts/setup.sh engine bench
  cmake --preset release -DKESH_BENCH=ON >/dev/null
  cmake --build --preset release -j "$(nproc)"
  # The headers the benchmarks read come from the lists' packages too.
  bash scripts/check_setup.sh --only bench --built bench=$build
  if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
    export KESH_BENCH_INNER=1
    exec xvfb-run -a -s "-screen 0 1920x1080x24" bash "$0" "$@"
  fi
fi

# The arguments of one short run of each benchmark: one round or repetition, the smallest size.
gb="--benchmark_repetitions=1 --benchmark_min_time=0.05"
declare -A SMOKE=(
  [anim_sample]="--rounds=1 $gb"
  [app_shell]="--presses 5"
  [async_files]="1"
  [camera_follow]="--rounds=1"
  [camera_math]="$gb"
  [clustered_lights]="--rounds=1 $gb"
  [collision]="$gb"
  [cursor_pick]="$gb"
  [data_services]="2000"
  [debug_draw]="$gb"
  [editor_objects]=""
  [editor_stroke]=""
  [editor_terrain]=""
  [engine_utility]="--rounds=1 $gb"
  [engine_values]="$gb"
  [engine_world]=""
  [entity_load]="1"
  [fixed_math]="$gb"
  [frame_pipeline]="$gb"
  [fs_read]="1"
  [game_grids]=""
  [gizmo]="$gb"
  [gl_device]="$gb"
  [glyph_runs]="--rounds=1 $gb"
  [ground_collision]="$gb"
  [hex]="1"
  [image_read]="--rounds=1 $gb"
  [lua_peers]="--reps 1 --dir bench/lua_peers/calls"
  [lua_persist]="1"
  [lua_vm]="$gb"
  [materials]="--rounds=1 $gb"
  [mesh_load]="--rounds=1 $gb"
  [native_calls]="1"
  [object_map]="--benchmark_min_time=0.05"
  [object_queries]="$gb"
  [os_io]="1"
  [pack_read]="--rounds=1"
  [particle_collision]=""
  [particle_geometry]="$gb"
  [particle_sim]=""
  [pass_tasks]="$gb"
  [pathfind]="$gb"
  [pixel_convert]="--rounds=1"
  [point_workload]="1"
  [postproc]="$gb"
  [pstr_append]="1"
  [raster_filters]="1"
  [raster_io]="1"
  [raster_ops]="1"
  [raster_queries]="1"
  [raster_resample]="1"
  [reachability]="$gb"
  [render_build]="$gb"
  [render_queue]="--rounds=1 $gb"
  [render_queue_draws]="$gb"
  [sample_memory]="--frames 30"
  [save_game]="$gb"
  [scene_frame]="50 1"
  [screenshot]="--rounds=1 $gb"
  [shader_prep]="--rounds=1 $gb"
  [socket_frames]="1"
  [sound_decode]="--rounds=1"
  [sound_listener]="--rounds=1"
  [sound_mix]="--rounds=1"
  [spline_queries]="$gb"
  [ssv]="--rounds=1 $gb"
  [str_pattern]="1"
  [strid]="$gb"
  [task_matching]="1"
  [tasks]="--rounds=1 $gb"
  [telemetry]="--rounds=1"
  [terrain]="$gb"
  [terrain_analysis]="--rounds=1 $gb"
  [terrain_bake]="--rounds=1 $gb"
  [terrain_grids]="--rounds=1 $gb"
  [texture_load]="--rounds=1 $gb"
  [texture_stream]="--rounds=1"
  [thread_scheduler]="1"
  [tlsf]="--rounds=1 $gb"
  [ui_modifiers]=""
  [ui_stream]=""
  [video_decode]="--rounds=1"
  [web_requests]="1"
)
# Where a benchmark prints its ratios, when not on a line with the word "ratio" and a number
# after it (extended regular expressions on the output without colours; a number must follow).
# Empty: no peer and so no ratio by design (lua_vm's peers run in lua_peers; no library does what
# spline_queries times).
declare -A RATIO=(
  [app_shell]='^key to script, median .* [0-9]+\.[0-9]+$'
  [async_files]='^ *1000( +[0-9]+\.[0-9]+){8} *$'
  [camera_follow]='^engine / Bullet .*: [0-9]'
  [camera_math]='^  GameToScreen +/ glm_project +[0-9]'
  [clustered_lights]='engine/brute [0-9]'
  [collision]='brute force / engine = [0-9]'
  [cursor_pick]='^  object pick +[0-9]'
  [engine_utility]='script / cv::kmeans [0-9]'
  [fixed_math]='^  IntSqrt +/ sqrtf +[0-9]'
  [gizmo]='^  picks +[0-9]'
  [gl_device]='device / plain GL = [0-9]'
  [ground_collision]='gathered / brute force +[0-9]'
  [lua_peers]='^geomean( +[0-9]+\.[0-9]+){4}'
  [lua_vm]=''
  [materials]='/ pugixml +[0-9]'
  [mesh_load]='^  1 thread +[0-9]+\.[0-9]'
  [object_map]='RemoveAll +vs hashed grid +[0-9]'
  [object_queries]='plain loop in lua5\.3: +[0-9]'
  [pack_read]='pack / loose [0-9]'
  [particle_collision]='engine / tbb [0-9]'
  [pass_tasks]='ours / OpenCV [0-9]'
  [pathfind]='t/boost4=[0-9]'
  [postproc]='executor / plain GL = [0-9]'
  [render_build]='engine / oneTBB = [0-9]'
  [render_queue]='vs pdqsort +[0-9]'
  [scene_frame]='one cascade / off: +[0-9]'
  [screenshot]='vs libpng/png .*: [0-9]'
  [shader_prep]='engine / library = [0-9]'
  [socket_frames]='time engine/zeromq +[0-9]'
  [spline_queries]=''
  [strid]='^Lookup threads:1 .*[0-9]x$'
  [tasks]='^tasks:16/work:0/real_time( +[0-9]+){2} +[0-9]+\.[0-9]+'
  [telemetry]='time engine/zeromq [0-9]'
  [terrain]='ours / plain [0-9]'
  [terrain_analysis]='over the one-pass floor .*: [0-9]'
  [terrain_grids]='/ warpAffine +[0-9]'
  [texture_load]='^  Dds +[0-9]'
)
ratio_default='ratio[^0-9]*[0-9]+\.[0-9]'

# The command of one benchmark.
command_of() {
  case $1 in
    # The shared workloads when there (the script's default folder), else the call workloads
    # here (--smoke names those itself).
    lua_peers)
      if [ $smoke = 1 ] || [ -n "${LUA_BENCH_DIR:-}" ] || [ -d /work/shared/bench/lua ]; then
        echo "python3 bench/lua_peers/lua_peers.py"
      else
        echo "python3 bench/lua_peers/lua_peers.py --dir bench/lua_peers/calls"
      fi ;;
    app_shell) echo "python3 bench/app_shell/app_shell.py" ;;
    sample_memory) echo "python3 bench/sample_memory/sample_memory.py" ;;
    scene_frame) echo "bash bench/scene_frame/scene_frame.sh $build" ;;
    render_queue_draws) echo "$build/bench/render_queue/bench_render_queue_draws" ;;
    *) echo "$build/bench/$1/bench_$1" ;;
  esac
}

if [ ${#names[@]} -eq 0 ]; then
  names=("${!SMOKE[@]}")
  IFS=$'\n' names=($(sort <<<"${names[*]}")); unset IFS
fi
for n in "${!RATIO[@]}"; do
  [ -n "${SMOKE[$n]+x}" ] || { echo "bench.sh: RATIO names $n, which has no row" >&2; exit 2; }
done
for n in "${names[@]}"; do
  [ -n "${SMOKE[$n]+x}" ] || { echo "bench.sh: no benchmark $n (one of: ${!SMOKE[*]})" >&2; exit 2; }
done
# Every benchmark folder has its row, so that a new one is not left out.
for d in bench/*/; do
  d=${d%/}; d=${d#bench/}
  [ "$d" = common ] && continue
  [ -n "${SMOKE[$d]+x}" ] || { echo "bench.sh: bench/$d has no row in scripts/bench.sh" >&2; exit 2; }
done

logs=$build/bench-logs
mkdir -p "$logs"
failed=() summary=()
for n in "${names[@]}"; do
  args=()
  [ $smoke = 1 ] && read -r -a args <<<"${SMOKE[$n]}"
  read -r -a cmd <<<"$(command_of "$n")"
  echo "=== $n: ${cmd[*]} ${args[*]}"
  t0=$(date +%s.%N)
  set +e
  "${cmd[@]}" "${args[@]}" 2>&1 | tee "$logs/$n.txt"
  rc=${PIPESTATUS[0]}
  set -e
  secs=$(awk -v a="$t0" -v b="$(date +%s.%N)" 'BEGIN { printf "%.1f", b - a }')
  verdict=ok
  if [ "$rc" -ne 0 ]; then
    verdict="exit $rc"
  elif [ $smoke = 1 ]; then
    pattern=${RATIO[$n]-$ratio_default}
    if [ -n "$pattern" ]; then
      lines=$(sed 's/\x1b\[[0-9;]*m//g' "$logs/$n.txt" | grep -E "$pattern" || true)
      if [ -z "$lines" ]; then
        verdict="no ratio"
      elif grep -qiwE 'nan|-?inf' <<<"$lines"; then
        verdict="ratio not a number"
      fi
    fi
  fi
  summary+=("$(printf '%-20s %-10s %7ss' "$n" "$verdict" "$secs")")
  [ "$verdict" = ok ] || failed+=("$n ($verdict)")
done

echo
echo "=== bench.sh summary (outputs in $logs/)"
printf '%s\n' "${summary[@]}"
if [ ${#failed[@]} -gt 0 ]; then
  echo "bench.sh: failed: ${failed[*]}" >&2
  exit 1
fi
