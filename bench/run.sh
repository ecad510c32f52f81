#!/usr/bin/env bash
# Times Rawpeel against `cat` of the whole recording, and against `tail -c +K`
# and `dd bs=1M` of its data part, on recordings of 1, 2 and 65535 channels;
# times --format=npy, --format=wav and --plot against the raw output; measures
# Rawpeel's peak resident memory; times the rejection of a damaged file
# (the magic, then no zero byte to end the header text) against `cat` of it;
# times parts of a recording of 64 channels against its whole copy (the last
# 1 % of it, from the file, and from a pipe against the whole from a pipe; 1
# of its channels; all of them named in their own order); and times --info
# of 1000 small recordings in one run against 1000 runs, and of a recording
# of 65535 channels from the file, whose size shows the channel table whole,
# against from a pipe; and times --format=edf of a recording of 64 channels
# against its raw copy.
#
#   bench/run.sh [--disk DIR] [--baseline EXE] [--goal-only] [--only edf]
#                [SIZE_MIB] [RUNS]
#   (defaults: 1024 MiB, 21 runs)
#
# First, the goal of the copy, side by side in one run: Rawpeel's raw, npy
# and wav copies against `cat` of the whole recording and against the
# same copies of EXE, an earlier Rawpeel (--baseline), in memory and, with
# --disk, in DIR too; --goal-only stops there.
# With --only edf, only the last part: EDF+ against the raw copy.
#
# Recordings and outputs live in a temporary folder in /dev/shm where it
# exists, so that the disk does not set the pace, or in DIR with --disk. Each
# run times the commands in turn, their order rotating from run to run, with
# a pause before each so that freeing the last output's memory is not charged
# to the next. The tables show the median times and the ratios of medians; on
# a shared machine single runs vary by a third or more, medians much less.
#
# Where memory bandwidth sets the pace, as in /dev/shm, a copy whose source
# starts inside a cache line costs more than one that starts on its boundary:
# cat starts at byte 0, while the data part starts wherever the header ends,
# for dd as for Rawpeel. These recordings have headers of ordinary length,
# not rounded to 64 bytes; dd of the data part is the like-for-like baseline.
set -euo pipefail
cd "$(dirname "$0")/.."

parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
memory=$parent
disk=""
baseline=""
goal_only=false
only=""
while [ $# -gt 0 ]; do
  case $1 in
    --disk) disk=${2:?--disk needs a folder}; parent=$disk; shift 2 ;;
    --baseline) baseline=$(realpath "${2:?--baseline needs a Rawpeel executable}"); shift 2 ;;
    --goal-only) goal_only=true; shift ;;
    --only) only=${2:?--only needs a part: edf}; shift 2 ;;
    *) break ;;
  esac
done
size_mib=${1:-1024}
runs=${2:-21}

cmake --preset default >/dev/null
cmake --build --preset default --target Rawpeel make_ddf >/dev/null
rawpeel=$PWD/build/default/Rawpeel
make_ddf=$PWD/build/default/make_ddf

work=$(mktemp -d "$parent/rawpeel-bench.XXXXXX")
goal_work=""
trap 'rm -rf "$work" ${goal_work:+"$goal_work"}' EXIT
input=$work/in.ddf
output=$work/out.raw
filesystem=$(df -T "$work" | awk 'NR == 2 {print $2}')

# Prints the median of its numeric arguments.
median() {
  printf '%s\n' "$@" | sort -g |
    awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'
}

# Prints how many nanoseconds the command took.
time_ns() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $((end - start))
}

run_rawpeel() { "$rawpeel" "$input" "$output" >/dev/null; }
run_npy() { "$rawpeel" --format=npy "$input" "$output" >/dev/null; }
run_wav() { "$rawpeel" --format=wav "$input" "$output" >/dev/null; }
run_plot() { "$rawpeel" --plot "$work/plot.svg" "$input" "$output" >/dev/null; }
run_cat() { cat "$input" >"$output"; }
run_tail() { tail -c +$((header_bytes + 1)) "$input" >"$output"; }
run_dd() { dd if="$input" of="$output" bs=1M iflag=skip_bytes skip="$header_bytes" status=none; }
# The damaged file is rejected: its status 1 is what is timed.
run_rejection() { ! "$rawpeel" "$input" "$output" >/dev/null; }

