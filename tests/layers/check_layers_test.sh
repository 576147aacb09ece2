#!/usr/bin/env bash
# Self-test of scripts/check-layers on small trees written here: clean trees pass, each kind of
# upward include fails and is named, the exceptions file lets through exactly what it lists.
set -euo pipefail

script=$(realpath "$(dirname "$0")/../../scripts/check-layers")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME FILE=CONTENT...: a fresh tree with those files under src/.
tree() {
  local dir="$work/$1"
  shift
  rm -rf "$dir"
  mkdir -p "$dir/src"
  for entry in "$@"; do
    mkdir -p "$(dirname "$dir/src/${entry%%=*}")"
    printf '%b\n' "${entry#*=}" >"$dir/src/${entry%%=*}"
  done
  echo "$dir"
}

# expect CASE RC GREP_PATTERN|'' ROOT [ARGS...]
expect() {
  local name=$1 want=$2 pattern=$3 root=$4
  shift 4
  local rc=0
  "$script" --root "$root" "$@" >"$work/out" 2>&1 || rc=$?
  if [ "$rc" -ne "$want" ]; then
    echo "FAIL $name: exit $rc, expected $want"; cat "$work/out"; failures=$((failures + 1)); return
  fi
  if [ -n "$pattern" ] && ! grep -qE -- "$pattern" "$work/out"; then
    echo "FAIL $name: output lacks /$pattern/"; cat "$work/out"; failures=$((failures + 1)); return
  fi
  echo "ok   $name"
}

# Every layer including the one below it, plus same-layer, relative and system includes.
clean=(
  'util/a.h=#pragma once\n#include <string>'
  'models/m.h=#include "util/a.h"\n#include "m2.h"'
  'models/m2.h=#pragma once'
  'config/c.h=#include "models/m.h"'
  'controllers/k.h=#include "config/c.h"'
  'services/s.h=#include "controllers/k.h"'
  'tk/t.h=#include "services/s.h"'
  'platform/p.h=#include "tk/t.h"'
  'views/v.h=#include "platform/p.h"\n#include "../util/a.h"'
  'views/dialogs/d.cpp=#include "views/v.h"\n#include "dialogs_local.h"'
  'views/dialogs/dialogs_local.h=#pragma once'
  'banner.h=#include "config/c.h"'
  'banner.cpp=#include "banner.h"'
  'main.cpp=#include "banner.h"\n#include "views/v.h"\n#include <vips/vips8>'
)
root=$(tree clean "${clean[@]}")
expect "clean tree passes" 0 "every include looks down" "$root"

root=$(tree up "${clean[@]}" 'util/bad.cpp=// first line\n#include "models/m.h"')
expect "util including models fails" 1 "src/util/bad.cpp:2: util includes models/m.h \(models\)" "$root"

root=$(tree relative "${clean[@]}" 'tk/bad.cpp=#  include "../views/v.h"')
expect "relative include upward fails" 1 "src/tk/bad.cpp:1: tk includes views/v.h" "$root"

root=$(tree angle "${clean[@]}" 'services/bad.cpp=#include <tk/t.h>')
expect "angle-bracket include of our header is checked" 1 "src/services/bad.cpp:1: services includes tk/t.h" "$root"

root=$(tree entry "${clean[@]}" 'views/bad.cpp=#include "banner.h"')
expect "views including the entry point fails" 1 "src/views/bad.cpp:1: views includes banner.h \(main\)" "$root"

root=$(tree unknown "${clean[@]}" 'extras/x.cpp=#include "util/a.h"')
expect "a folder outside the table fails" 1 "src/extras/x.cpp: in no layer" "$root"

root=$(tree two "${clean[@]}" 'util/bad.cpp=#include "models/m.h"' 'config/bad.cpp=#include "views/v.h"')
printf '%s\n' '# known' 'util/bad.cpp -> models/m.h  # removed later' >"$work/allow"
expect "the exceptions file lets through what it lists" 1 "src/config/bad.cpp:1: config includes views/v.h" \
  "$root" --allow "$work/allow"
grep -q "util/bad.cpp" "$work/out" && { echo "FAIL: an allowed include was reported"; failures=$((failures + 1)); }
expect "the violation count excludes allowed ones" 1 "FAILED, 1 violation" "$root" --allow "$work/allow"

root=$(tree allowed "${clean[@]}" 'util/bad.cpp=#include "models/m.h"')
expect "an allowed include alone passes" 0 "1 allowed exception" "$root" --allow "$work/allow"
expect "without the exceptions file it fails" 1 "FAILED, 1 violation" "$root"

root=$(tree stale "${clean[@]}")
expect "an exception no longer needed is noted, not failed" 0 "no longer occurs: util/bad.cpp -> models/m.h" \
  "$root" --allow "$work/allow"

printf '%s\n' 'util/bad.cpp models/m.h' >"$work/bad-allow"
expect "a malformed exceptions line is refused" 2 "expected 'FILE -> INCLUDED'" "$root" --allow "$work/bad-allow"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
