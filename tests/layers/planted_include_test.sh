#!/usr/bin/env bash
# The build refuses what src/layers.txt forbids: builds the layer probes (cmake/layers.cmake),
# sources compiled as part of each layer that include one header of every layer, and expects
# exactly the includes of the layer itself and of the layers it may include to compile; every
# other one must fail, because that layer's include root is not on the path.
# Usage: planted_include_test.sh BUILD_DIR MANIFEST GENERATOR
set -euo pipefail
build=$1
manifest=$2
generator=$3

read -r _ targets < <(grep '^targets ' "$manifest")
declare -A objects
while read -r tag layer rest; do
  [ "$tag" = objects ] && objects[$layer]=$rest
done <"$manifest"

# Fresh objects, so that a result left from an earlier run counts for nothing.
for layer in "${!objects[@]}"; do
  for o in ${objects[$layer]}; do rm -f "$o"; done
done

case "$generator" in
  Ninja*) keep_going=(-k 0) ;;
  *Makefiles*) keep_going=(-k) ;;
  *) echo "planted_include_test: generator '$generator' not handled; skipping"; exit 0 ;;
esac
log=$(mktemp)
trap 'rm -f "$log"' EXIT
# shellcheck disable=SC2086
cmake --build "$build" -j 4 --target $targets -- "${keep_going[@]}" >"$log" 2>&1 || true

failures=0
checked=0
while read -r layer other want header source; do
  [ "$layer" = targets ] || [ "$layer" = objects ] && continue
  object=""
  for o in ${objects[$layer]}; do
    case "$o" in */includes_"$other".cpp.o | */includes_"$other".cpp.obj) object=$o ;; esac
  done
  if [ -z "$object" ]; then
    echo "FAIL $layer -> $other: no object named in the manifest"; failures=$((failures + 1)); continue
  fi
  checked=$((checked + 1))
  if [ -f "$object" ]; then got=allowed; else got=forbidden; fi
  if [ "$got" != "$want" ]; then
    if [ "$want" = allowed ]; then
      echo "FAIL $layer including $header does not compile, although the table allows it:"
      grep -A3 "includes_$other.cpp" "$log" | grep -v '^--$' | head -n 12 | sed 's/^/    /' || true
    else
      echo "FAIL $layer including $header compiles, although the table forbids it"
    fi
    failures=$((failures + 1))
  elif [ "$want" = forbidden ]; then
    # It must fail on that include, not on something else.
    if ! grep -F "layer-probes/$layer/includes_$other.cpp:" "$log" | grep -qE "No such file|file not found"; then
      echo "FAIL $layer including $header failed, but not as a missing header:"
      grep -F -A3 "layer-probes/$layer/includes_$other.cpp" "$log" | head -n 12 | sed 's/^/    /' || true
      failures=$((failures + 1))
    else
      echo "ok   $layer -> $other ($header): refused by the build"
    fi
  else
    echo "ok   $layer -> $other ($header): builds"
  fi
done <"$manifest"

[ "$checked" -gt 0 ] || { echo "no probes in $manifest"; exit 1; }
[ "$failures" -eq 0 ] || { echo "$failures of $checked include(s) built against the table"; exit 1; }
echo "every one of $checked planted includes builds exactly when src/layers.txt allows it"
