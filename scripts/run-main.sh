#!/usr/bin/env bash
# The main job: installs what is missing, builds, then runs the stand-in touch
# service (velkin-sim) and the Marovi viewer against it. Where there is no
# display, both run under Xvfb and screenshots are saved (see run-viewer.sh:
# ./screenshots/ by default).
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
bash "$ROOT/scripts/setup.sh"
cmake -S "$ROOT" -B "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELKIN_VIEWER=ON >/dev/null
cmake --build "$ROOT/build" -j"$(nproc)" --target marovi velkin-sim >/dev/null
exec bash "$ROOT/scripts/run-viewer.sh"
