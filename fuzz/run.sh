#!/usr/bin/env bash
# Builds the fuzz target and runs it a fixed number of times from a fixed
# seed, from seeds that the project's own make_ddf writes, so that two runs
# on the same tree try the same inputs whatever the machine's load. Any
# finding fails the run; its input is left in build/fuzz/findings/. Copy it
# into fuzz/regressions/, where ctest replays it in every build.
#
#   fuzz/run.sh [RUNS] [SEED]        (defaults: 16000 runs, about a minute here; seed 1)
#
# Then the JSON reader of a store's metadata, for four times RUNS, from the
# metadata of stores that the tool itself writes.
#
# The first five bytes of an input choose the options (see choice_of in
# fuzz/ddf_fuzzer.cc), and where the second has its top bit set, three more
# choose a Zarr store's chunks and a --join of two or three inputs; the
# recording follows them.
set -euo pipefail
cd "$(dirname "$0")/.."

runs=${1:-16000}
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
recordings=$build/recordings
rm -rf "$recordings"
mkdir -p "$recordings"
"$make_ddf" "$recordings/no-channels" --channels 0 --data-bytes 7
"$make_ddf" "$recordings/one-channel" --channels 1 --data-bytes 9
"$make_ddf" "$recordings/two-channels" --channels 2 --global-channels 8 --data-bytes 22
"$make_ddf" "$recordings/many-channels" --channels 300 --data-bytes 1201
"$make_ddf" "$recordings/empty-text" --text "" --channels 3 --data-bytes 13
"$make_ddf" "$recordings/zero-at-offset-4" --byte-4 0 --channels 2 --data-bytes 8
"$make_ddf" "$recordings/file-type-1" --file-type 1
"$make_ddf" "$recordings/zero-interval" --interval 0 --time-stamp -1 --channels 1 --data-bytes 4
"$make_ddf" "$recordings/long" --channels 4 --interval 0.001 --data-bytes 4003 --samples signals
# Each recording with a few choices of options: none; .npy of a range, from
# a pipe; WAV of two unsigned channels with a plot; JSON of a range in
# seconds; EDF+, and EDF+ of two unsigned channels from a pipe; a Zarr store
# of 8 rows of chunks, and of two unsigned channels in chunks of 8 frames
# and 3 channels, frame by frame, by lz4, with a plot; a join of two pieces,
# the first from a pipe, to .npy; of two pieces with --allow-gaps to EDF+;
# of three to a Zarr store in chunks of 2 frames and 1 channel, from frame 2.
for recording in "$recordings"/*; do
  name=$(basename "$recording")
  { printf '\000\000\000\000\000'; cat "$recording"; } >"$seeds/$name"
  { printf '\101\003\005\011\002'; cat "$recording"; } >"$seeds/$name-range"
  { printf '\016\014\000\000\003'; cat "$recording"; } >"$seeds/$name-channels"
  { printf '\005\041\003\007\000'; cat "$recording"; } >"$seeds/$name-seconds"
  { printf '\000\100\000\000\000'; cat "$recording"; } >"$seeds/$name-edf"
  { printf '\104\115\002\004\001'; cat "$recording"; } >"$seeds/$name-edf-channels"
  { printf '\000\200\000\000\000\001\000\000'; cat "$recording"; } >"$seeds/$name-zarr"
  { printf '\014\214\001\000\000\051\063\000'; cat "$recording"; } >"$seeds/$name-zarr-chunks"
  { printf '\101\200\000\000\000\002\000\310'; cat "$recording"; } >"$seeds/$name-join-pipe"
  { printf '\000\300\000\000\000\006\000\100'; cat "$recording"; } >"$seeds/$name-join-edf"
  { printf '\000\201\002\000\000\107\021\125'; cat "$recording"; } >"$seeds/$name-join-zarr"
done

export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1
"$build/ddf_fuzzer" -seed="$seed" -runs="$runs" -max_len=65536 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/" "$corpus" "$seeds"

# The JSON reader, from the metadata of stores of each version, a join's
# among them.
json_seeds=$build/json-seeds
json_corpus=$build/json-corpus
stores=$build/stores
rm -rf "$json_seeds" "$json_corpus" "$stores"
mkdir -p "$json_seeds" "$json_corpus" "$stores"
long=$recordings/long
"$build/Rawpeel" --format=zarr "$long" "$stores/v2.zarr" >/dev/null
"$build/Rawpeel" --format=zarr --zarr-format=3 --chunk-order=C "$long" "$stores/v3.zarr" >/dev/null
"$make_ddf" "$stores/long-again.ddf" --channels 4 --interval 0.001 --data-bytes 4003 --samples signals
"$build/Rawpeel" --format=zarr --allow-gaps --join "$long" "$stores/long-again.ddf" "$stores/join.zarr" >/dev/null
index=0
while IFS= read -r -d '' metadata; do
  index=$((index + 1))
  cp "$metadata" "$json_seeds/$index"
done < <(find "$stores" -type f \( -name '.z*' -o -name 'zarr.json' \) -print0)
"$build/json_fuzzer" -seed="$seed" -runs=$((4 * runs)) -max_len=16384 \
  -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
  -artifact_prefix="$findings/json-" "$json_corpus" "$json_seeds"
