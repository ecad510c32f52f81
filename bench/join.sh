#!/usr/bin/env bash
# Measures --join, side by side in one run: a realistic recording
# (bench/realistic_ddf.cc: 64 channels at 30 kHz) split into 8 recordings
# that continue one another in time, joined with
#   Rawpeel --join rec_1.ddf ... rec_8.ddf out
# against the conversion of the same recording whole,
#   Rawpeel whole.ddf out
# as raw, --format=npy and --format=zarr: the wall time, the processor time
# (user and system) and the peak resident memory of each, and the ratio of
# the join's time to the whole's. Then the time and peak memory of a join of
# 8 and of 256 inputs of the same total size, raw and Zarr: the join holds
# one regular input open at a time, so its memory does not grow with the
# number of inputs.
#
#   bench/join.sh [--disk DIR] [SIZE_MIB] [RUNS]   (defaults: 1024 MiB, 5 runs)
#
# SIZE_MIB is the samples of the whole recording, and of each join in all.
# The split recordings are the whole one's samples cut in equal parts, each
# under a header of its own whose time stamp is the first's plus the time
# of the frames before it, rounded to the second, as a recorder that starts
# a new file at a size limit writes them. The run checks that the join
# accepts them and that its raw, .npy and Zarr chunks are byte for byte
# those of the whole recording.
#
# Recordings and outputs live in a temporary folder in /dev/shm where it
# exists, so that the disk does not set the pace, or in DIR with --disk.
# Each run times the commands in turn, their order rotating from run to
# run, with a pause before each; the tables show medians. Processor time and
# peak memory come from GNU time (/usr/bin/time) around each run.
set -euo pipefail
cd "$(dirname "$0")/.."

parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
if [ "${1:-}" = "--disk" ]; then
  parent=${2:?--disk needs a folder}
  shift 2
fi
size_mib=${1:-1024}
runs=${2:-5}
few_parts=8
many_parts=256

cmake --preset default >/dev/null
cmake --build --preset default --target Rawpeel make_ddf realistic_ddf >/dev/null
rawpeel=$PWD/build/default/Rawpeel
make_ddf=$PWD/build/default/make_ddf
realistic_ddf=$PWD/build/default/realistic_ddf

work=$(mktemp -d "$parent/rawpeel-join-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
filesystem=$(df -T "$work" | awk 'NR == 2 {print $2}')
channels=64
frame_bytes=$((2 * channels))
data_bytes=$((size_mib * 1048576))
if ((data_bytes % (many_parts * frame_bytes) != 0)); then
  echo "SIZE_MIB must split into $many_parts parts of whole frames" >&2
  exit 2
fi
# The interval of realistic_ddf's 30 kHz, written so that it reads back as
# the same double in every header.
interval=$(awk 'BEGIN { printf "%.17g", 1 / 30000 }')
first_stamp=1700000000

# A header of 64 channels at 30 kHz, with the time stamp $2, into $1.
write_header() {
  "$make_ddf" "$1" --channels "$channels" --global-channels "$channels" \
    --interval "$interval" --time-stamp "$2" --text "Rawpeel join benchmark"
}
# Appends $3 bytes of the samples, from byte $2 of them, to file $1.
append_samples() {
  dd if="$work/samples" of="$1" bs=1M iflag=skip_bytes,count_bytes skip="$2" count="$3" \
    oflag=append conv=notrunc status=none
}

# The samples once, then the whole recording.
"$realistic_ddf" "$work/source.ddf" --channels "$channels" --data-bytes "$data_bytes"
tail -c "$data_bytes" "$work/source.ddf" >"$work/samples"
rm "$work/source.ddf"
whole=$work/whole.ddf
write_header "$whole" "$first_stamp"
append_samples "$whole" 0 "$data_bytes"

# Splits the samples into $2 recordings named $1_NNN.ddf, in order.
split_recording() {
  local prefix=$1 parts=$2 i stamp
  local part_bytes=$((data_bytes / parts))
  local part_frames=$((part_bytes / frame_bytes))
  for ((i = 0; i < parts; i++)); do
    stamp=$(awk -v t="$first_stamp" -v f=$((i * part_frames)) -v s="$interval" \
      'BEGIN { printf "%d", t + int(f * s + 0.5) }')
    write_header "$(printf '%s_%03d.ddf' "$prefix" $((i + 1)))" "$stamp"
    append_samples "$(printf '%s_%03d.ddf' "$prefix" $((i + 1)))" $((i * part_bytes)) "$part_bytes"
  done
}
split_recording "$work/rec" "$few_parts"
split_recording "$work/many" "$many_parts"
rm "$work/samples"
few=("$work"/rec_*.ddf)
many=("$work"/many_*.ddf)

# The join must accept the parts and give the whole recording's bytes.
check_join() {
  local format=$1
  rm -rf "$work/join.out" "$work/whole.out"
  "$rawpeel" --format="$format" --join "${few[@]}" "$work/join.out" >/dev/null ||
    { echo "the join of $few_parts parts was refused or failed" >&2; exit 1; }
  "$rawpeel" --format="$format" "$whole" "$work/whole.out" >/dev/null
  # The store's attributes differ: the join's list its segments.
  diff -r --exclude=.zattrs --exclude=.zmetadata "$work/join.out" "$work/whole.out" >/dev/null ||
    { echo "the join's $format differs from the whole recording's" >&2; exit 1; }
  rm -rf "$work/join.out" "$work/whole.out"
}
for format in raw npy zarr; do check_join "$format"; done

output=$work/out
run_join_raw() { "$rawpeel" --join "${few[@]}" "$output" >/dev/null; }
run_whole_raw() { "$rawpeel" "$whole" "$output" >/dev/null; }
run_join_npy() { "$rawpeel" --format=npy --join "${few[@]}" "$output" >/dev/null; }
run_whole_npy() { "$rawpeel" --format=npy "$whole" "$output" >/dev/null; }
run_join_zarr() { "$rawpeel" --format=zarr --join "${few[@]}" "$output" >/dev/null; }
run_whole_zarr() { "$rawpeel" --format=zarr "$whole" "$output" >/dev/null; }
run_many_raw() { "$rawpeel" --join "${many[@]}" "$output" >/dev/null; }
run_many_zarr() { "$rawpeel" --format=zarr --join "${many[@]}" "$output" >/dev/null; }

# The commands, for GNU time to run in a shell of their own.
{
  declare -p rawpeel whole few many output
  declare -f run_join_raw run_whole_raw run_join_npy run_whole_npy run_join_zarr \
    run_whole_zarr run_many_raw run_many_zarr
} >"$work/commands"

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'
}

