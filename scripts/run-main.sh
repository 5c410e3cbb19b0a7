#!/usr/bin/env bash
# The main job: installs what is missing, builds, and runs the link monitor
# example - it starts the stand-in service, connects to it, and prints the
# link going up, down when the service stops and up again when it restarts.
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build "$ROOT/build" -j"$(nproc)" --target link_monitor >/dev/null
exec "$ROOT/build/examples/link_monitor"
