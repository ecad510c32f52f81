#!/usr/bin/env bash
# Measures the peak memory of a join of many inputs that each have a long
# header text (1 MiB by default, the most that a report shows), as plain
# text, with --json, and into a Zarr store, whose attributes keep the
# report: each input's record keeps only a bounded part of its text, so
# that the memory does not grow with the texts of the inputs.
#
#   bench/join_texts.sh BUILD_DIR [INPUTS] [TEXT_KIB]   (defaults: 100, 1024)
#
# The recordings are written by a few lines of Python after the layout of
# src/ddf/header.h: 4 channels, 1000 frames each, continuing one another.
set -euo pipefail
build=${1:?the build folder, e.g. build/default}
inputs=${2:-100}
text_kib=${3:-1024}
tool=$(cd "$build" && pwd)/Rawpeel
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work" "$inputs" "$text_kib" <<'PY'
import struct, sys
folder, inputs, text_kib = sys.argv[1], int(sys.argv[2]), int(sys.argv[3])
for i in range(inputs):
    text = b"t" * (text_kib * 1024)
    header = (b"DTDF" + b"\x01" + text + b"\x00" + bytes(5) + struct.pack("<H", 0)
              + bytes(10) + struct.pack("<H", 4) + struct.pack("<d", 0.001)
              + struct.pack("<i", 1700000000 + i) + bytes(2) + struct.pack("<H", 4)
              + bytes(16) + bytes(406 * 4))
    with open(f"{folder}/rec_{i:04d}.ddf", "wb") as out:
        out.write(header + bytes(1000 * 8))
PY
cd "$work"
echo "| run | peak RSS KiB |"
echo "|---|---|"
for options in "" "--json" "--json --format=zarr"; do
  rm -rf out.raw out.zarr
  output=out.raw
  case $options in *zarr*) output=out.zarr ;; esac
  # shellcheck disable=SC2086
  /usr/bin/time -f %M -o peak "$tool" $options --join rec_*.ddf "$output" > /dev/null
  echo "| --join $options ($inputs inputs, $text_kib KiB texts) | $(cat peak) |"
done
