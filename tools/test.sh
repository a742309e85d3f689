#!/usr/bin/env bash
# Runs every test: the release build, then the AddressSanitizer + UBSan build, then a short
# fuzz run. Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

jobs=$(nproc)
cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs"

# A short fuzz run of the configuration reader and the macro expansion. New inputs go to a
# scratch corpus so the seeds under test/ stay as they are; a crashing input is kept in build-fuzz/.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target cfg_fuzz
fuzz_corpus=$(mktemp -d)
trap 'rm -rf "$fuzz_corpus"' EXIT
build-fuzz/bin/cfg_fuzz -max_total_time=60 -timeout=10 -artifact_prefix=build-fuzz/ \
    "$fuzz_corpus" test/fuzz/corpus/cfg
