#!/usr/bin/env bash
# Times Rawpeel against `cat` of the whole recording, and against `tail -c +K`
# and `dd bs=1M` of its data part, on recordings of 1, 2 and 65535 channels,
# and measures Rawpeel's peak resident memory.
#
#   bench/run.sh [SIZE_MIB] [RUNS]      (defaults: 1024 MiB, 21 runs)
#
# Recordings and outputs live in a temporary folder in /dev/shm where it
# exists, so that the disk does not set the pace. Each run times the four
# commands in turn, their order rotating from run to run, with a pause before
# each so that freeing the last output's memory is not charged to the next.
# The table shows the median times and the ratio of Rawpeel's median to each
# other command's; on a shared machine single runs vary by a third or more,
# medians much less.
#
# Where memory bandwidth sets the pace, as in /dev/shm, a copy whose source
# starts inside a cache line costs more than one that starts on its boundary:
# cat starts at byte 0, while the data part starts wherever the header ends,
# for dd as for Rawpeel. These recordings have headers of ordinary length,
# not rounded to 64 bytes; dd of the data part is the like-for-like baseline.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
runs=${2:-21}

cmake --preset default >/dev/null
cmake --build --preset default --target Rawpeel make_ddf >/dev/null
rawpeel=$PWD/build/default/Rawpeel
make_ddf=$PWD/build/default/make_ddf

parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
work=$(mktemp -d "$parent/rawpeel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
input=$work/in.ddf
output=$work/out.raw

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
run_cat() { cat "$input" >"$output"; }
run_tail() { tail -c +$((header_bytes + 1)) "$input" >"$output"; }
run_dd() { dd if="$input" of="$output" bs=1M iflag=skip_bytes skip="$header_bytes" status=none; }
commands=(run_rawpeel run_cat run_tail run_dd)

printf 'Recordings of %s MiB of samples, %s runs, in %s\n\n' "$size_mib" "$runs" "$parent"
printf '| channels | Rawpeel s | cat s | tail s | dd s | Rawpeel/cat | Rawpeel/tail | Rawpeel/dd | peak RSS KiB |\n'
printf '|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
for channels in 1 2 65535; do
  data_bytes=$((size_mib * 1048576))
  "$make_ddf" "$input" --channels "$channels" --data-bytes "$data_bytes"
  header_bytes=$(($(stat -c %s "$input") - data_bytes))
  declare -A samples=()
  run_rawpeel  # the page cache and the binary warm
  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < ${#commands[@]}; i++)); do
      name=${commands[$(((i + r) % ${#commands[@]}))]}
      rm -f "$output"
      sleep 0.2
      samples[$name]+=" $(time_ns "$name")"
    done
  done

  rm -f "$output"
  peak_kib=$({ /usr/bin/time -f '%M' "$rawpeel" "$input" "$output" >/dev/null; } 2>&1 | tail -n 1)
  # Rawpeel's output must be exactly the whole frames of the data part.
  frame_bytes=$((2 * channels))
  tail -c +$((header_bytes + 1)) "$input" | head -c $((data_bytes / frame_bytes * frame_bytes)) |
    cmp -s - "$output" ||
    { echo "output differs from the data part for $channels channels" >&2; exit 1; }

  # shellcheck disable=SC2086
  awk -v c="$channels" -v r="$(median ${samples[run_rawpeel]})" \
    -v k="$(median ${samples[run_cat]})" -v t="$(median ${samples[run_tail]})" \
    -v d="$(median ${samples[run_dd]})" -v m="$peak_kib" 'BEGIN {
      printf "| %s | %.3f | %.3f | %.3f | %.3f | %.2f | %.2f | %.2f | %s |\n",
             c, r / 1e9, k / 1e9, t / 1e9, d / 1e9, r / k, r / t, r / d, m }'
  unset samples
  rm -f "$input" "$output"
done
