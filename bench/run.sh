#!/usr/bin/env bash
# Times Rawpeel against `cat` and `tail -c +K` on recordings of 1, 2 and
# 65535 channels, and measures Rawpeel's peak resident memory.
#
#   bench/run.sh [SIZE_MIB] [RUNS]      (defaults: 1024 MiB, 11 runs)
#
# Recordings and outputs live in a temporary folder in /dev/shm where it
# exists, so that the disk does not set the pace. Each run times the three
# commands in turn, their order rotating from run to run, with a pause before
# each so that freeing the last output's memory is not charged to the next.
# The table shows the median times and the ratio of Rawpeel's median to each
# other command's; tmpfs makes single runs vary by a third, medians do not.
set -euo pipefail
cd "$(dirname "$0")/.."

size_mib=${1:-1024}
runs=${2:-11}

cmake --preset default >/dev/null
cmake --build --preset default --target Rawpeel make_ddf >/dev/null
rawpeel=$PWD/build/default/Rawpeel
make_ddf=$PWD/build/default/make_ddf

parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
work=$(mktemp -d "$parent/rawpeel-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT

now_ns() { date +%s%N; }

# Prints the median of its numeric arguments.
median() { printf '%s\n' "$@" | sort -g | awk '{a[NR]=$1} END {print (NR%2 ? a[(NR+1)/2] : (a[NR/2]+a[NR/2+1])/2)}'; }

time_ns() {  # command... ; output goes to $work/out
  local start end
  start=$(now_ns)
  "$@" > "$work/out"
  end=$(now_ns)
  echo $((end - start))
}

printf 'Recording of %s MiB of samples, %s runs, in %s\n\n' "$size_mib" "$runs" "$parent"
printf '| channels | Rawpeel s | cat s | tail s | Rawpeel/cat | Rawpeel/tail | peak RSS KiB |\n'
printf '|---:|---:|---:|---:|---:|---:|---:|\n'
for channels in 1 2 65535; do
  input=$work/in.ddf
  "$make_ddf" "$input" --channels "$channels" --data-bytes $((size_mib * 1048576))
  header_bytes=$(( $(stat -c %s "$input") - size_mib * 1048576 ))
  run_rawpeel() { "$rawpeel" "$input" "$work/out.raw" >/dev/null; }
  run_cat() { cat "$input" > "$work/out.raw"; }
  run_tail() { tail -c +$((header_bytes + 1)) "$input" > "$work/out.raw"; }
  names=(run_rawpeel run_cat run_tail)
  declare -A samples=([run_rawpeel]="" [run_cat]="" [run_tail]="")
  run_rawpeel  # warm the page cache and the binary
  for ((r = 0; r < runs; r++)); do
    for ((i = 0; i < 3; i++)); do
      name=${names[$(((i + r) % 3))]}
      rm -f "$work/out.raw"
      sleep 0.2
      samples[$name]+=" $(time_ns "$name")"
    done
  done
  rm -f "$work/out.raw"
  peak_kib=$( { /usr/bin/time -f '%M' "$rawpeel" "$input" "$work/out.raw" >/dev/null; } 2>&1 | tail -n 1)
  # shellcheck disable=SC2086
  rawpeel_ns=$(median ${samples[run_rawpeel]})
  cat_ns=$(median ${samples[run_cat]})
  tail_ns=$(median ${samples[run_tail]})
  awk -v c="$channels" -v r="$rawpeel_ns" -v k="$cat_ns" -v t="$tail_ns" -v m="$peak_kib" \
    'BEGIN {printf "| %s | %.3f | %.3f | %.3f | %.3f | %.3f | %s |\n", c, r / 1e9, k / 1e9, t / 1e9, r / k, r / t, m}'
  # Rawpeel's output must be the whole frames of the data part exactly.
  frame_bytes=$((2 * channels))
  tail -c +$((header_bytes + 1)) "$input" |
    head -c $((size_mib * 1048576 / frame_bytes * frame_bytes)) |
    cmp -s - "$work/out.raw" ||
    { echo "output differs from the data part for $channels channels" >&2; exit 1; }
  unset samples
  rm -f "$input" "$work/out.raw"
done
