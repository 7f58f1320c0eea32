#!/usr/bin/env bash
# checkSetupTest.sh SOURCE_DIR: copies of the set-up lists without packages the build uses make
# scripts/check_setup.py fail and name each of them; the bench list's case runs only where the
# bench peers are installed (a machine set up by test.sh alone has only engine and tests).
set -u
src=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0 ran=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
installed() { # list: every package of it is installed
  local p
  for p in $(sed 's/#.*//' "$src/scripts/packages/$1.txt"); do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || return 1
  done
}
# configuration, list, packages taken off it
cases=("run engine libvpx-dev lua-lpeg" "bench bench libsdl2-ttf-dev libsoil-dev")
configs=()
cp -r "$src/scripts/packages" "$work/lists"
for c in "${cases[@]}"; do
  read -r config list pkgs <<<"$c"
  if ! installed engine || ! installed "$list"; then
    echo "skipped: $config (the $list list is not installed here)"
    continue
  fi
  for p in $pkgs; do
    grep -qx "$p" "$work/lists/$list.txt" || fail "$p is not in $list.txt"
    sed -i "/^$p\$/d" "$work/lists/$list.txt"
  done
  configs+=("$config")
done
[ ${#configs[@]} -gt 0 ] || exit 77
only=$(IFS=,; echo "${configs[*]}")
python3 "$src/scripts/check_setup.py" --lists "$work/lists" --only "$only" > "$work/out" 2>&1
rc=$?
[ $rc = 1 ] || fail "check_setup exited $rc, not 1"
for c in "${cases[@]}"; do
  read -r config list pkgs <<<"$c"
  [[ ",$only," == *",$config,"* ]] || continue
  for p in $pkgs; do
    grep -q "^check_setup: $p is not in the set-up lists: list it in $list.txt (used by [a-z, ]*$config" "$work/out" ||
      fail "$config: $p is not named"
  done
done
grep -q "^check_setup: missing from the set-up lists: " "$work/out" || fail "no summary line"
[ $failures = 0 ] || cat "$work/out"
[ $failures = 0 ] && echo "ok: $only"
exit $((failures > 0))
