#!/usr/bin/env bash
# Measures a Zarr store of a whole recording as an archive of it: the
# store keeps the recording's header and tail and its SHA-256, gives the
# recording back byte for byte (--format=ddf) and checks itself (--verify).
# On both models of realistic_ddf (spikes and lfp), 64 channels, SIZE:
#   1. checksum: the processor time (user and system) of writing the store,
#      side by side with Rawpeel 1.4.0 (--old EXE, or RAWPEEL_OLD), with the
#      same codec (--filter=none --compression-level=1 here, whose store
#      1.4.0 writes with --compression-level=1) and with each one's default;
#      and this build writing a part that is all of it (--start=0), which
#      keeps no checksum and no header or tail;
#   2. restore: the time of --format=ddf from the store, version 2 and 3,
#      against zarr-python reading the same store into numpy
#      (zarr.open(store)["samples"][:]), version 2 only: zarr-python 2
#      cannot read version 3;
#   3. verify: the time of --verify of the store against the time of the
#      conversion that wrote it; and --verify after a conversion, raw and
#      Zarr, against the same conversion without it;
#   4. memory: the peak resident memory of writing, restoring and verifying
#      a store, version 2 and 3, for each MEMORY_MIB, the recording
#      generated into a pipe and restored into a pipe, so that only the
#      store is on the disk.
#
#   bench/archive.sh [--disk DIR] [--old EXE] [SIZE_MIB] [RUNS] [MEMORY_MIB ...]
#   (defaults: 1024 MiB, 5 runs, memory at 256, 1024 and 4096 MiB)
#
# Recordings and stores live in a temporary folder in /dev/shm where it
# exists, or in DIR with --disk. The commands compared run in turn, A B A B
# ..., after one run of each that is not counted; the tables show the
# medians and, in brackets, the smallest and the largest of RUNS runs, and
# the ratio of each pair's figures (median and range), which holds when a
# shared machine's speed drifts. Needs python3-zarr, python3-numcodecs and
# GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."

parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
old_rawpeel=${RAWPEEL_OLD:-}
while [ $# -gt 0 ]; do
  case $1 in
    --disk)
      parent=${2:?--disk needs a folder}
      shift 2
      ;;
    --old)
      old_rawpeel=${2:?--old needs a Rawpeel 1.4.0}
      shift 2
      ;;
    *) break ;;
  esac
