#!/usr/bin/env bash
# The Windows cross build's emulator: runs a Windows program under wine.
#   wine_emulator.sh WINE PROGRAM.exe [ARG]...
# A GoogleTest program (run with a --gtest_ option: at test discovery and for
# every test) prints before it ends. One that ends with a failure having
# printed nothing never ran: wine could not start it (a process can die in
# wine's own start-up before any of its code runs, seen on a loaded machine).
# It is started again, up to three times in all, and each retry says so on
# standard error. Every other program runs under wine as it is.
set -u
wine="$1"
shift
gtest=0
for arg in "$@"; do
  case "$arg" in --gtest_*) gtest=1 ;; esac
done
if [ "$gtest" = 0 ]; then exec "$wine" "$@"; fi

out="$(mktemp)"
trap 'rm -f "$out"' EXIT
rc=0
for attempt in 1 2 3; do
  "$wine" "$@" | tee "$out"
  rc=${PIPESTATUS[0]}
  if [ "$rc" = 0 ] || [ -s "$out" ]; then exit "$rc"; fi
  echo "wine_emulator: $(basename "$1") ended with status $rc before it printed anything (start $attempt of 3)" >&2
  sleep 0.5
done
exit "$rc"
