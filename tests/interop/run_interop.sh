#!/usr/bin/env bash
# One interoperability test between the Linux and the Windows build: one
# side's velkin-sim serves the other side's interop_client.
#   run_interop.sh windows-client LINUX_VELKIN_SIM WINDOWS_INTEROP_CLIENT_EXE
#   run_interop.sh windows-service WINDOWS_VELKIN_SIM_EXE LINUX_INTEROP_CLIENT
#   run_interop.sh windows-both WINDOWS_VELKIN_SIM_EXE WINDOWS_CLIENT_EXE
# The client is given the simulator's port as its one argument and must exit 0.
# Windows programs run under wine (the caller's WINEPREFIX and wineserver).
set -uo pipefail

mode="$1" sim="$2" client="$3"
work="$(mktemp -d "${TMPDIR:-/tmp}/velkin-interop.XXXXXX")"
sim_pid=""
cleanup() {
  exec 3>&- 2>/dev/null || true
  if [ -n "$sim_pid" ] && kill -0 "$sim_pid" 2>/dev/null; then kill -KILL "$sim_pid" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT

mkfifo "$work/control"
case "$mode" in
  windows-client)
    "$sim" --port 0 --rate 60 >"$work/sim.out" 2>"$work/sim.err" <"$work/control" &
    sim_pid=$!
    client_cmd=(wine "$client")
    ;;
  windows-service)
    # velkin-sim.exe stops on a line "stop" on its standard input.
    wine "$sim" --port 0 --rate 60 >"$work/sim.out" 2>"$work/sim.err" <"$work/control" &
    sim_pid=$!
    client_cmd=("$client")
    ;;
  windows-both)
    wine "$sim" --port 0 --rate 60 >"$work/sim.out" 2>"$work/sim.err" <"$work/control" &
    sim_pid=$!
    client_cmd=(wine "$client")
    ;;
  *)
    echo "run_interop: unknown mode '$mode'" >&2
    exit 2
    ;;
esac
exec 3>"$work/control"  # holds the simulator's input open

port=""
for _ in $(seq 1 600); do
  port="$(sed -n 's/.*listening on [0-9.]*:\([0-9]*\).*/\1/p' "$work/sim.out" | head -n1)"
  [ -n "$port" ] && break
  kill -0 "$sim_pid" 2>/dev/null || break
  sleep 0.05
done
if [ -z "$port" ]; then
  echo "run_interop: the simulator did not say where it listens" >&2
  cat "$work/sim.out" "$work/sim.err" >&2
  exit 1
fi
echo "run_interop: $mode: simulator on port $port"

rc=0
timeout 120 "${client_cmd[@]}" "$port" || rc=$?

# Stop the simulator the way its platform allows: SIGTERM on Linux, the stop
# line for the Windows program.
if [ "$mode" = windows-client ]; then kill -TERM "$sim_pid"; else echo stop >&3; fi
sim_rc=0
for _ in $(seq 1 300); do kill -0 "$sim_pid" 2>/dev/null || break; sleep 0.05; done
if kill -0 "$sim_pid" 2>/dev/null; then
  echo "run_interop: the simulator did not stop" >&2
  sim_rc=1
else
  wait "$sim_pid" || sim_rc=$?
fi
sim_pid=""
cat "$work/sim.out"
if [ "$sim_rc" -ne 0 ]; then
  echo "run_interop: the simulator exited with $sim_rc" >&2
  cat "$work/sim.err" >&2
  rc=1
fi
exit $rc
