#!/usr/bin/env bash
# The build-time tools take libvips' warnings before libvips starts, as the program does: a
# warning raised while libvips starts reaches none of their standard error. The warning is
# provoked with a libvips home of the test's own (VIPSHOME) whose module folder holds the real
# modules and one file that is not a module, which libvips warns it cannot load. The probe, libvips
# started without a handler, shows the warning is raised at all; then each tool runs as the build
# runs it and must print no libvips warning and still make what it makes.
# Usage: quiet_start_test.sh PROBE INSTALL_DATA_TOOL SEEDS_TOOL
set -euo pipefail

probe=$1
install_data=$2
seeds=$3

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

real=$(env -u VIPSHOME "$probe" modules)
export VIPSHOME="$work/vips home"
modules=$("$probe" modules)
mkdir -p "$modules"
for module in "$real"/*; do
  [ -e "$module" ] && ln -s "$module" "$modules/"
done
printf 'not a module\n' >"$modules/kavro-not-a-module.so"

"$probe" 2>"$work/probe.err" || fail "the probe could not start libvips: $(cat "$work/probe.err")"
grep -q 'VIPS-WARNING.*kavro-not-a-module' "$work/probe.err" ||
  fail "libvips raised no warning while starting, so this check would test nothing; it printed: $(cat "$work/probe.err")"

quiet() {
  local name=$1
  shift
  "$@" 2>"$work/$name.err" || fail "$name failed: $(cat "$work/$name.err")"
  if grep -q 'VIPS-WARNING\|kavro-not-a-module' "$work/$name.err"; then
    fail "$name let a libvips warning through to standard error: $(cat "$work/$name.err")"
  fi
}

quiet install-data "$install_data" "$work/data" 16
[ -s "$work/data/icons/16x16/apps/kavro-pro.png" ] || fail "the install-data tool made no icon"

quiet seeds "$seeds" "$work/seeds"
# The BMP seeds come from the ImageMagick module, loaded from the test's own module folder.
[ -s "$work/seeds/rgb24.bmp" ] || fail "the seed tool made no BMP seed"
[ -s "$work/seeds/baseline.jpg" ] || fail "the seed tool made no JPEG seed"
echo "both tools started libvips without a word on standard error"
