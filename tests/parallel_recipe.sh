#!/usr/bin/env bash
# The README's recipe for many recordings with GNU parallel, run as it
# stands on a folder of recordings of which one is damaged: every good one
# is converted with its report beside it, the damaged one is listed as a
# failure, and it does not stop the others.
#
#   tests/parallel_recipe.sh RAWPEEL MAKE_DDF
set -euo pipefail
rawpeel=$1
make_ddf=$2

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"
mkdir recordings
for i in 1 2 3 4 5; do
  "$make_ddf" "recordings/take $i.ddf" --channels "$i" --data-bytes 4000
done
printf 'DTDF\001no zero byte ends this header' >recordings/damaged.ddf
mkdir bin
ln -s "$rawpeel" bin/Rawpeel
PATH=$PWD/bin:$PATH

# As the README gives it:
parallel 'Rawpeel --json --format=npy {} {.}.npy > {.}.json' ::: recordings/*.ddf || true
grep -L '"frames"' recordings/*.json > failed.txt || true

fail() { echo "$*" >&2; exit 1; }
[ "$(cat failed.txt)" = "recordings/damaged.json" ] || fail "failures listed: $(cat failed.txt)"
grep -q '"error": "File recordings/damaged.ddf is not a valid DDF file"' recordings/damaged.json ||
  fail "the damaged recording's report: $(cat recordings/damaged.json)"
for i in 1 2 3 4 5; do
  /usr/bin/python3 - "recordings/take $i.npy" "$i" <<'PY' || fail "take $i.npy"
import sys
import numpy as np
array = np.load(sys.argv[1])
assert array.shape == (4000 // (2 * int(sys.argv[2])), int(sys.argv[2])), array.shape
PY
  grep -q "\"input\": \"recordings/take $i.ddf\"" "recordings/take $i.json" || fail "take $i.json"
done
[ ! -e recordings/damaged.npy ] || fail "an output for the damaged recording"
echo "GNU parallel converted 5 recordings and listed the damaged one"
