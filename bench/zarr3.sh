#!/usr/bin/env bash
# Measures a store of Zarr's format version 3 (--zarr-format=3, shards)
# side by side with version 2's at the same chunks:
#   1. files: the files of each version for a recording of 4 x SIZE of 64
#      channels, generated into a pipe, with the default chunk and shard;
#      and the peak resident memory of version 3 at SIZE and at 4 x SIZE;
#   2. processor time (user and system) on both models of realistic_ddf
#      (spikes and lfp), 64 channels, SIZE: the median of RUNS runs of each
#      version, the runs alternating, and their ratio;
#   3. narrow chunks at 16384 channels: --chunk=8192,1, the narrowest
#      chunks of one channel whose row of frames (256 MiB) the pipeline
#      takes at that width, and the default chunk: processor time of each
#      version and their ratio.
#
#   bench/zarr3.sh [--disk DIR] [SIZE_MIB] [RUNS]   (defaults: 1024 MiB, 5 runs)
#
# Recordings and stores live in a temporary folder in /dev/shm where it
# exists, or in DIR with --disk. Needs GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."

parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
if [ "${1:-}" = --disk ]; then
  parent=${2:?--disk needs a folder}
  shift 2
fi
size_mib=${1:-1024}
runs=${2:-5}

cmake --preset default >/dev/null
cmake --build --preset default --target Rawpeel realistic_ddf >/dev/null
rawpeel=$PWD/build/default/Rawpeel
realistic_ddf=$PWD/build/default/realistic_ddf

work=$(mktemp -d "$parent/rawpeel-zarr3-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
bytes=$((size_mib * 1048576))

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'
}
# "CPU_SECONDS PEAK_KIB" of one run of Rawpeel with these options.
cpu_and_peak() {
  rm -rf "$work/out.zarr"
  /usr/bin/time -f '%U %S %M' -o "$work/cpu" "$rawpeel" "$@" >/dev/null
  awk '{printf "%.3f %s", $1 + $2, $3}' "$work/cpu"
}
# The median processor seconds of each version, runs alternating: "V2 V3".
versions_cpu() {
  local input=$1 r v2=() v3=()
  shift
  for ((r = 0; r < runs; r++)); do
    v2+=("$(cpu_and_peak --format=zarr "$@" "$input" "$work/out.zarr" | cut -d' ' -f1)")
    v3+=("$(cpu_and_peak --format=zarr --zarr-format=3 "$@" "$input" "$work/out.zarr" |
      cut -d' ' -f1)")
  done
  echo "$(median "${v2[@]}") $(median "${v3[@]}")"
}
ratio() { awk -v a="$1" -v b="$2" 'BEGIN {printf "%.3f", b / a}'; }

echo "## Files and memory: 64 channels, spikes, from a pipe"
echo
echo "| recording | version 2 files | version 3 files | version 3 peak RSS |"
echo "|---|---|---|---|"
mkfifo "$work/in.fifo"
for mib in "$size_mib" $((4 * size_mib)); do
  row="| $mib MiB |"
  for version in 2 3; do
    "$realistic_ddf" "$work/in.fifo" --data-bytes $((mib * 1048576)) &
    peak=$(cpu_and_peak --format=zarr --zarr-format=$version "$work/in.fifo" \
      "$work/out.zarr" | cut -d' ' -f2)
    wait
    row+=" $(find "$work/out.zarr" -type f | wc -l) |"
  done
  echo "$row $((peak / 1024)) MiB |"
done
rm -rf "$work/out.zarr"
echo

echo "## Processor time at the same chunks, 64 channels, $size_mib MiB (median of $runs)"
echo
echo "| model | version 2 (s) | version 3 (s) | v3 / v2 |"
echo "|---|---|---|---|"
for model in spikes lfp; do
  "$realistic_ddf" "$work/in.ddf" --model "$model" --data-bytes "$bytes"
  read -r v2 v3 < <(versions_cpu "$work/in.ddf")
  echo "| $model | $v2 | $v3 | $(ratio "$v2" "$v3") |"
done
echo

echo "## Narrow chunks, 16384 channels, spikes, $size_mib MiB (median of $runs)"
echo
echo "| chunk | version 2 (s) | version 3 (s) | v3 / v2 |"
echo "|---|---|---|---|"
"$realistic_ddf" "$work/in.ddf" --channels 16384 --data-bytes "$bytes"
for chunk in 8192,1 default; do
  options=()
  [ "$chunk" = default ] || options=(--chunk="$chunk")
  read -r v2 v3 < <(versions_cpu "$work/in.ddf" "${options[@]}")
  echo "| $chunk | $v2 | $v3 | $(ratio "$v2" "$v3") |"
done
