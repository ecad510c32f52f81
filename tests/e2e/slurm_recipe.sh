#!/usr/bin/env bash
# The user guide's Slurm recipe (docs/many-recordings.md) on a real
# single-node Slurm of this test's own:
# munged, slurmctld and slurmd started here, in the foreground of this
# script, with a key, a configuration, a state and every other file of
# theirs in a scratch folder of this run's own, on ports that were free as
# it started, and plugins that need neither cgroups nor systemd, so that
# two runs on one machine share nothing. The
# array is submitted as the guide gives it over a folder of good
# recordings with odd names and a damaged one; then every task must have
# had a recording and ended with its conversion's status, every good
# recording is read back, and the guide's check lists exactly the damaged
# one, with status 1. The daemons are stopped on every path.
#
# Skipped (status 77) where it cannot run: not root, or Slurm or munge
# missing.
#
#   tests/e2e/slurm_recipe.sh RAWPEEL MAKE_DDF
set -euo pipefail
rawpeel=$1
make_ddf=$2
source "$(dirname "$0")/readme_recipe.sh"
PATH=$PATH:/usr/sbin:/sbin

skip() {
  echo "skipped: $*"
  exit 77
}
[ "$(id -u)" -eq 0 ] || skip "munged and the Slurm daemons are started as root"
for command in munged slurmctld slurmd sbatch squeue sinfo scontrol scancel timeout; do
  command -v "$command" >/dev/null || skip "$command is missing"
done

fail() {
  echo "$*" >&2
  exit 1
}

# Waits up to $1 tenths of a second for the command that follows to succeed.
wait_until() {
  local tenths=$1
  shift
  until "$@"; do
    [ "$tenths" -gt 0 ] || return 1
    tenths=$((tenths - 1))
    sleep 0.1
  done
}
gone() { ! kill -0 "$1" 2>/dev/null; }

# A daemon of this script's own, by its process id: SIGTERM, then SIGKILL
# if it has not ended within five seconds.
stop() {
  [ -n "$1" ] || return 0
  kill "$1" 2>/dev/null || return 0
  wait_until 50 gone "$1" || kill -KILL "$1" 2>/dev/null
  wait "$1" 2>/dev/null || true
}

