#!/usr/bin/env bash
# Converts the component model's conformance scripts in BUILD_DIR and runs them against
# the host's component reader and runtime:  run.sh BUILD_DIR [runner options]
# Exits 77 (skipped) when the scripts or the toolchain are not there.
set -euo pipefail
root=$(cd "$(dirname "$0")/../../.." && pwd)
# The scripts are kept in the tree, with their licence, so that every clone runs them;
# ORVANE_CONFORMANCE_TESTS names another copy (a newer revision of the scripts).
tests="${ORVANE_CONFORMANCE_TESTS:-$root/plugin-host/tests/conformance/component-model/test}"
build=$(cd "$1" && pwd)
shift
if [ ! -d "$tests" ]; then
  echo "conformance: skipped, no conformance scripts at $tests"
  exit 77
fi
if [ ! -d "$root/node_modules/@bytecodealliance/jco" ]; then
  echo "conformance: skipped, the toolchain is not installed (npm ci --ignore-scripts)"
  exit 77
fi
out="$build/conformance"
rm -rf "$out"
node "$root/plugin-host/tools/conformance/convert.mjs" "$tests" "$out" binary validation values resources async linking
exec "$build/plugin-host/orvane-conformance" "$out" --nyi "$tests/nyi.txt" \
  --refused "$root/plugin-host/tests/conformance/refused.txt" "$@"
