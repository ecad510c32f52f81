#!/usr/bin/env bash
# Builds the fuzz target and runs it for a bounded time from seeds that the
# project's own make_ddf writes. Any finding fails the run; its input is left
# in build/fuzz/findings/.
#
#   fuzz/run.sh [SECONDS] [SEED]        (defaults: 60 seconds, seed 1)
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
seed=${2:-1}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz >/dev/null
build=build/fuzz
seeds=$build/seeds
corpus=$build/corpus
findings=$build/findings
rm -rf "$seeds" "$corpus" "$findings"
mkdir -p "$seeds" "$corpus" "$findings"

make_ddf=$build/make_ddf
"$make_ddf" "$seeds/no-channels.ddf" --channels 0 --data-bytes 7
"$make_ddf" "$seeds/one-channel.ddf" --channels 1 --data-bytes 9
"$make_ddf" "$seeds/two-channels.ddf" --channels 2 --global-channels 8 --data-bytes 22
"$make_ddf" "$seeds/many-channels.ddf" --channels 300 --data-bytes 1201
"$make_ddf" "$seeds/empty-text.ddf" --text "" --channels 3 --data-bytes 13
"$make_ddf" "$seeds/zero-at-offset-4.ddf" --byte-4 0 --channels 2 --data-bytes 8
"$make_ddf" "$seeds/file-type-1.ddf" --file-type 1
"$make_ddf" "$seeds/zero-interval.ddf" --interval 0 --time-stamp -1 --channels 1 --data-bytes 4

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$build/ddf_fuzzer" -seed="$seed" -max_total_time="$seconds" -max_len=131072 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$corpus" "$seeds"
