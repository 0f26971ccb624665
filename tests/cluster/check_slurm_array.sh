#!/usr/bin/env bash
# The job script of examples/cluster run by a real Slurm on this machine:
# munged, slurmctld and slurmd in a network namespace of their own that holds
# only the loopback device (the daemons listen on every address, so never
# outside it), the hill field's inventory as a 3-task array, and its merged
# profiles.csv and fits.csv compared byte for byte with one process's run.
# Every daemon is stopped by its PID and the namespace removed at the end,
# whatever the outcome.
#   check_slurm_array.sh PROGRAM_DIR SOURCE_DIR
# Exits 77 (skipped, saying why) where the daemons or the namespace cannot be
# had, 0 when the outputs agree, 1 otherwise.
set -euo pipefail
program_dir=$(cd "$1" && pwd) source_dir=$(cd "$2" && pwd)
skip() {
  echo "SKIPPED: the Slurm job array: $*"
  exit 77
}
for tool in munged mungekey slurmctld slurmd sbatch squeue ip nsenter; do
  command -v "$tool" >/dev/null || skip "$tool is not installed (packaging/install-deps installs it)"
done
[ "$(id -u)" -eq 0 ] || skip "a network namespace needs root"

work=$(mktemp -d)
namespace=tarnfit-slurm-$$
pids=()
cleanup() {
  local status=$?
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -KILL "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  # Whatever the daemons started in the namespace (slurmscriptd, a job's
  # slurmstepd) ends with them; any that is left is stopped by its PID.
  if [ -e "/run/netns/$namespace" ]; then
    for pid in $(ip netns pids "$namespace" 2>/dev/null); do kill -KILL "$pid" 2>/dev/null || true; done
  fi
  ip netns delete "$namespace" 2>/dev/null || true
  rm -rf "$work"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM
ip netns add "$namespace" 2>"$work/netns.err" || skip "no network namespace: $(cat "$work/netns.err")"
in_namespace() { nsenter --net="/run/netns/$namespace" "$@"; }
in_namespace ip link set lo up
devices=$(in_namespace ip -o link show | awk -F': ' '{ print $2 }')
[ "$devices" = lo ] || { echo "the namespace holds more than the loopback device: $devices"; exit 1; }

# munge, with a key and a socket of this run's own.
mkdir -p "$work/munge" "$work/spool/ctld" "$work/spool/d" "$work/log"
chmod 700 "$work/munge"
mungekey --create --keyfile="$work/munge/munge.key" --force
# Each daemon is started by nsenter, which becomes the daemon itself (exec),
# so that $! is the daemon's PID.
nsenter --net="/run/netns/$namespace" munged --foreground --force --key-file="$work/munge/munge.key" \
  --socket="$work/munge/munge.socket" --pid-file="$work/munge/munged.pid" --seed-file="$work/munge/munged.seed" --log-file="$work/log/munged.log" \
  2>"$work/log/munged.out" &
pids+=($!)

cpus=3
cat >"$work/slurm.conf" <<CONF
ClusterName=tarnfit-ci
SlurmctldHost=$(hostname -s)(127.0.0.1)
MailProg=/bin/true
CommunicationParameters=EnableIPv6
AuthType=auth/munge
AuthInfo=socket=$work/munge/munge.socket
CredType=cred/munge
SlurmUser=root
SlurmdUser=root
StateSaveLocation=$work/spool/ctld
SlurmdSpoolDir=$work/spool/d
SlurmctldPidFile=$work/spool/slurmctld.pid
SlurmdPidFile=$work/spool/slurmd.pid
SlurmctldLogFile=$work/log/slurmctld.log
SlurmdLogFile=$work/log/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
MpiDefault=none
ReturnToService=2
SlurmdParameters=config_overrides
SchedulerParameters=defer_batch
NodeName=ci NodeAddr=127.0.0.1 CPUs=$cpus RealMemory=1000 State=UNKNOWN
PartitionName=ci Nodes=ci Default=YES MaxTime=INFINITE State=UP
CONF
export SLURM_CONF=$work/slurm.conf
for _ in $(seq 50); do [ -S "$work/munge/munge.socket" ] && break; sleep 0.1; done
nsenter --net="/run/netns/$namespace" slurmctld -D -i >"$work/log/slurmctld.out" 2>&1 &
pids+=($!)
nsenter --net="/run/netns/$namespace" slurmd -D -N ci >"$work/log/slurmd.out" 2>&1 &
pids+=($!)
show_logs() {
  for log in "$work"/log/* "$work"/run/logs/*; do
    [ -f "$log" ] || continue
    echo "---- $(basename "$log")"
    tail -n 30 "$log"
  done
}
ready=
for _ in $(seq 150); do
  if timeout 5 nsenter --net="/run/netns/$namespace" sinfo -h -N -o %t 2>/dev/null | grep -qx idle; then
    ready=yes
    break
  fi
  sleep 0.2
done
[ -n "$ready" ] || { echo "Slurm did not come up"; show_logs; exit 1; }

# The inventory as the cluster runs it, and as one process runs it.
mkdir "$work/run" "$work/one"
export PATH=$program_dir:$PATH
dem=$source_dir/examples/hill-field/field-utm.tif
(cd "$work/run" && TILE=1000 in_namespace bash "$source_dir/examples/cluster/submit.sh" "$dem" \
  "$source_dir/examples/hill-field/hills-utm.csv" 3 1) >"$work/jobs"
echo "submitted jobs $(cat "$work/jobs")"
finished=
for _ in $(seq 600); do
  jobs=$(timeout 5 nsenter --net="/run/netns/$namespace" squeue -h -o %i) || jobs=unknown
  if [ -z "$jobs" ]; then finished=yes; break; fi
  sleep 0.2
done
[ -n "$finished" ] || { echo "the jobs did not finish in two minutes"; show_logs; exit 1; }
[ -f "$work/run/fits.csv" ] || { echo "the jobs made no fits.csv"; show_logs; exit 1; }
cp "$work/run/centres-by-tile.csv" "$work/one/"
(cd "$work/one" && tarnfit-profile "$dem" --centres centres-by-tile.csv -o profiles.csv &&
  tarnfit-batch -j 1 --profile-column profile profiles.csv -o fits.csv)
cmp "$work/run/profiles.csv" "$work/one/profiles.csv"
cmp "$work/run/fits.csv" "$work/one/fits.csv"
echo "the Slurm array of 3 tasks gave the one-process profiles.csv ($(wc -l <"$work/one/profiles.csv") lines)" \
  "and fits.csv ($(($(wc -l <"$work/one/fits.csv") - 1)) rows), byte for byte"
