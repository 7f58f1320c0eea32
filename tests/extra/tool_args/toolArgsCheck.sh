#!/usr/bin/env bash
# toolArgsCheck.sh TOOL...: each tool, run in an empty folder, answers --help (and -h) with its
# usage on standard output and exit 0, refuses an unknown option placed where an output name
# goes with exit 2 and its usage on standard error, and leaves the folder empty either way.
set -u
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() { echo "FAIL $*"; failures=$((failures + 1)); }
for tool in "$@"; do
  name=$(basename "$tool")
  for help in --help -h; do
    (cd "$work" && "$tool" $help > "$work/.out" 2> "$work/.err")
    rc=$?
    [ $rc = 0 ] || fail "$name $help: exit $rc"
    grep -q "^usage: $name" "$work/.out" || fail "$name $help: no usage on standard output: $(head -c 200 "$work/.out" "$work/.err")"
    rm -f "$work/.out" "$work/.err"
    [ -z "$(ls -A "$work")" ] || { fail "$name $help left $(ls -A "$work")"; rm -rf "${work:?}"/* "$work"/.[!.]*; }
  done
  # The option alone, then with an operand after it (where the tools take their output name).
  for args in "--no-such-option" "--no-such-option out"; do
    (cd "$work" && "$tool" $args > "$work/.out" 2> "$work/.err")
    rc=$?
    [ $rc = 2 ] || fail "$name $args: exit $rc, not 2"
    grep -q "usage: $name" "$work/.err" || fail "$name $args: no usage on standard error"
    rm -f "$work/.out" "$work/.err"
    [ -z "$(ls -A "$work")" ] || { fail "$name $args left $(ls -A "$work")"; rm -rf "${work:?}"/* "$work"/.[!.]*; }
  done
done
[ $failures = 0 ] && echo "ok: $# tools"
exit $((failures > 0))