declare -A wall=() cpu=() peak=()
# Runs the named command once: its wall time in nanoseconds, its processor
# time in seconds and its peak resident memory in KiB, added to the
# samples. The shell that GNU time starts is small beside Rawpeel, and the
# peak is that of the largest process.
time_once() {
  local name=$1 start end
  start=$(date +%s%N)
  # shellcheck disable=SC2016
  /usr/bin/time -f '%U %S %M' -o "$work/time" bash -c 'source "$0"; "$1"' "$work/commands" "$name"
  end=$(date +%s%N)
  wall[$name]+=" $((end - start))"
  cpu[$name]+=" $(awk '{print $1 + $2}' "$work/time")"
  peak[$name]+=" $(awk '{print $3}' "$work/time")"
}
# Times each named command $runs times, in rotating order.
measure() {
  local names=("$@") r i name
  for name in "${names[@]}"; do wall[$name]="" cpu[$name]="" peak[$name]=""; done
  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
      name=${names[$(((i + r) % ${#names[@]}))]}
      rm -rf "$output"
      sync -f "$work"
      sleep 0.2
      time_once "$name"
    done
  done
  rm -rf "$output"
}
# shellcheck disable=SC2086
seconds() { median ${wall[$1]} | awk '{printf "%.3f", $1 / 1e9}'; }
# shellcheck disable=SC2086
cpu_seconds() { median ${cpu[$1]} | awk '{printf "%.2f", $1}'; }
# shellcheck disable=SC2086
peak_kib() { median ${peak[$1]} | awk '{printf "%d", $1}'; }
ratio() {
  # shellcheck disable=SC2086
  awk -v a="$(median ${wall[$1]})" -v b="$(median ${wall[$2]})" 'BEGIN {printf "%.3f", a / b}'
}

run_whole_raw # the page cache and the binary warm
printf 'A recording of %s channels at 30 kHz, %s MiB of samples, whole and in %s parts of %s MiB,\n' \
  "$channels" "$size_mib" "$few_parts" $((size_mib / few_parts))
printf 'in %s (%s); %s runs, medians\n\n' "$parent" "$filesystem" "$runs"
printf '| format | join s | whole s | join/whole | join CPU s | whole CPU s | join peak RSS KiB | whole peak RSS KiB |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|\n'
for format in raw npy zarr; do
  measure "run_join_$format" "run_whole_$format"
  printf '| %s | %s | %s | %s | %s | %s | %s | %s |\n' "$format" \
    "$(seconds "run_join_$format")" "$(seconds "run_whole_$format")" \
    "$(ratio "run_join_$format" "run_whole_$format")" \
    "$(cpu_seconds "run_join_$format")" "$(cpu_seconds "run_whole_$format")" \
    "$(peak_kib "run_join_$format")" "$(peak_kib "run_whole_$format")"
done

printf '\nThe same %s MiB joined from %s and from %s inputs:\n\n' "$size_mib" "$few_parts" "$many_parts"
printf '| format | inputs | s | CPU s | peak RSS KiB |\n|---|---:|---:|---:|---:|\n'
measure run_join_raw run_many_raw
measure run_join_zarr run_many_zarr
for format in raw zarr; do
  printf '| %s | %s | %s | %s | %s |\n' "$format" "$few_parts" "$(seconds "run_join_$format")" \
    "$(cpu_seconds "run_join_$format")" "$(peak_kib "run_join_$format")"
  printf '| %s | %s | %s | %s | %s |\n' "$format" "$many_parts" "$(seconds "run_many_$format")" \
    "$(cpu_seconds "run_many_$format")" "$(peak_kib "run_many_$format")"
done
