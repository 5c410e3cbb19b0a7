#!/usr/bin/env bash
# The Windows build's CMake package, used as an application uses it: the
# library's "lib" and "dev" components are installed into a temporary prefix,
# tests/consumers/ is configured there with find_package(Velkin) and the same
# toolchain, the program must import velkin.dll through the import library,
# and, under wine with the DLL beside it, it lists velkin-sim.exe's devices.
#   windows_cmake_package.sh BUILD_DIR TOOLCHAIN_FILE VELKIN_SIM_EXE OBJDUMP
# Runs under the caller's WINEPREFIX and wineserver.
set -uo pipefail

build="$1" toolchain="$2" sim="$3" objdump="$4"
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
work="$(mktemp -d "${TMPDIR:-/tmp}/velkin-consumer.XXXXXX")"
trap 'rm -rf "$work"' EXIT

fail() {
  echo "windows_cmake_package: $1" >&2
  [ -n "${2:-}" ] && [ -f "$2" ] && tail -n 30 "$2" >&2
  exit 1
}

for component in lib dev; do
  cmake --install "$build" --prefix "$work/prefix" --component "$component" >"$work/install.log" 2>&1 ||
    fail "installing the $component component failed" "$work/install.log"
done
for f in bin/velkin.dll include/velkin/velkin.h lib/cmake/Velkin/VelkinConfig.cmake; do
  [ -f "$work/prefix/$f" ] || fail "the install has no $f"
done

# Cross builds search packages below the toolchain's root only: the package's
# directory is named, as a cross-building application would name it.
cmake -S "$here" -B "$work/app" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release \
  -DVelkin_DIR="$work/prefix/lib/cmake/Velkin" >"$work/configure.log" 2>&1 ||
  fail "find_package(Velkin 1.1) did not configure" "$work/configure.log"
cmake --build "$work/app" >"$work/build.log" 2>&1 || fail "touch_app did not build" "$work/build.log"
app="$(find "$work/app" -name touch_app.exe | head -n1)"
[ -n "$app" ] || fail "no touch_app.exe was built"
imports="$("$objdump" -p "$app" | sed -n 's/.*DLL Name: //p')"
grep -qx "velkin.dll" <<<"$imports" || fail "touch_app.exe does not import velkin.dll"

# Deployed as on Windows: the DLL beside the program.
cp "$work/prefix/bin/velkin.dll" "$(dirname "$app")/"
bash "$here/../interop/run_interop.sh" windows-both "$sim" "$app" >"$work/run.log" 2>&1 ||
  fail "touch_app.exe against velkin-sim.exe failed" "$work/run.log"
grep -q "^device " "$work/run.log" || fail "touch_app.exe listed no device" "$work/run.log"
grep -E "^(library|[0-9]+ devices)" "$work/run.log"
echo "windows_cmake_package: passed"
