#!/usr/bin/env bash
# Installs what is missing of the set-up lists on Debian 12 (as root, or through sudo):
#   bash scripts/setup.sh [LIST...]
# LIST names a file of scripts/packages/ without .txt: engine (the release engine, its tools
# and the sample; what run.sh installs), tests (on top: what test.sh adds), bench (on top: the
# benchmarks' peers, what bench.sh adds). Without a LIST, all three. Only missing packages are
# installed, so a second run is quick.
set -euo pipefail
dir="$(cd "$(dirname "$0")" && pwd)/packages"

lists=("$@")
[ ${#lists[@]} -gt 0 ] || lists=(engine tests bench)
pkgs=()
for l in "${lists[@]}"; do
  [ -f "$dir/$l.txt" ] || { echo "setup: no list $l (one of: $(cd "$dir" && ls *.txt | sed 's/\.txt$//' | tr '\n' ' '))" >&2; exit 2; }
  # One package a line; '#' starts a comment.
  while read -r p; do pkgs+=("$p"); done < <(sed 's/#.*//' "$dir/$l.txt" | tr -s ' \t' '\n' | grep -v '^$')
done

missing=()
for p in "${pkgs[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  SUDO=""
  if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
  export DEBIAN_FRONTEND=noninteractive
  $SUDO apt-get update -qq
  $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
