#!/usr/bin/env bash
# The Python package's tests (python/tests, pytest) against a finished build
# (VELKIN_BUILD_DIR, default build/): its libvelkin and velkin-sim, the
# package taken from python/ through PYTHONPATH. A sanitizer build's library
# does not load into Python: use a normal build.
#   VELKIN_BUILD_DIR=build bash scripts/test-stages/python.sh
set -uo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
BUILD="$(cd "${VELKIN_BUILD_DIR:-$ROOT/build}" 2>/dev/null && pwd)" || {
  echo "python: no build directory '${VELKIN_BUILD_DIR:-$ROOT/build}'" >&2
  exit 1
}
LIB="$BUILD/velkin/libvelkin.so.1"
SIM="$BUILD/simulator/velkin-sim"
for f in "$LIB" "$SIM"; do
  [ -e "$f" ] || { echo "python: $f is missing (is the build complete?)" >&2; exit 1; }
done
# Debian's Python, where python3-pytest is installed.
PYTHON=/usr/bin/python3
[ -x "$PYTHON" ] || PYTHON=python3
if ! "$PYTHON" -c "import pytest" 2>/dev/null; then
  echo "python: pytest is missing for $PYTHON (Debian package python3-pytest)" >&2
  exit 1
fi

# Nothing written into the tree: no bytecode, no pytest cache.
cd "$ROOT/python" &&
  VELKIN_LIBRARY="$LIB" VELKIN_SIM="$SIM" PYTHONPATH="$ROOT/python" PYTHONDONTWRITEBYTECODE=1 \
  "$PYTHON" -m pytest -p no:cacheprovider -q tests
rc=$?
[ "$rc" -eq 0 ] || echo "python: the Python package's tests failed" >&2

# pyproject.toml builds a wheel with setuptools (in a copy: setuptools writes
# build/ and egg-info/ next to the sources) that holds the whole package,
# py.typed included.
TMP="$(mktemp -d "${TMPDIR:-/tmp}/velkin-python.XXXXXX")"
trap 'rm -rf "$TMP"' EXIT
cp -r "$ROOT/python" "$TMP/src"
if (cd "$TMP/src" && "$PYTHON" -c 'import setuptools.build_meta as b, sys; b.build_wheel(sys.argv[1])' "$TMP/dist") \
     >"$TMP/wheel.log" 2>&1 &&
   "$PYTHON" - "$TMP"/dist/velkin-*.whl "$ROOT/python/velkin" <<'PY'
import os, sys, zipfile
names = set(zipfile.ZipFile(sys.argv[1]).namelist())
# Every module and the typing marker (py.typed).
missing = [f for f in os.listdir(sys.argv[2])
           if (f.endswith(".py") or f == "py.typed") and "velkin/" + f not in names]
sys.exit(f"python: the wheel lacks {missing}" if missing else 0)
PY
then
  echo "python: ok: pyproject.toml builds a wheel with the whole package"
else
  cat "$TMP/wheel.log" >&2
  echo "python: pyproject.toml does not build a complete wheel" >&2
  rc=1
fi
# The install (cmake's python component) holds every module and py.typed.
if cmake --install "$BUILD" --component python --prefix "$TMP/prefix" >"$TMP/install.log" 2>&1 &&
   "$PYTHON" - "$TMP/prefix" "$ROOT/python/velkin" <<'PY'
import os, sys
dirs = [(d, set(files)) for d, _, files in os.walk(sys.argv[1])
        if os.path.basename(d) == "velkin" and "__init__.py" in files]
if len(dirs) != 1:
    sys.exit(f"python: the install holds {len(dirs)} velkin packages")
missing = [f for f in os.listdir(sys.argv[2]) if (f.endswith(".py") or f == "py.typed") and f not in dirs[0][1]]
sys.exit(f"python: the install lacks {missing}" if missing else 0)
PY
then
  echo "python: ok: the install holds the whole package"
else
  cat "$TMP/install.log" >&2
  echo "python: the install does not hold the whole package" >&2
  rc=1
fi
exit "$rc"