done
size_mib=${1:-1024}
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
memory_mibs=("$@")
[ ${#memory_mibs[@]} -gt 0 ] || memory_mibs=(256 1024 4096)

cmake --preset default >/dev/null
cmake --build --preset default --target Rawpeel realistic_ddf >/dev/null
rawpeel=$PWD/build/default/Rawpeel
realistic_ddf=$PWD/build/default/realistic_ddf
python=/usr/bin/python3
cores=$(nproc)

work=$(mktemp -d "$parent/rawpeel-archive-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
bytes=$((size_mib * 1048576))

# zarr-python as a user reads the store: the whole array into numpy.
cat >"$work/read_zarr.py" <<'EOF'
import sys
import zarr
samples = zarr.open(sys.argv[1], mode="r")["samples"][:]
EOF

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'
}
# "MEDIAN (MIN-MAX)" of the values, with 2 decimals, or 3 for ratios.
spread() {
  local digits=$1
  shift
  printf '%s\n' "$@" | sort -g | awk -v d="$digits" -v m="$(median "$@")" \
    '{a[NR] = $1} END {printf "%.*f (%.*f-%.*f)", d, m, d, a[1], d, a[NR]}'
}
# Runs a program under GNU time, which keeps its figures in $work/time.
timed() { /usr/bin/time -f '%U %S %M' -o "$work/time" "$@"; }
# "CPU_SECONDS WALL_SECONDS PEAK_KIB" of one run of a command that runs its
# program with timed, its output away.
measure_once() {
  local start end
  start=$(date +%s%N)
  "$@" >/dev/null
  end=$(date +%s%N)
  awk -v ns=$((end - start)) '{printf "%.3f %.3f %s\n", $1 + $2, ns / 1e9, $3}' "$work/time"
}

# Runs the commands given as names of functions in turn, RUNS times after
# one run of each that is not counted, and keeps each one's figures:
# cpu[NAME], wall[NAME] and peak[NAME], a value a run.
declare -A cpu=() wall=() peak=()
compare_runs() {
  local r name c w p
  cpu=() wall=() peak=()
  for ((r = -1; r < runs; r++)); do
    for name in "$@"; do
      prepare_for "$name"
      sleep 0.2
      read -r c w p < <(measure_once "$name")
      [ "$r" -ge 0 ] || continue
      cpu[$name]+=" $c" wall[$name]+=" $w" peak[$name]+=" $p"
    done
  done
}
# Ratios A / B of the figures of each pair of runs: "MEDIAN (MIN-MAX)".
pair_ratio() {
  local -n figures=$1
  local a b i ratios=()
  read -ra a <<<"${figures[$2]}"
  read -ra b <<<"${figures[$3]}"
  for ((i = 0; i < ${#a[@]}; i++)); do
    ratios+=("$(awk -v x="${a[$i]}" -v y="${b[$i]}" 'BEGIN {printf "%.4f", x / y}')")
  done
  spread 3 "${ratios[@]}"
}
# shellcheck disable=SC2086
figure() {
  local -n figures=$1
  spread 2 ${figures[$2]}
}
# Each command's own leftovers go before it runs.
prepare_for() { rm -rf "$work"/out.* "$work"/back.ddf; }

# The commands compared, on $input with the options in $codec_new and
# $codec_old.
input=$work/in.ddf
store=$work/store.zarr
codec_new=() codec_old=()
write_new() { timed "$rawpeel" --format=zarr "${codec_new[@]}" "$input" "$work/out.zarr"; }
write_old() { timed "$old_rawpeel" --format=zarr "${codec_old[@]}" "$input" "$work/out.zarr"; }
write_part() { timed "$rawpeel" --format=zarr --start=0 "${codec_new[@]}" "$input" "$work/out.zarr"; }
restore() { timed "$rawpeel" --format=ddf "$store" "$work/back.ddf"; }
read_python() { timed "$python" "$work/read_zarr.py" "$store"; }
write_store() { timed "$rawpeel" --format=zarr "${codec_new[@]}" "$input" "$work/out.zarr"; }
verify_store() { timed "$rawpeel" --verify "$store"; }
write_raw() { timed "$rawpeel" "$input" "$work/out.raw"; }
write_raw_verified() { timed "$rawpeel" --verify "$input" "$work/out.raw"; }
write_zarr() { timed "$rawpeel" --format=zarr "$input" "$work/out.zarr"; }
write_zarr_verified() { timed "$rawpeel" --verify --format=zarr "$input" "$work/out.zarr"; }

printf 'Recordings of 64 channels at 30 kHz, %s MiB of samples, in %s; %s runs, %s cores (%s)\n\n' \
  "$size_mib" "$parent" "$runs" "$cores" "$(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs)"

echo "## 1. Checksum: processor seconds (user and system) of writing the store"
echo
if [ -z "$old_rawpeel" ]; then
  echo "(no Rawpeel 1.4.0 given: --old EXE or RAWPEEL_OLD)"
  echo
fi
echo "| model | codec | 1.4.0 CPU s | this build CPU s | this / 1.4.0 | a part (--start=0) CPU s | whole / part | this build s | 1.4.0 s |"
echo "|---|---|---:|---:|---:|---:|---:|---:|---:|"
for model in spikes lfp; do
  "$realistic_ddf" "$input" --data-bytes "$bytes" --model "$model"
  for setting in level1 default; do
    if [ "$setting" = level1 ]; then
      codec_new=(--filter=none --compression-level=1) codec_old=(--compression-level=1)
      label="zstd 1, no filter"
    else
      codec_new=() codec_old=()
      label="each one's default"
    fi
    if [ -n "$old_rawpeel" ]; then
      compare_runs write_new write_old write_part
      echo "| $model | $label | $(figure cpu write_old) | $(figure cpu write_new) |" \
        "$(pair_ratio cpu write_new write_old) | $(figure cpu write_part) |" \
        "$(pair_ratio cpu write_new write_part) | $(figure wall write_new) | $(figure wall write_old) |"
    else
      compare_runs write_new write_part
      echo "| $model | $label | - | $(figure cpu write_new) | - | $(figure cpu write_part) |" \
        "$(pair_ratio cpu write_new write_part) | $(figure wall write_new) | - |"
    fi
  done
done
echo

echo "## 2. Restore: seconds of --format=ddf against zarr-python reading the store into numpy"
echo
echo "| model | version | --format=ddf s | zarr-python s | ddf / zarr-python | --format=ddf CPU s | zarr-python CPU s | identical |"
echo "|---|---:|---:|---:|---:|---:|---:|---|"
for model in spikes lfp; do
  "$realistic_ddf" "$input" --data-bytes "$bytes" --model "$model"
  for version in 2 3; do
    rm -rf "$store"
    "$rawpeel" --format=zarr --zarr-format=$version "$input" "$store" >/dev/null
    if [ "$version" = 2 ]; then
      compare_runs restore read_python
      identical=no
      rm -f "$work/back.ddf"
      restore >/dev/null && cmp -s "$input" "$work/back.ddf" && identical=yes
      echo "| $model | 2 | $(figure wall restore) | $(figure wall read_python) |" \
        "$(pair_ratio wall restore read_python) | $(figure cpu restore) |" \
        "$(figure cpu read_python) | $identical |"
    else
      compare_runs restore
      identical=no
      rm -f "$work/back.ddf"
      restore >/dev/null && cmp -s "$input" "$work/back.ddf" && identical=yes
      echo "| $model | 3 | $(figure wall restore) | cannot read | - | $(figure cpu restore) | - | $identical |"
    fi
    rm -f "$work/back.ddf"
  done
done
rm -rf "$store"
echo

echo "## 3. Verify: --verify of the store against the conversion that wrote it"
echo
echo "| model | version | conversion s | --verify s | verify / conversion | conversion CPU s | --verify CPU s |"
echo "|---|---:|---:|---:|---:|---:|---:|"
for model in spikes lfp; do
  "$realistic_ddf" "$input" --data-bytes "$bytes" --model "$model"
  for version in 2 3; do
    codec_new=("--zarr-format=$version")
    rm -rf "$store"
    "$rawpeel" --format=zarr "${codec_new[@]}" "$input" "$store" >/dev/null
    compare_runs write_store verify_store
    echo "| $model | $version | $(figure wall write_store) | $(figure wall verify_store) |" \
      "$(pair_ratio wall verify_store write_store) | $(figure cpu write_store) |" \
      "$(figure cpu verify_store) |"
  done
done
rm -rf "$store"
echo
echo "--verify after a conversion, the lfp model:"
echo
echo "| output | conversion s | with --verify s | with / without | conversion CPU s | with --verify CPU s |"
echo "|---|---:|---:|---:|---:|---:|"
compare_runs write_raw write_raw_verified
echo "| raw | $(figure wall write_raw) | $(figure wall write_raw_verified) |" \
  "$(pair_ratio wall write_raw_verified write_raw) | $(figure cpu write_raw) |" \
  "$(figure cpu write_raw_verified) |"
compare_runs write_zarr write_zarr_verified
echo "| zarr | $(figure wall write_zarr) | $(figure wall write_zarr_verified) |" \
  "$(pair_ratio wall write_zarr_verified write_zarr) | $(figure cpu write_zarr) |" \
  "$(figure cpu write_zarr_verified) |"
rm -f "$input"
prepare_for
echo

echo "## 4. Memory: peak resident KiB, the spikes model, from a pipe and into one"
echo
echo "| recording | version | write | restore | verify |"
echo "|---|---:|---:|---:|---:|"
mkfifo "$work/in.fifo" "$work/back.fifo"
for mib in "${memory_mibs[@]}"; do
  for version in 2 3; do
    rm -rf "$store"
    "$realistic_ddf" "$work/in.fifo" --data-bytes $((mib * 1048576)) &
    write_peak=$(measure_once timed "$rawpeel" --format=zarr --zarr-format=$version "$work/in.fifo" "$store" |
      cut -d' ' -f3)
    wait
    cat "$work/back.fifo" >/dev/null &
    restore_peak=$(measure_once timed "$rawpeel" --format=ddf "$store" "$work/back.fifo" | cut -d' ' -f3)
    wait
    verify_peak=$(measure_once timed "$rawpeel" --verify "$store" | cut -d' ' -f3)
    echo "| $mib MiB | $version | $write_peak | $restore_peak | $verify_peak |"
  done
done
rm -rf "$store"
