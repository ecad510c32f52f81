#!/usr/bin/env bash
# Measures --format=zarr on a realistic recording (bench/realistic_ddf.cc: 64
# channels at 30 kHz of noise, a shared slow wave and sparse spikes), side by
# side in one run:
#   1. Rawpeel --format=zarr against zarr-python writing the same array from
#      an np.memmap of the recording, with the same codec and chunks and
#      Blosc's threads set to the cores; against the plain copy
#      (Rawpeel in out.raw); and against the copy piped into zstd -1 -T0:
#      time and size;
#   2. the time with 1 thread and with every core;
#   3. the compression ratio and the time by --compression-level, on the
#      first 256 MiB;
#   4. the time and ratio by chunk size;
#   5. Blosc itself, by shuffle (none, byte, bit) and level, on one core;
#   6. Rawpeel's peak resident memory at SIZE and at 4 x SIZE, the
#      recording generated into a pipe, so that only the store is on the
#      disk.
#
# First, and alone with --compare-only, the store by chunk order and codec,
# side by side with Rawpeel 1.3.0 (--old EXE, or RAWPEEL_OLD: a build of
# f26b36b, whose stores are frame by frame) on both models of
# realistic_ddf (spikes and lfp), at 64 and 384 channels:
#   a. the default store's ratio and processor time against 1.3.0's; its
#      time against zarr-python writing the same codec and order from an
#      np.memmap (each on every core); FLAC -5 and WavPack -h, 8 channels a
#      file, for reference;
#   b. each codec by chunk order and level: ratio and MB/s per core (the
#      recording's bytes over the processor time);
#   c. narrow chunks (--chunk=65536,1 and 65536,4) against the default:
#      processor seconds per GiB and peak resident memory.
#
# Then, and alone with --filter-only, the delta filter (--filter) by chunk
# order, codec and level on the three models (spikes, lfp, eeg) at 64
# channels: ratio, processor seconds per GiB (medians of RUNS runs, every
# core) and peak resident memory, each against the 1.4.0 default (zstd
# level 1, no filter, F order), and the default store, which the first row
# of chunks settles; beside it FLAC -5 and WavPack -h of the WAV parts of 8
# channels that Rawpeel writes of the same recording (--format=wav
# --channels=1-8, 9-16, ...): their bytes added, and the encoders'
# processor seconds per GiB (medians of RUNS runs, one file after another).
#
#   bench/zarr.sh [--disk DIR] [--old EXE] [--compare-only | --filter-only]
#                 [SIZE_MIB] [RUNS]
#   (defaults: 1024 MiB, 5 runs)
#
# Recordings and outputs live in a temporary folder in /dev/shm where it
# exists, so that the disk does not set the pace, or in DIR with --disk,
# from the page cache. Each run times the commands in turn, their order
# rotating from run to run, with a pause before each; the tables show
# medians, and the processor time (user and system) of one more run, which
# a busy machine does not change as it changes the time. Needs
# python3-zarr, python3-numcodecs, zstd, flac, wavpack and GNU time.
set -euo pipefail
cd "$(dirname "$0")/.."

parent=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && parent=/dev/shm
old_rawpeel=${RAWPEEL_OLD:-}
compare_only=false
filter_only=false
while [ $# -gt 0 ]; do
  case $1 in
    --disk)
      parent=${2:?--disk needs a folder}
      shift 2
      ;;
    --old)
      old_rawpeel=${2:?--old needs a Rawpeel 1.3.0}
      shift 2
      ;;
    --compare-only)
      compare_only=true
      shift
      ;;
    --filter-only)
      filter_only=true
      shift
      ;;
    *) break ;;
  esac
done
size_mib=${1:-1024}
runs=${2:-5}
few_runs=$((runs < 3 ? runs : 3))

cmake --preset default >/dev/null
cmake --build --preset default --target Rawpeel realistic_ddf >/dev/null
rawpeel=$PWD/build/default/Rawpeel
realistic_ddf=$PWD/build/default/realistic_ddf
python=/usr/bin/python3
cores=$(nproc)

