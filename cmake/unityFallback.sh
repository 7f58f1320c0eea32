#!/usr/bin/env bash
# Compiler launcher of the batched test programs (see kesh_tests in cmake/KeshArea.cmake):
#   unityFallback.sh <compiler command ... -o OBJ ... -c SRC>
# Runs the command. When SRC is a batch of CMake's unity build and it fails to compile while each
# of its files compiles alone (two files of the batch define the same name at file scope), the
# files are compiled one by one and their objects joined into OBJ, so a new file never breaks the
# build; a note names the batch. Rename the clash, or take the file out of batching.
set -uo pipefail

args=("$@")
obj="" dep="" src=""
for ((i = 0; i < ${#args[@]}; ++i)); do
  case "${args[i]}" in
    -o) obj="${args[i + 1]}" ;;
    -MF) dep="${args[i + 1]}" ;;
    -c) src="${args[i + 1]}" ;;
  esac
done

case "$src" in
  */Unity/unity_*.cxx) ;;
  *) exec "$@" ;;
esac

log="$(mktemp)"
trap 'rm -rf "$log" "${tmp:-}"' EXIT
if "$@" 2>"$log"; then
  cat "$log" >&2
  exit 0
fi

# Each file of the batch, with the same command.
mapfile -t files < <(sed -n 's/^#include "\(.*\)"$/\1/p' "$src")
tmp="$(mktemp -d)"
objs=()
for ((n = 0; n < ${#files[@]}; ++n)); do
  one=("${args[@]}")
  for ((i = 0; i < ${#one[@]}; ++i)); do
    case "${one[i]}" in
      -o) one[i + 1]="$tmp/$n.o" ;;
      -MF) one[i + 1]="$tmp/$n.d" ;;
      -c) one[i + 1]="${files[n]}" ;;
    esac
  done
  if ! "${one[@]}"; then
    # A fault of the file itself: the batch's own errors are not needed.
    exit 1
  fi
  objs+=("$tmp/$n.o")
done
ld -r -o "$obj" "${objs[@]}" || exit 1
# The batch's dependencies, as the batch would have written them.
if [[ -n "$dep" ]]; then
  pre=("${args[@]}")
  for ((i = 0; i < ${#pre[@]}; ++i)); do
    [[ "${pre[i]}" == -o ]] && pre[i + 1]=/dev/null
  done
  "${pre[@]}" -E -w >/dev/null || exit 1
fi
echo "note: the files of $(basename "$src") clash when compiled as one; built one by one." \
     "Rename the clashing name (errors: see below) or exclude the file (cmake/KeshArea.cmake)." >&2
grep -m 5 -E "error:" "$log" >&2
exit 0
