#!/usr/bin/env bash
# Runs every test: the release build (which also runs a few launches under valgrind's memcheck,
# CTest label "memcheck"), then the AddressSanitizer + UBSan build, then short fuzz runs.
# Installs what is missing first.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/install-deps.sh

jobs=$(nproc)
logs=$(mktemp -d)
trap 'rm -rf "$logs"' EXIT

cmake --preset default
cmake --build --preset default -j "$jobs"
ctest --preset default -j "$jobs" | tee "$logs/default.log"

cmake --preset asan
cmake --build --preset asan -j "$jobs"
ctest --preset asan -j "$jobs" | tee "$logs/asan.log"

# The benchmark programs are built, not run, so that they keep compiling; bench/README.md runs them.
cmake --preset bench
cmake --build --preset bench -j "$jobs" --target corvane_bench returnzarn zarn_floor

# Short fuzz runs: the configuration reader with the macro expansion, the way from a cfg to the
# launch data block and the hand-over, then the runtime library's parsers. New inputs go to
# scratch corpora so the seeds under test/ stay as they are; a crashing input is kept in
# build-fuzz/. Longer runs: bench/README.md.
cmake --preset fuzz
cmake --build --preset fuzz -j "$jobs" --target cfg_fuzz launch_data_fuzz zarn_parsers_fuzz
fuzz_corpus=$logs/corpus
mkdir -p "$fuzz_corpus/cfg" "$fuzz_corpus/launch" "$fuzz_corpus/zarn"
build-fuzz/bin/cfg_fuzz -max_total_time=60 -timeout=10 -artifact_prefix=build-fuzz/ \
    "$fuzz_corpus/cfg" test/fuzz/corpus/cfg
build-fuzz/bin/launch_data_fuzz -max_total_time=60 -timeout=10 -artifact_prefix=build-fuzz/ \
    "$fuzz_corpus/launch" test/fuzz/corpus/launch
build-fuzz/bin/zarn_parsers_fuzz -max_total_time=45 -timeout=10 -artifact_prefix=build-fuzz/ \
    "$fuzz_corpus/zarn" test/fuzz/corpus/zarn

# One closing line over both CTest runs (each run above has already failed the script on any failure).
total=$(sed -n 's/.* tests failed out of \([0-9]*\)$/\1/p' "$logs/default.log" "$logs/asan.log" | awk '{ s += $1 } END { print s }')
echo "CTest (release and asan builds) and the three fuzz runs:"
echo "$total passed, 0 failed"