work=
munged_pid=
slurmctld_pid=
slurmd_pid=
cleanup() {
  set +e
  if [ -n "$slurmctld_pid" ] && ! gone "$slurmctld_pid"; then
    # No job of this cluster outlives it: cancel them and let them end.
    timeout 10 scancel --user=root
    wait_until 100 eval '[ -z "$(timeout 5 squeue -h 2>/dev/null)" ]'
    timeout 10 scontrol shutdown >/dev/null 2>&1
    wait_until 50 gone "$slurmctld_pid"
  fi
  stop "$slurmd_pid"
  stop "$slurmctld_pid"
  stop "$munged_pid"
  [ -z "$work" ] || rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP
work=$(mktemp -d "${TMPDIR:-/tmp}/rawpeel-SlurmRecipe-XXXXXX")
cd "$work"

# Two ports that no program held as this run started, as the kernel gives
# them out, so that another cluster on this machine, or another run of this
# test, does not answer.
ports=$(/usr/bin/python3 -c '
import socket
held = [socket.socket() for _ in range(2)]
for held_socket in held:
    held_socket.bind(("", 0))
print(*(held_socket.getsockname()[1] for held_socket in held))') || fail "no free ports"
read -r slurmctld_port slurmd_port <<<"$ports"

mkdir munge
head -c 1024 /dev/urandom >munge/munge.key
chmod 600 munge/munge.key
# As root, and forced past its check that every user may reach the socket:
# the scratch folder may be under a TMPDIR that only its owner may enter,
# where the munge user could not reach its key. Every client here is root.
munged --force --foreground --socket="$work/munge/socket" --key-file="$work/munge/munge.key" \
  --log-file="$work/munge/log" --pid-file="$work/munge/pid" --seed-file="$work/munge/seed" \
  </dev/null >munge/out 2>&1 &
munged_pid=$!
wait_until 100 test -S munge/socket || fail "munged did not start: $(cat munge/out)"

node=$(hostname -s)
mkdir -p slurm/state slurm/spool
cat >slurm/slurm.conf <<EOF
ClusterName=rawpeeltest
SlurmctldHost=$node(127.0.0.1)
SlurmctldPort=$slurmctld_port
SlurmdPort=$slurmd_port
AuthType=auth/munge
AuthInfo=socket=$work/munge/socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/slurm/state
SlurmdSpoolDir=$work/slurm/spool
SlurmctldPidFile=$work/slurm/slurmctld.pid
SlurmdPidFile=$work/slurm/slurmd.pid
SlurmctldLogFile=$work/slurm/slurmctld.log
SlurmdLogFile=$work/slurm/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
MpiDefault=none
ReturnToService=2
MailProg=/bin/true
NodeName=$node NodeAddr=127.0.0.1 CPUs=$(nproc) State=UNKNOWN
PartitionName=recipes Nodes=$node Default=YES MaxTime=INFINITE State=UP
EOF
export SLURM_CONF=$work/slurm/slurm.conf
slurmctld -D </dev/null >slurm/slurmctld.out 2>&1 &
slurmctld_pid=$!
slurmd -D -N "$node" </dev/null >slurm/slurmd.out 2>&1 &
slurmd_pid=$!
node_idle() { [ "$(sinfo -h -n "$node" -o %t 2>/dev/null)" = idle ]; }
wait_until 200 node_idle ||
  fail "the node is not idle: $(sinfo 2>&1; cat slurm/slurmctld.log slurm/slurmd.log)"

# Good recordings whose names a shell could split or expand, one channel
# more each, and a damaged one.
good_names=("take 1.ddf" "take 2 'single' \"double\".ddf" $'take 3\nsecond line ü.ddf'
            '-take 4 $HOME `x` *.ddf')
mkdir recordings
for i in "${!good_names[@]}"; do
  "$make_ddf" "recordings/${good_names[$i]}" --channels "$((i + 1))" --data-bytes 4000
done
printf 'DTDF\001no zero byte ends this header' >recordings/damaged.ddf
mkdir bin
ln -s "$rawpeel" bin/Rawpeel
PATH=$PWD/bin:$PATH

# As the guide gives it; the job's environment is this one.
readme_recipe slurm-job >convert.sh
bash -c "$(readme_recipe slurm-submit)" >submitted.txt || fail "sbatch: $(cat submitted.txt)"
job=$(sed -n 's/^Submitted batch job \([0-9]*\)$/\1/p' submitted.txt)
[ -n "$job" ] || fail "sbatch answered: $(cat submitted.txt)"
# A recording that arrives once the array is submitted is not in it, and
# shifts no other.
"$make_ddf" "recordings/0 late.ddf" --channels 1 --data-bytes 4000
# A task past the end of the list, as a wrong array would have, fails
# without writing anything.
surplus=$(sbatch --parsable --array=5 convert.sh recordings.list)

jobs_ended() {
  local queued
  queued=$(squeue -h -j "$job,$surplus" -o %i 2>/dev/null) && [ -z "$queued" ]
}
wait_until 450 jobs_ended || fail "the jobs have not ended: $(squeue 2>&1)"

# One task for each recording of the list, each ended with the status of
# its conversion: 1 for the damaged one only.
mapfile -t -d '' listed <recordings.list
[ "${#listed[@]}" -eq 5 ] || fail "the list holds ${#listed[@]} names"
expected_tasks=$(for i in "${!listed[@]}"; do
  [ "${listed[$i]}" = recordings/damaged.ddf ] && echo "$i 1:0" || echo "$i 0:0"
done)
tasks=$(scontrol -o show job "$job" |
  sed -n 's/.* ArrayTaskId=\([^ ]*\) .* ExitCode=\([^ ]*\).*/\1 \2/p' | sort -n)
[ "$tasks" = "$expected_tasks" ] ||
  fail "tasks and their exit codes: $tasks; expected: $expected_tasks; $(cat slurm-*.out)"

surplus_task=$(scontrol -o show job "$surplus" | sed -n 's/.* ArrayTaskId=\([^ ]*\) .* ExitCode=\([^ ]*\).*/\1 \2/p')
[ "$surplus_task" = "5 1:0" ] || fail "the task past the end of the list: $surplus_task"

/usr/bin/python3 - "${good_names[@]}" <<'PY' || fail "the good recordings' outputs"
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
  fail "the damaged recording's report: $(cat recordings/damaged.json)"
for stray in recordings/damaged.npy "recordings/0 late.npy" "recordings/0 late.json" \
  recordings/.npy recordings/.json .npy .json; do
  [ ! -e "$stray" ] || fail "$stray was written"
done

status=0
bash -c "$(readme_recipe check)
$(readme_recipe slurm-check)" >failed.txt || status=$?
[ "$status" -eq 1 ] || fail "the check ended with status $status"
[ "$(cat failed.txt)" = recordings/damaged.ddf ] || fail "the check listed: $(cat failed.txt)"
echo "a Slurm array converted 4 recordings and the check listed the damaged one"
