#!/usr/bin/env bash
# The user guide's recipes for many recordings (docs/many-recordings.md)
# with xargs and GNU parallel, run as they stand in a `set -e` script, on a
# folder of recordings with odd names of which one is damaged: every good
# one is converted with its report beside it, the damaged one does not stop
# the others, and the check the recipes end with lists exactly the damaged
# one, with status 1. Then that check alone, on every kind of failure it
# must list, in bash and in POSIX sh; and the manual page's copy of the
# recipe and the check.
#
#   tests/e2e/parallel_recipe.sh RAWPEEL MAKE_DDF
set -euo pipefail
rawpeel=$1
make_ddf=$2
source "$(dirname "$0")/readme_recipe.sh"

# Everything of this run, GNU parallel's own files too, in a scratch folder
# that is removed on every path.
work=$(mktemp -d "${TMPDIR:-/tmp}/rawpeel-ParallelRecipe-XXXXXX")
trap 'rm -rf "$work"' EXIT
trap 'exit 1' INT TERM HUP
cd "$work"
export PARALLEL_HOME=$work/parallel-home
mkdir bin
ln -s "$rawpeel" bin/Rawpeel
PATH=$PWD/bin:$PATH

fail() {
  echo "$*" >&2
  exit 1
}

check=$(readme_recipe check)
[ "$(manual_recipe check)" = "$check" ] || fail "the manual page's check is not the user guide's"
[ "$(manual_recipe parallel)" = "$(readme_recipe parallel)" ] ||
  fail "the manual page's parallel recipe is not the user guide's"

# Good recordings whose names a shell or a tool could split or expand, one
# channel more each, and a damaged one.
good_names=("take 1.ddf" "take 2 'single' \"double\".ddf" 'take 3 $HOME `x` *.ddf'
            "take 4 ü.ddf" $'take 5\nsecond line.ddf')
make_recordings() {
  rm -rf recordings
  mkdir recordings
  local i
  for i in "${!good_names[@]}"; do
    "$make_ddf" "recordings/${good_names[$i]}" --channels "$((i + 1))" --data-bytes 4000
  done
  printf 'DTDF\001no zero byte ends this header' >recordings/damaged.ddf
}

# Each good recording's output, read back by numpy, and its report.
check_outputs() {
  /usr/bin/python3 - "${good_names[@]}" <<'PY' || fail "$1: the good recordings' outputs"
import json, sys
import numpy as np
for channels, name in enumerate(sys.argv[1:], start=1):
    stem = "recordings/" + name[:-len(".ddf")]
    array = np.load(stem + ".npy")
    assert array.shape == (4000 // (2 * channels), channels), (name, array.shape)
    report = json.load(open(stem + ".json", encoding="utf-8"))
    assert report["input"] == "recordings/" + name and "error" not in report, report
PY
  grep -q '"error": "File recordings/damaged.ddf is not a valid DDF file"' recordings/damaged.json ||
    fail "$1: the damaged recording's report: $(cat recordings/damaged.json)"
  [ ! -e recordings/damaged.npy ] || fail "$1: an output for the damaged recording"
}

# Each recipe in a set -e script of its shell: the conversions' failure
# must not stop it before the check, whose status is the script's.
for engine in "xargs sh" "parallel bash"; do
  read -r recipe shell <<<"$engine"
  make_recordings
  status=0
  "$shell" -c "set -e
$check
$(readme_recipe "$recipe")" >listed.txt || status=$?
  [ "$status" -eq 1 ] || fail "$recipe: the script ended with status $status"
  [ "$(cat listed.txt)" = "recordings/damaged.ddf" ] || fail "$recipe: listed $(cat listed.txt)"
  check_outputs "$recipe"
done

# The check alone on a folder of converted recordings, each made to fail
# in one way; the last one stays good.
rm -rf recordings
mkdir recordings
for name in "no output" "no report" "killed" "write failed" "frames and error" "good one"; do
  "$make_ddf" "recordings/$name.ddf" --channels 2 --data-bytes 40000
  Rawpeel --json --format=npy "recordings/$name.ddf" "recordings/$name.npy" >"recordings/$name.json"
done
rm "recordings/no output.npy"
rm "recordings/no report.json"
: >"recordings/killed.json"
# A file-size limit fails the write after the first KiB; the report is smaller.
status=0
(ulimit -f 1 && exec Rawpeel --json --format=npy "recordings/write failed.ddf" \
  "recordings/write failed.npy" >"recordings/write failed.json") || status=$?
[ "$status" -eq 1 ] || fail "the run under a file-size limit ended with $status"
# A failed run that says how many frames its output holds still failed.
/usr/bin/python3 - "recordings/frames and error.json" <<'PY'
import json, sys
report = json.load(open(sys.argv[1]))
assert "frames" in report, report
report["error"] = "Cannot write " + report["output"]
json.dump(report, open(sys.argv[1], "w"))
PY

expected="recordings/no output.ddf
recordings/no report.ddf
recordings/killed.ddf
recordings/write failed.ddf
recordings/frames and error.ddf"
for shell in bash sh; do
  status=0
  listed=$("$shell" -c "$check"'
list_failed recordings/*.ddf' | sort) || status=$?
  [ "$status" -eq 1 ] || fail "$shell: the check ended with $status on failures"
  [ "$listed" = "$(sort <<<"$expected")" ] || fail "$shell: the check listed: $listed"
  status=0
  listed=$("$shell" -c "$check"'
list_failed "recordings/good one.ddf"') || status=$?
  if [ "$status" -ne 0 ] || [ -n "$listed" ]; then
    fail "$shell: the check on a good recording: $status $listed"
  fi
done
echo "xargs and GNU parallel converted 5 recordings and listed the damaged one;" \
  "the check listed each failure"
