#!/usr/bin/env bash
# Self-test of scripts/check-layers on small trees written here, each with the project's layer
# table (src/layers.txt) unless a case plants its own: clean trees pass, each kind of include the
# table does not allow fails and is named, the exceptions file lets through exactly what it
# lists, a malformed table is refused.
set -euo pipefail

script=$(realpath "$(dirname "$0")/../../scripts/check-layers")
table=$(realpath "$(dirname "$0")/../../src/layers.txt")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0

# tree NAME FILE=CONTENT...: a fresh tree with the project's table and those files under src/.
tree() {
  local dir="$work/$1"
  shift
  rm -rf "$dir"
  mkdir -p "$dir/src"
  cp "$table" "$dir/src/layers.txt"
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

# Every edge of the table, plus same-layer, relative and system includes.
clean=(
  'util/a.h=#pragma once\n#include <string>'
  'models/m.h=#include "util/a.h"\n#include "m2.h"'
  'models/m2.h=#pragma once'
  'config/c.h=#include "models/m.h"\n#include "util/a.h"'
  'controllers/k.h=#include "config/c.h"\n#include "models/m.h"\n#include "util/a.h"'
  'tk/t.h=#pragma once\n#include <tcl.h>'
  'platform/p.h=#pragma once\n#include <string>'
  'services/s.h=#include "config/c.h"\n#include "util/a.h"\n#include "platform/p.h"'
  'views/v.h=#include "platform/p.h"\n#include "../util/a.h"\n#include "services/s.h"'
  'views/w.h=#include "tk/t.h"\n#include "controllers/k.h"\n#include "models/m.h"\n#include "config/c.h"'
  'views/dialogs/d.cpp=#include "views/v.h"\n#include "dialogs_local.h"'
  'views/dialogs/dialogs_local.h=#pragma once'
  'banner.h=#include "config/c.h"'
  'banner.cpp=#include "banner.h"'
  'main.cpp=#include "banner.h"\n#include "views/v.h"\n#include <vips/vips8>'
)
root=$(tree clean "${clean[@]}")
expect "clean tree passes" 0 "every include allowed by the layer table" "$root"

root=$(tree up "${clean[@]}" 'util/bad.cpp=// first line\n#include "models/m.h"')
expect "util including models fails" 1 "src/util/bad.cpp:2: util includes models/m.h \(models\)" "$root"

root=$(tree relative "${clean[@]}" 'tk/bad.cpp=#  include "../views/v.h"')
expect "relative include upward fails" 1 "src/tk/bad.cpp:1: tk includes views/v.h" "$root"

root=$(tree angle "${clean[@]}" 'services/bad.cpp=#include <tk/t.h>')
expect "angle-bracket include of our header is checked" 1 "src/services/bad.cpp:1: services includes tk/t.h" "$root"

# Edges the old straight line allowed but the table does not.
root=$(tree odd "${clean[@]}" 'tk/bad.cpp=#include "services/s.h"')
expect "tk including services fails" 1 \
  "src/tk/bad.cpp:1: tk includes services/s.h \(services\), which tk may not include \(it may include: nothing\)" "$root"
root=$(tree sideways "${clean[@]}" 'services/bad.cpp=#include "models/m.h"')
expect "services including models fails" 1 "src/services/bad.cpp:1: services includes models/m.h.*util config platform" "$root"
root=$(tree leaf "${clean[@]}" 'platform/bad.cpp=#include "util/a.h"')
expect "platform including util fails" 1 "src/platform/bad.cpp:1: platform includes util/a.h" "$root"
root=$(tree tkcontrollers "${clean[@]}" 'controllers/bad.cpp=#include "tk/t.h"')
expect "controllers including tk fails" 1 "src/controllers/bad.cpp:1: controllers includes tk/t.h" "$root"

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

# The table itself: its own file when given, refused when malformed or missing.
root=$(tree planted 'util/a.h=#include "models/m.h"' 'models/m.h=#pragma once' 'models/bad.cpp=#include "util/a.h"')
printf '%s\n' 'models:' 'util: models  # the other way round' 'main: util models' >"$work/table"
expect "a planted table is followed" 1 \
  "src/models/bad.cpp:1: models includes util/a.h \(util\), which models may not include \(it may include: nothing\)" \
  "$root" --table "$work/table"
grep -q "util/a.h:" "$work/out" && { echo "FAIL: planted table: util -> models reported"; failures=$((failures + 1)); }
printf '%s\n' 'util:' 'models: util views' 'views: models' 'main: views' >"$work/table"
expect "a layer naming one not above it is refused" 2 "'models' names 'views', which is not on a line above it" \
  "$root" --table "$work/table"
printf '%s\n' 'util:' 'models util' >"$work/table"
expect "a malformed table line is refused" 2 "expected 'LAYER: LAYER...'" "$root" --table "$work/table"
printf '%s\n' 'util:' 'util:' 'main: util' >"$work/table"
expect "a layer on two lines is refused" 2 "layer 'util' has two lines" "$root" --table "$work/table"
printf '%s\n' 'util:' 'views: util' >"$work/table"
expect "a table without main is refused" 2 "no line for 'main'" "$root" --table "$work/table"
rm "$root/src/layers.txt"
expect "a tree without a table is refused" 2 "cannot read the layer table" "$root"

[ "$failures" -eq 0 ] || { echo "$failures case(s) failed"; exit 1; }