work=$(mktemp -d "$parent/rawpeel-zarr-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
data_bytes=$((size_mib * 1048576))

# zarr-python as a user writes the store: the recording mapped, the array
# assigned whole, Blosc's own threads on every core.
cat >"$work/write_zarr.py" <<'EOF'
import sys
import numcodecs
import numpy as np
import zarr
source, offset, frames, channels, chunk_frames, store, threads = sys.argv[1:]
numcodecs.blosc.set_nthreads(int(threads))
samples = np.memmap(source, dtype="<i2", mode="r", offset=int(offset),
                    shape=(int(frames), int(channels)))
array = zarr.open(store, mode="w", shape=samples.shape, dtype="<i2", order="F",
                  chunks=(int(chunk_frames), int(channels)), fill_value=None,
                  compressor=numcodecs.Blosc("zstd", 1, numcodecs.Blosc.BITSHUFFLE))
array[:] = samples
EOF

median() {
  printf '%s\n' "$@" | sort -g |
    awk '{a[NR] = $1} END {print (NR % 2 ? a[(NR + 1) / 2] : (a[NR / 2] + a[NR / 2 + 1]) / 2)}'
}

time_ns() {
  local start end
  start=$(date +%s%N)
  "$@"
  end=$(date +%s%N)
  echo $((end - start))
}

clean() { rm -rf "$work"/out.* "$work"/py.zarr; }

declare -A samples=()
# Times each named command `count` times, in rotating order, into samples[].
measure() {
  local count=$1 r i name
  shift
  local names=("$@")
  samples=()
  for ((r = 0; r < count; r++)); do
    for ((i = 0; i < ${#names[@]}; i++)); do
      name=${names[$(((i + r) % ${#names[@]}))]}
      clean
      sleep 0.2
      samples[$name]+=" $(time_ns "$name")"
    done
  done
}
# shellcheck disable=SC2086
seconds() { median ${samples[$1]} | awk '{printf "%.2f", $1 / 1e9}'; }
# The processor time, user and system, of one run of the named command and
# the programs it starts: on a busy machine, the work a run costs, which the
# time it takes does not show.
cpu_seconds() {
  clean
  local file=$work/cpu
  # shellcheck disable=SC2016
  /usr/bin/time -f '%U %S' -o "$file" bash -c 'source "$0"; "$1"' "$work/commands" "$1"
  awk '{printf "%.2f", $1 + $2}' "$file"
}
# Runs a program once, its output away, and prints its processor time.
program_cpu_seconds() {
  /usr/bin/time -f '%U %S' -o "$work/cpu" "$@" >/dev/null
  awk '{printf "%.2f", $1 + $2}' "$work/cpu"
}
bytes_of() { du -sb "$1" | cut -f1; }

# zarr-python writing a given codec and chunk order from an np.memmap.
cat >"$work/write_zarr_as.py" <<'EOF'
import sys
import numcodecs
import numpy as np
import zarr
source, offset, channels, store, threads, cname, level, order = sys.argv[1:9]
chunk_frames = int(sys.argv[9])
numcodecs.blosc.set_nthreads(int(threads))
samples = np.memmap(source, dtype="<i2", mode="r", offset=int(offset)).reshape(-1, int(channels))
array = zarr.open(store, mode="w", shape=samples.shape, dtype="<i2", order=order,
                  chunks=(chunk_frames, int(channels)), fill_value=None,
                  compressor=numcodecs.Blosc(cname, int(level), numcodecs.Blosc.BITSHUFFLE))
array[:] = samples
EOF

# The processor seconds (user and system) and the peak resident KiB of a
# command, its output away: "CPU KIB".
cpu_and_peak() {
  /usr/bin/time -f '%U %S %M' -o "$work/cpu" "$@" >/dev/null
  awk '{printf "%.3f %s", $1 + $2, $3}' "$work/cpu"
}
# The median processor seconds, and the median time, of `runs` runs of a
# command.
median_cpu() {
  local r values=()
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/cmp.zarr" "$work/py.zarr"
    values+=("$(cpu_and_peak "$@" | cut -d' ' -f1)")
  done
  median "${values[@]}"
}
median_time() {
  local r values=()
  for ((r = 0; r < runs; r++)); do
    rm -rf "$work/cmp.zarr" "$work/py.zarr"
    sleep 0.2
    values+=("$(time_ns quietly "$@")")
  done
  median "${values[@]}" | awk '{printf "%.2f", $1 / 1e9}'
}
quietly() { "$@" >/dev/null; }
# The bytes of FLAC -5 or WavPack -h of the recording, 8 channels a file
# (FLAC holds at most 8).
reference_bytes() {
  local tool=$1 source=$2 offset=$3 channels=$4 group total=0 size
  for ((group = 0; group < channels; group += 8)); do
    "$python" -c 'import sys, numpy as np
s = np.memmap(sys.argv[1], dtype="<i2", mode="r", offset=int(sys.argv[2])).reshape(-1, int(sys.argv[3]))
np.ascontiguousarray(s[:, int(sys.argv[4]):int(sys.argv[4]) + 8]).tofile(sys.argv[5])' \
      "$source" "$offset" "$channels" "$group" "$work/group.raw"
    if [ "$tool" = flac ]; then
      flac -5 -s -f --force-raw-format --endian=little --sign=signed --channels=8 --bps=16 \
        --sample-rate=30000 -o "$work/group.out" "$work/group.raw"
    else
      wavpack -h -q -y --raw-pcm=30000,16,8 "$work/group.raw" -o "$work/group.out"
    fi
    size=$(stat -c %s "$work/group.out")
    total=$((total + size))
  done
  rm -f "$work/group.raw" "$work/group.out"
  echo "$total"
}

# The tables of the store by chunk order and codec (see the top).
compare() {
  local model channels source offset chunk_frames_of old_cpu new_cpu old_size new_size
  local py_time new_time flac_size wavpack_size codec level order cpu line chunk peak
  local default_cpu args
  printf '## Rawpeel 1.3.0 and this one: %s MiB a recording, medians of %s runs, %s cores\n\n' \
    "$size_mib" "$runs" "$cores"
  printf '| model | channels | 1.3.0 ratio | ratio | smaller by | 1.3.0 CPU s | CPU s | CPU vs 1.3.0 | zarr-python s | Rawpeel s | vs zarr-python | FLAC -5 | WavPack -h |\n'
  printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
  for model in spikes lfp; do
    for channels in 64 384; do
      source=$work/$model-$channels.ddf
      "$realistic_ddf" "$source" --channels "$channels" --data-bytes "$data_bytes" --model "$model"
      offset=$(($(stat -c %s "$source") - data_bytes / (2 * channels) * 2 * channels))
      rm -rf "$work/cmp.zarr"
      "$rawpeel" --format=zarr "$source" "$work/cmp.zarr" >/dev/null
      new_size=$(bytes_of "$work/cmp.zarr")
      chunk_frames_of=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["chunks"][0])' \
        "$work/cmp.zarr/samples/.zarray")
      new_cpu=$(median_cpu "$rawpeel" --format=zarr "$source" "$work/cmp.zarr")
      new_time=$(median_time "$rawpeel" --format=zarr "$source" "$work/cmp.zarr")
      old_size=- old_cpu=-
      if [ -n "$old_rawpeel" ]; then
        rm -rf "$work/cmp.zarr"
        "$old_rawpeel" --format=zarr "$source" "$work/cmp.zarr" >/dev/null
        old_size=$(bytes_of "$work/cmp.zarr")
        old_cpu=$(median_cpu "$old_rawpeel" --format=zarr "$source" "$work/cmp.zarr")
      fi
      py_time=$(median_time "$python" "$work/write_zarr_as.py" "$source" "$offset" "$channels" \
        "$work/py.zarr" "$cores" zstd 1 F "$chunk_frames_of")
      flac_size=$(reference_bytes flac "$source" "$offset" "$channels")
      wavpack_size=$(reference_bytes wavpack "$source" "$offset" "$channels")
      awk -v m="$model" -v c="$channels" -v d="$data_bytes" -v os="$old_size" -v ns="$new_size" \
        -v oc="$old_cpu" -v nc="$new_cpu" -v pt="$py_time" -v nt="$new_time" -v f="$flac_size" \
        -v w="$wavpack_size" 'BEGIN {
        if (os == "-") printf "| %s | %s | - | %.3f | - | - | %.2f | - ", m, c, d / ns, nc
        else printf "| %s | %s | %.3f | %.3f | %.3fx | %.2f | %.2f | %.2fx ", m, c, d / os, d / ns, os / ns, oc, nc, nc / oc
        printf "| %.2f | %.2f | %.2fx | %.3f | %.3f |\n", pt, nt, nt / pt, d / f, d / w }'
    done
  done

  printf '\n## Each codec by chunk order and level: ratio, and MB/s per core (one run)\n\n'
  printf '| model | channels | codec | level | C ratio | C MB/s | F ratio | F MB/s |\n'
  printf '|---|---:|---|---:|---:|---:|---:|---:|\n'
  for model in spikes lfp; do
    for channels in 64 384; do
      source=$work/$model-$channels.ddf
      for codec in zstd lz4 blosclz; do
        for level in 1 3 5 9; do
          line="| $model | $channels | $codec | $level"
          for order in C F; do
            rm -rf "$work/cmp.zarr"
            cpu=$(cpu_and_peak "$rawpeel" --format=zarr --compressor=$codec \
              --compression-level=$level --chunk-order=$order "$source" "$work/cmp.zarr" | cut -d' ' -f1)
            line+=$(awk -v d="$data_bytes" -v z="$(bytes_of "$work/cmp.zarr")" -v c="$cpu" \
              'BEGIN { printf " | %.3f | %.0f", d / z, d / c / 1e6 }')
          done
          echo "$line |"
        done
      done
    done
  done

  printf '\n## Narrow chunks against the default chunk: medians of %s runs\n\n' "$runs"
  printf '| model | channels | chunk | CPU s per GiB | vs default | peak RSS MiB | ratio |\n'
  printf '|---|---:|---|---:|---:|---:|---:|\n'
  for model in spikes lfp; do
    for channels in 64 384; do
      source=$work/$model-$channels.ddf
      default_cpu=
      for chunk in default 65536,1 65536,4; do
        args=()
        [ "$chunk" = default ] || args=(--chunk=$chunk)
        cpu=$(median_cpu "$rawpeel" --format=zarr "${args[@]}" "$source" "$work/cmp.zarr")
        rm -rf "$work/cmp.zarr"
        peak=$(cpu_and_peak "$rawpeel" --format=zarr "${args[@]}" "$source" "$work/cmp.zarr" | cut -d' ' -f2)
        [ -n "$default_cpu" ] || default_cpu=$cpu
        awk -v m="$model" -v c="$channels" -v k="$chunk" -v cpu="$cpu" -v dc="$default_cpu" \
          -v p="$peak" -v d="$data_bytes" -v z="$(bytes_of "$work/cmp.zarr")" 'BEGIN {
          printf "| %s | %s | %s | %.2f | %.2fx | %.0f | %.3f |\n", m, c, k, cpu * 1073741824 / d, cpu / dc, p / 1024, d / z }'
      done
      rm -f "$source"
    done
  done
  rm -rf "$work/cmp.zarr" "$work/py.zarr"
  echo
}

# The processor seconds (user and system) and peak resident KiB of `tool`
# (flac or wavpack) on each WAV part in $work/parts, one after another (its
# warning of the parts' JUNK chunk away):
# "CPU KIB", the seconds added, the largest peak.
encode_parts() {
  local tool=$1 part cpu=0 peak=0 line
  for part in "$work"/parts/*.wav; do
    if [ "$tool" = flac ]; then
      # The parts name no speakers (a channel mask of 0), which flac
      # takes only when told to.
      line=$(cpu_and_peak flac -5 -s -f --channel-map=none "$part" -o "${part%.wav}.flac" 2>/dev/null)
    else
      line=$(cpu_and_peak wavpack -h -q -y "$part" -o "${part%.wav}.wv" 2>/dev/null)
    fi
    cpu=$(awk -v a="$cpu" -v b="${line% *}" 'BEGIN { printf "%.3f", a + b }')
    peak=$((peak > ${line#* } ? peak : ${line#* }))
  done
  echo "$cpu $peak"
}
# The bytes of the files that end in `suffix` in $work/parts, added.
parts_bytes() { cat "$work"/parts/*"$1" | wc -c; }
# FLAC -5 and WavPack -h of the recording `source` of `channels` channels,
# from Rawpeel's WAV parts of 8 channels: a row of
# "WAV_CPU FLAC_BYTES FLAC_CPU FLAC_PEAK WAVPACK_BYTES WAVPACK_CPU WAVPACK_PEAK".
reference_row() {
  local source=$1 channels=$2 first last wav_cpu=0 cpu tool r values row=""
  rm -rf "$work/parts"
  mkdir "$work/parts"
  for ((first = 1; first <= channels; first += 8)); do
    last=$((first + 7 < channels ? first + 7 : channels))
    cpu=$(cpu_and_peak "$rawpeel" --format=wav --channels=$first-$last "$source" \
      "$work/parts/$(printf '%05d' "$first").wav" | cut -d' ' -f1)
    wav_cpu=$(awk -v a="$wav_cpu" -v b="$cpu" 'BEGIN { printf "%.3f", a + b }')
  done
  row=$wav_cpu
  for tool in flac wavpack; do
    values=()
    for ((r = 0; r < runs; r++)); do values+=("$(encode_parts $tool | cut -d' ' -f1)"); done
    cpu=$(median "${values[@]}")
    row+=" $(parts_bytes "$([ $tool = flac ] && echo .flac || echo .wv)") $cpu"
    row+=" $(encode_parts $tool | cut -d' ' -f2)"
  done
  rm -rf "$work/parts"
  echo "$row"
}

# The table of the delta filter (see the top).
filter_table() {
  local model source order filter codec level args cpu peak base_cpu base_size
  local size chosen default_size default_cpu reference
  printf '## The delta filter by order, codec and level: %s MiB at 64 channels, medians of %s runs, %s cores

' \
    "$size_mib" "$runs" "$cores"
  printf '| model | order | filter | codec | level | ratio | smaller than 1.4.0 | CPU s per GiB | CPU vs 1.4.0 | peak RSS MiB |\n'
  printf '|---|---|---|---|---:|---:|---:|---:|---:|---:|\n'
  rm -f "$work/reference-rows"
  for model in spikes lfp eeg; do
    source=$work/$model-filter.ddf
    "$realistic_ddf" "$source" --channels 64 --data-bytes "$data_bytes" --model "$model"
    base_cpu='' base_size=''
    for order in F C; do
      for setting in default none,zstd,1 delta,zstd,1 none,zstd,3 delta,zstd,3 \
        delta,zstd,5 none,lz4,1 delta,lz4,1 none,blosclz,1 delta,blosclz,1; do
        args=("--chunk-order=$order")
        if [ "$setting" != default ]; then
          IFS=, read -r filter codec level <<<"$setting"
          args+=("--filter=$filter" "--compressor=$codec" "--compression-level=$level")
        fi
        cpu=$(median_cpu "$rawpeel" --format=zarr "${args[@]}" "$source" "$work/cmp.zarr")
        rm -rf "$work/cmp.zarr"
        peak=$(cpu_and_peak "$rawpeel" --format=zarr "${args[@]}" "$source" "$work/cmp.zarr" | cut -d' ' -f2)
        size=$(bytes_of "$work/cmp.zarr")
        if [ "$setting" = default ]; then
          chosen=$("$python" -c 'import json, sys
a = json.load(open(sys.argv[1]))
print("default=" + ("delta" if a["filters"] else "none"), a["compressor"]["cname"], a["compressor"]["clevel"])' \
            "$work/cmp.zarr/samples/.zarray")
          read -r filter codec level <<<"$chosen"
        fi
        if [ -z "$base_cpu" ] && [ "$setting" = none,zstd,1 ]; then
          base_cpu=$cpu base_size=$size
        fi
        if [ "$order" = F ] && [ "$setting" = default ]; then
          default_cpu=$cpu default_size=$size
        fi
        printf '%s %s %s %s %s %s %s %s\n' "$model" "$order" "$filter" "$codec" "$level" \
          "$size" "$cpu" "$peak" >>"$work/filter-rows"
      done
    done
    # Against the 1.4.0 default of the same model, F order.
    while read -r m o f c l z u p; do
      awk -v m="$m" -v o="$o" -v f="$f" -v c="$c" -v l="$l" -v z="$z" -v u="$u" -v p="$p" \
        -v d="$data_bytes" -v bz="$base_size" -v bu="$base_cpu" 'BEGIN {
        printf "| %s | %s | %s | %s | %s | %.3f | %.3fx | %.2f | %.2fx | %.0f |\n",
          m, o, f, c, l, d / z, bz / z, u * 1073741824 / d, u / bu, p / 1024 }'
    done <"$work/filter-rows"
    reference=$(reference_row "$source" 64)
    echo "$model $base_size $base_cpu $default_size $default_cpu $reference" >>"$work/reference-rows"
    rm -f "$work/filter-rows" "$source"
  done
  rm -rf "$work/cmp.zarr"
  printf '\n## Beside FLAC -5 and WavPack -h of Rawpeel'"'"'s WAV parts of 8 channels: ratio, and CPU s per GiB\n\n'
  printf '| model | 1.4.0 | CPU | default | CPU | FLAC -5 | CPU | peak RSS MiB | WavPack -h | CPU | peak RSS MiB | the WAV parts: CPU |\n'
  printf '|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n'
  while read -r m bz bu dz du wc fz fc fp wz wu wp; do
    awk -v m="$m" -v d="$data_bytes" -v bz="$bz" -v bu="$bu" -v dz="$dz" -v du="$du" -v wc="$wc" \
      -v fz="$fz" -v fc="$fc" -v fp="$fp" -v wz="$wz" -v wu="$wu" -v wp="$wp" 'BEGIN {
      g = 1073741824 / d
      printf "| %s | %.3f | %.2f | %.3f | %.2f | %.3f | %.2f | %.0f | %.3f | %.2f | %.0f | %.2f |\n",
        m, d / bz, bu * g, d / dz, du * g, d / fz, fc * g, fp / 1024, d / wz, wu * g, wp / 1024, wc * g }'
  done <"$work/reference-rows"
  rm -f "$work/reference-rows"
  echo
}

if $filter_only; then
  filter_table
  exit 0
fi
compare
filter_table
if $compare_only; then exit 0; fi

input=$work/in.ddf

channels=64
"$realistic_ddf" "$input" --channels "$channels" --data-bytes "$data_bytes"
header_bytes=$(($(stat -c %s "$input") - data_bytes))
frames=$((data_bytes / (2 * channels)))
filesystem=$(df -T "$work" | awk 'NR == 2 {print $2}')

run_zarr() { "$rawpeel" --format=zarr "$@" "$input" "$work/out.zarr" >/dev/null; }
run_default() { run_zarr; }
run_one_thread() { run_zarr --threads=1; }
run_copy() { "$rawpeel" "$input" "$work/out.raw" >/dev/null; }
# The samples into the pipe, the report lines away from it.
run_zstd() { "$rawpeel" "$input" /dev/fd/3 3>&1 >/dev/null | zstd -1 -T0 -q -c >"$work/out.zst"; }
run_python() {
  "$python" "$work/write_zarr.py" "$input" "$header_bytes" "$frames" "$channels" \
    "$chunk_frames" "$work/py.zarr" "$cores"
}

# The commands, for cpu_seconds to run in a shell of their own.
{
  declare -p rawpeel input work python header_bytes frames channels cores
  declare -f run_zarr run_default run_one_thread run_copy run_zstd run_python
} >"$work/commands"

# The sizes, and the chunk that zarr-python is given: Rawpeel's own.
run_default
chunk_frames=$("$python" -c 'import json, sys; print(json.load(open(sys.argv[1]))["chunks"][0])' \
  "$work/out.zarr/samples/.zarray")
zarr_bytes=$(bytes_of "$work/out.zarr")
echo "declare -- chunk_frames=$chunk_frames" >>"$work/commands"
run_python
python_bytes=$(bytes_of "$work/py.zarr")
run_zstd
zstd_bytes=$(bytes_of "$work/out.zst")
clean

printf 'A recording of %s channels at 30 kHz, %s MiB of samples, in %s (%s); %s runs, %s cores\n\n' \
  "$channels" "$size_mib" "$parent" "$filesystem" "$runs" "$cores"
measure "$runs" run_default run_python run_copy run_zstd
printf '| | Rawpeel --format=zarr | zarr-python from np.memmap | Rawpeel in out.raw | Rawpeel, piped into zstd -1 -T0 |\n'
printf '|---|---:|---:|---:|---:|\n'
printf '| time s | %s | %s | %s | %s |\n' "$(seconds run_default)" "$(seconds run_python)" \
  "$(seconds run_copy)" "$(seconds run_zstd)"
printf '| processor s | %s | %s | %s | %s |\n' "$(cpu_seconds run_default)" \
  "$(cpu_seconds run_python)" "$(cpu_seconds run_copy)" "$(cpu_seconds run_zstd)"
awk -v d="$data_bytes" -v z="$zarr_bytes" -v p="$python_bytes" -v s="$zstd_bytes" 'BEGIN {
  printf "| MiB | %.1f | %.1f | %.1f | %.1f |\n", z / 1048576, p / 1048576, d / 1048576, s / 1048576
  printf "| ratio | %.3f | %.3f | 1 | %.3f |\n", d / z, d / p, d / s }'
awk -v r="$(seconds run_default)" -v p="$(seconds run_python)" -v z="$zarr_bytes" \
  -v q="$python_bytes" 'BEGIN {
  printf "\nRawpeel takes %.2f of zarr-python'"'"'s time; its store is %.4f of the size of zarr-python'"'"'s.\n", r / p, z / q }'

measure "$few_runs" run_one_thread run_default
printf '\n| threads | time s | speed-up | processor s |\n|---:|---:|---:|---:|\n'
printf '| 1 | %s | 1 | %s |\n' "$(seconds run_one_thread)" "$(cpu_seconds run_one_thread)"
awk -v c="$cores" -v o="$(seconds run_one_thread)" -v d="$(seconds run_default)" \
  -v p="$(cpu_seconds run_default)" 'BEGIN {
  printf "| %s | %.2f | %.2f | %s |\n", c, d, o / d, p }'

# The higher levels take minutes a GiB: the levels are timed on the first
# 256 MiB at most.
level_frames=$((frames < 2097152 ? frames : 2097152))
level_bytes=$((level_frames * 2 * channels))
printf '\n| --compression-level | time s (%s MiB) | processor s | ratio |\n|---:|---:|---:|---:|\n' \
  $((level_bytes / 1048576))
for level in 0 1 2 3 4 5 6 7 8 9; do
  eval "run_level_$level() { run_zarr --compression-level=$level --end=${level_frames}f; }"
  measure "$few_runs" "run_level_$level"
  cpu=$(program_cpu_seconds "$rawpeel" --format=zarr --compression-level=$level \
    --end=${level_frames}f "$input" "$work/out.zarr")
  awk -v l="$level" -v t="$(seconds "run_level_$level")" -v c="$cpu" -v d="$level_bytes" \
    -v z="$(bytes_of "$work/out.zarr")" 'BEGIN { printf "| %s | %s | %s | %.3f |\n", l, t, c, d / z }'
  clean
done

printf '\n| chunk | frames | time s | processor s | ratio |\n|---:|---:|---:|---:|---:|\n'
for mib in 1 2 4 8 16; do
  chunk=$((mib * 1048576 / (2 * channels)))
  eval "run_chunk_$mib() { run_zarr --chunk=$chunk; }"
  measure "$few_runs" "run_chunk_$mib"
  cpu=$(program_cpu_seconds "$rawpeel" --format=zarr --chunk=$chunk "$input" "$work/out.zarr")
  awk -v m="$mib" -v f="$chunk" -v t="$(seconds "run_chunk_$mib")" -v c="$cpu" -v d="$data_bytes" \
    -v z="$(bytes_of "$work/out.zarr")" 'BEGIN { printf "| %s MiB | %s | %s | %s | %.3f |\n", m, f, t, c, d / z }'
  clean
done

printf '\nBlosc with zstd on one core, 64 MiB of the recording in chunks of 4 MiB:\n\n'
"$python" - "$input" "$header_bytes" "$channels" <<'EOF'
import sys
import time
import numcodecs
import numpy as np
source, offset, channels = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
numcodecs.blosc.use_threads = False
samples = np.fromfile(source, dtype="<i2", offset=offset, count=32 << 20)
chunks = samples.reshape(-1, 2 << 20)  # 4 MiB of int16 words each
print("| shuffle | level | ratio | MB/s |\n|---|---:|---:|---:|")
for name, shuffle in (("none", 0), ("byte", 1), ("bit", 2)):
    for level in (1, 2, 3, 5):
        codec = numcodecs.Blosc("zstd", level, shuffle)
        best = None
        for _ in range(3):
            start = time.perf_counter()
            packed = sum(len(codec.encode(chunk)) for chunk in chunks)
            elapsed = time.perf_counter() - start
            best = elapsed if best is None else min(best, elapsed)
        print(f"| {name} | {level} | {samples.nbytes / packed:.3f} | {samples.nbytes / best / 1e6:.0f} |")
EOF

rm -f "$input"
printf '\n| recording | peak RSS KiB |\n|---:|---:|\n'
for times in 1 4; do
  clean
  peak=$({ "$realistic_ddf" /dev/stdout --channels "$channels" --data-bytes $((times * data_bytes)) |
    /usr/bin/time -f '%M' "$rawpeel" --format=zarr /dev/stdin "$work/out.zarr" >/dev/null; } 2>&1 | tail -n 1)
  printf '| %s MiB | %s |\n' $((times * size_mib)) "$peak"
done
clean