declare -A samples=()
# Times each named command $runs times, in rotating order, into samples[].
measure() {
  local names=("$@") r i name
  samples=()
  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
      name=${names[$(((i + r) % ${#names[@]}))]}
      rm -f "$output"
      # On a disk, what an earlier run left to write out is written now,
      # not charged to the next.
      sync -f "$(dirname "$output")"
      sleep 0.2
      samples[$name]+=" $(time_ns "$name")"
    done
  done
}

# shellcheck disable=SC2086
median_of() { median ${samples[$1]}; }

# EDF+ of a recording of 64 channels against its raw copy: the records
# regroup the words of each frame, each signal's samples together.
measure_edf() {
  "$make_ddf" "$input" --channels 64 --data-bytes "$data_bytes"
  local header_bytes=$(($(stat -c %s "$input") - data_bytes))
  run_raw_64() { "$rawpeel" "$input" "$output" >/dev/null; }
  run_edf_64() { "$rawpeel" --format=edf "$input" "$output" >/dev/null; }
  # The same bytes copied through the process, by read and write of 1 MiB:
  # what any format that changes the words pays at least.
  run_dd_64() {
    dd if="$input" of="$output" bs=1M iflag=skip_bytes skip="$header_bytes" status=none
  }
  run_edf_64
  measure run_raw_64 run_edf_64 run_dd_64
  printf '\nEDF+ of a recording of 64 channels and %s MiB, against its raw copy and dd:\n\n' "$size_mib"
  printf '| raw s | EDF s | dd s | EDF/raw | EDF/dd |\n|---:|---:|---:|---:|---:|\n'
  awk -v r="$(median_of run_raw_64)" -v e="$(median_of run_edf_64)" \
    -v d="$(median_of run_dd_64)" 'BEGIN {
    printf "| %.3f | %.3f | %.3f | %.2f | %.2f |\n", r / 1e9, e / 1e9, d / 1e9, e / r, e / d }'
  rm -f "$input" "$output"
}

if [ "$only" = edf ]; then
  input=$work/in.ddf
  output=$work/out.raw
  data_bytes=$((size_mib * 1048576))
  measure_edf
  exit 0
fi

# The goal: Rawpeel's copy of each format at most as slow as cat, and no
# slower than the baseline's, in memory and on the disk.
run_goal_cat() { cat "$input" >"$output"; }
run_goal_raw() { "$rawpeel" "$input" "$output" >/dev/null; }
run_goal_npy() { "$rawpeel" --format=npy "$input" "$output" >/dev/null; }
run_goal_wav() { "$rawpeel" --format=wav "$input" "$output" >/dev/null; }
run_goal_baseline_raw() { "$baseline" "$input" "$output" >/dev/null; }
run_goal_baseline_npy() { "$baseline" --format=npy "$input" "$output" >/dev/null; }
run_goal_baseline_wav() { "$baseline" --format=wav "$input" "$output" >/dev/null; }
goal_places=("$memory")
[ -n "$disk" ] && goal_places+=("$disk")
printf 'The goal: %s MiB of samples, %s runs, Rawpeel (raw, npy, wav) against cat and %s\n\n' \
  "$size_mib" "$runs" "${baseline:-no baseline}"
printf '| where | channels | cat s | raw s | npy s | wav s | raw/cat | npy/cat | wav/cat | baseline raw s | raw/baseline | npy/baseline | wav/baseline |\n'
printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
for place in "${goal_places[@]}"; do
  goal_work=$(mktemp -d "$place/rawpeel-goal.XXXXXX")
  input=$goal_work/in.ddf
  output=$goal_work/out
  where="$(df -T "$goal_work" | awk 'NR == 2 {print $2}')"
  for channels in 1 2 65535; do
    "$make_ddf" "$input" --channels "$channels" --data-bytes $((size_mib * 1048576))
    commands=(run_goal_cat run_goal_raw run_goal_npy)
    [ "$channels" -le 32767 ] && commands+=(run_goal_wav)
    if [ -n "$baseline" ]; then
      commands+=(run_goal_baseline_raw run_goal_baseline_npy)
      [ "$channels" -le 32767 ] && commands+=(run_goal_baseline_wav)
    fi
    run_goal_raw  # the page cache and the binaries warm
    measure "${commands[@]}"
    cell() { [ -n "${samples[$1]:-}" ] && median_of "$1" || echo ""; }
    awk -v place="$where" -v c="$channels" -v k="$(cell run_goal_cat)" \
      -v r="$(cell run_goal_raw)" -v n="$(cell run_goal_npy)" -v w="$(cell run_goal_wav)" \
      -v br="$(cell run_goal_baseline_raw)" -v bn="$(cell run_goal_baseline_npy)" \
      -v bw="$(cell run_goal_baseline_wav)" '
      function s(x) { return x == "" ? "-" : sprintf("%.3f", x / 1e9) }
      function q(x, y) { return x == "" || y == "" ? "-" : sprintf("%.2f", x / y) }
      BEGIN {
        printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n",
               place, c, s(k), s(r), s(n), s(w), q(r, k), q(n, k), q(w, k), s(br),
               q(r, br), q(n, bn), q(w, bw) }'
    rm -f "$input" "$output"
  done
  rm -rf "$goal_work"
  goal_work=""
done
$goal_only && exit 0
input=$work/in.ddf
output=$work/out.raw

printf '\nRecordings of %s MiB of samples, %s runs, in %s (%s)\n\n' \
  "$size_mib" "$runs" "$parent" "$filesystem"
printf '| channels | Rawpeel s | cat s | tail s | dd s | Rawpeel/cat | Rawpeel/tail | Rawpeel/dd | npy/raw | wav/raw | plot/raw | peak RSS KiB |\n'
printf '|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
data_bytes=$((size_mib * 1048576))
for channels in 1 2 65535; do
  "$make_ddf" "$input" --channels "$channels" --data-bytes "$data_bytes"
  header_bytes=$(($(stat -c %s "$input") - data_bytes))
  commands=(run_rawpeel run_cat run_tail run_dd run_npy run_plot)
  [ "$channels" -le 32767 ] && commands+=(run_wav)  # WAVE's frame limit
  run_rawpeel  # the page cache and the binary warm
  measure "${commands[@]}"

  rm -f "$output"
  peak_kib=$({ /usr/bin/time -f '%M' "$rawpeel" "$input" "$output" >/dev/null; } 2>&1 | tail -n 1)
  # Rawpeel's output must be exactly the whole frames of the data part.
  frame_bytes=$((2 * channels))
  tail -c +$((header_bytes + 1)) "$input" | head -c $((data_bytes / frame_bytes * frame_bytes)) |
    cmp -s - "$output" ||
    { echo "output differs from the data part for $channels channels" >&2; exit 1; }

  wav=""
  [ -n "${samples[run_wav]:-}" ] && wav=$(median_of run_wav)
  awk -v c="$channels" -v r="$(median_of run_rawpeel)" -v k="$(median_of run_cat)" \
    -v t="$(median_of run_tail)" -v d="$(median_of run_dd)" -v n="$(median_of run_npy)" \
    -v w="$wav" -v p="$(median_of run_plot)" -v m="$peak_kib" 'BEGIN {
      printf "| %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %.2f | %s | %.2f | %s |\n",
             c, r / 1e9, k / 1e9, t / 1e9, d / 1e9, r / k, r / t, r / d, n / r,
             w == "" ? "-" : sprintf("%.2f", w / r), p / r, m }'
  rm -f "$input" "$output"
done

# A damaged file: the magic, a byte, then text with no zero byte to end it,
# which the reader scans to the end before it rejects the file.
{ printf 'DTDF\001'; head -c "$data_bytes" /dev/zero | tr '\0' 'A'; } >"$input"
measure run_rejection run_cat
printf '\nDamaged file of %s MiB without the zero byte that ends the header text:\n\n' "$size_mib"
printf '| Rawpeel s | cat s | Rawpeel/cat |\n|---:|---:|---:|\n'
awk -v r="$(median_of run_rejection)" -v k="$(median_of run_cat)" 'BEGIN {
  printf "| %.3f | %.3f | %.2f |\n", r / 1e9, k / 1e9, r / k }'

# Parts of a recording of 64 channels, against the copy of all of it.
"$make_ddf" "$input" --channels 64 --data-bytes "$data_bytes"
frames=$((data_bytes / 128))
last_percent=$((frames - frames / 100))
run_whole() { "$rawpeel" "$input" "$output" >/dev/null; }
run_last_percent() { "$rawpeel" --start "${last_percent}f" "$input" "$output" >/dev/null; }
run_whole_piped() { cat "$input" | "$rawpeel" /dev/stdin "$output" >/dev/null; }
run_last_percent_piped() { cat "$input" | "$rawpeel" --start "${last_percent}f" /dev/stdin "$output" >/dev/null; }
run_one_channel() { "$rawpeel" --channels 17 "$input" "$output" >/dev/null; }
run_all_channels() { "$rawpeel" --channels 1-64 "$input" "$output" >/dev/null; }
run_whole
measure run_whole run_last_percent run_one_channel run_all_channels run_whole_piped \
  run_last_percent_piped
printf '\nParts of a recording of 64 channels and %s MiB, against the copy of all of it:\n\n' "$size_mib"
printf '| whole s | last 1%% s | last 1%%/whole | 1 of 64 channels s | 1 of 64/whole | all 64 named s | all named/whole | from a pipe: whole s | last 1%% s | last 1%%/whole |\n'
printf '|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
awk -v w="$(median_of run_whole)" -v l="$(median_of run_last_percent)" \
  -v o="$(median_of run_one_channel)" -v a="$(median_of run_all_channels)" \
  -v pw="$(median_of run_whole_piped)" -v pl="$(median_of run_last_percent_piped)" 'BEGIN {
    printf "| %.3f | %.3f | %.3f | %.3f | %.2f | %.3f | %.2f | %.3f | %.3f | %.2f |\n",
           w / 1e9, l / 1e9, l / w, o / 1e9, o / w, a / 1e9, a / w, pw / 1e9, pl / 1e9, pl / pw }'
rm -f "$input" "$output"

# --info of many small recordings, and of a wide channel table.
folder=$work/many
mkdir -p "$folder"
for ((i = 0; i < 1000; i++)); do
  "$make_ddf" "$folder/r$i.ddf" --channels 4 --data-bytes 4000
done
run_info_once() { "$rawpeel" --info "$folder"/*.ddf >/dev/null; }
run_info_each() { for f in "$folder"/*.ddf; do "$rawpeel" --info "$f" >/dev/null; done; }
"$make_ddf" "$input" --channels 65535 --data-bytes 1048576
run_wide_file() { "$rawpeel" --info "$input" >/dev/null; }
run_wide_pipe() { cat "$input" | "$rawpeel" --info /dev/stdin >/dev/null; }
run_info_once
measure run_info_once run_info_each run_wide_file run_wide_pipe
printf '\n--info of 1000 recordings of 4 channels, and of one of 65535 channels:\n\n'
printf '| one run s | 1000 runs s | 1000 runs/one run | 65535 channels from the file s | from a pipe s | pipe/file |\n'
printf '|---:|---:|---:|---:|---:|---:|\n'
awk -v o="$(median_of run_info_once)" -v e="$(median_of run_info_each)" \
  -v f="$(median_of run_wide_file)" -v p="$(median_of run_wide_pipe)" 'BEGIN {
    printf "| %.4f | %.3f | %.0f | %.4f | %.4f | %.0f |\n", o / 1e9, e / 1e9, e / o, f / 1e9, p / 1e9, p / f }'

measure_edf
