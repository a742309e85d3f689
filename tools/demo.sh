#!/usr/bin/env bash
# The main job: installs what is missing, builds everything, assembles a bundle around the sample
# application in examples/hello and starts it, once plainly and once with debug output.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

cmake --preset default
cmake --build --preset default -j "$(getconf _NPROCESSORS_ONLN)"
cmake --build --preset default --target hello_bundle

app=build/examples/Hello.app/Contents/MacOS/Hello
echo
echo "== $app (configured default arguments)"
"$app"
echo
echo "== $app \"first argument\" ünïcødé 🚀 (command-line arguments replace the configured ones)"
"$app" "first argument" ünïcødé 🚀
echo
echo "== the same launch with CORVANE_DEBUG=true"
CORVANE_DEBUG=true "$app" "first argument" ünïcødé 🚀
