#!/usr/bin/env bash
# Includes run downward: a file in SRC_DIR may include a header of its own
# layer or a lower one. TABLE gives every source its layer ("FILE LAYER") and
# lists the upward includes still to be removed ("allow FILE -> HEADER"); an
# allow line whose include is gone or no longer upward fails too, so the list
# only shrinks. Prints one line per fault.
# Usage: check_layers.sh SRC_DIR TABLE
set -uo pipefail
src=$1
table=$2

declare -A layer allowed
status=0
fault() { echo "$1"; status=1; }

while read -r first second third fourth rest; do
  case $first in
    '' | '#'*) continue ;;
    allow)
      if [[ $third != '->' || -z $fourth || -n $rest ]]; then
        fault "bad table line: $first $second $third $fourth $rest"
      else
        allowed["$second -> $fourth"]=unused
      fi ;;
    *)
      if [[ ! $second =~ ^[0-9]+$ || -n $third ]]; then
        fault "bad table line: $first $second $third"
      else
        layer[$first]=$second
      fi ;;
  esac
done <"$table"

files=()
for path in "$src"/*.h "$src"/*.cc; do
  [[ -e $path ]] || continue
  name=${path##*/}
  files+=("$name")
  [[ -n ${layer[$name]:-} ]] || fault "not placed: $name"
done
for name in "${!layer[@]}"; do
  [[ -e $src/$name ]] || fault "placed but not in src: $name"
done

for name in "${files[@]}"; do
  from=${layer[$name]:-}
  [[ -n $from ]] || continue
  while read -r header; do
    header=${header##*/}
    to=${layer[$header]:-}
    [[ -n $to ]] || continue  # not one of ours
    key="$name -> $header"
    if (( to > from )); then
      if [[ -n ${allowed[$key]:-} ]]; then
        allowed[$key]=used
      else
        fault "upward include: $key ($from -> $to)"
      fi
    fi
  done < <(sed -n 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"\([^"]*\)".*/\1/p' "$src/$name")
done

for key in "${!allowed[@]}"; do
  [[ ${allowed[$key]} == used ]] || fault "allow line no longer needed: allow $key"
done
exit $status
