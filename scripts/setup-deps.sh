#!/usr/bin/env bash
# Installs the Debian packages that the named purposes need and that are missing.
#   scripts/setup-deps.sh build test windows
# Each purpose is a list in scripts/packages/<purpose>.txt, one package a line.
# Idempotent: checks each with dpkg -s; when some are missing, one apt-get update, then
# one apt-get install -y for all of them.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
[[ $# -gt 0 ]] || { echo "usage: $0 PURPOSE... (lists in $here/packages/)" >&2; exit 2; }
missing=()
for purpose in "$@"; do
  list="$here/packages/$purpose.txt"
  [[ -f "$list" ]] || { echo "setup-deps: no package list '$list'" >&2; exit 2; }
  while read -r pkg _; do
    [[ -z "$pkg" || "$pkg" == \#* ]] && continue
    [[ " ${missing[*]} " == *" $pkg "* ]] && continue
    dpkg -s "$pkg" >/dev/null 2>&1 || missing+=("$pkg")
  done < "$list"
done
[[ ${#missing[@]} -eq 0 ]] && exit 0
echo "installing: ${missing[*]}"
sudo=()
if [[ $(id -u) -ne 0 ]]; then
  command -v sudo >/dev/null || { echo "need root or sudo to install: ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
