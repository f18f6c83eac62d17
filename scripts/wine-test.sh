#!/usr/bin/env bash
# wine-test.sh PROGRAM.exe [ARGS...]
# Runs one Windows test program under wine; ctest of the Windows build calls
# it for every test (CMAKE_CROSSCOMPILING_EMULATOR). A test that wants the
# local service (ZAVIX_TEST_WANTS_SERVICE=1) gets a native devservice of its
# own on a free port of 127.0.0.1, named in ZAVIX_TEST_SERVICE_URL and
# ZAVIX_TEST_SERVICE_DATA. Qt Test writes its results into a file (a console
# program's redirected output may stay empty under wine); they are printed
# afterwards and the program's exit code is passed on.
#
# Needs: WINEPREFIX (made by scripts/test-windows.sh), ZAVIX_WINSDK_ROOT (the
# unpacked SDK, for the Qt DLLs and plugins), ZAVIX_NATIVE_DEVSERVICE (the
# native devservice program) for tests that want the service.
set -uo pipefail
exe=$1
shift
: "${WINEPREFIX:?WINEPREFIX must be set}"
: "${ZAVIX_WINSDK_ROOT:?ZAVIX_WINSDK_ROOT must be set}"
export WINEPREFIX
source "$(dirname "$0")/wine-env.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/zavix-wine-test.XXXXXX")
service_pid=
cleanup() {
  if [ -n "$service_pid" ]; then
    kill "$service_pid" 2>/dev/null
    wait "$service_pid" 2>/dev/null
  fi
  rm -rf "$work"
}
trap cleanup EXIT

# Windows paths of the Qt DLLs, the plugins and the posix-thread runtime.
gcc_dir=$(dirname "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)")
export WINEPATH="Z:$ZAVIX_WINSDK_ROOT/qt5/bin;Z:$gcc_dir;Z:/usr/x86_64-w64-mingw32/lib"
# The suite's Qt settings from ctest (QT_QPA_PLATFORM=offscreen) reach it
# under wine's names (wine-env.sh).
zavix_wine_qt "QT_PLUGIN_PATH=Z:$ZAVIX_WINSDK_ROOT/qt5/plugins"
while IFS='=' read -r name value; do
  case "$name" in QT_*) [ "$name" = QT_PLUGIN_PATH ] || zavix_wine_qt "$name=$value" ;; esac
done < <(env)

if [ -n "${ZAVIX_TEST_WANTS_SERVICE:-}" ]; then
  : "${ZAVIX_NATIVE_DEVSERVICE:?ZAVIX_NATIVE_DEVSERVICE must name the native devservice}"
  mkdir -p "$work/service"
  "$ZAVIX_NATIVE_DEVSERVICE" --port 0 --data "$work/service" >"$work/service.out" 2>"$work/service.err" &
  service_pid=$!
  url=
  for _ in $(seq 1 300); do
    url=$(sed -n 's/^ZAVIX_SERVICE_URL=//p' "$work/service.out" 2>/dev/null | head -n1)
    [ -n "$url" ] && break
    kill -0 "$service_pid" 2>/dev/null || break
    sleep 0.1
  done
  if [ -z "$url" ]; then
    echo "wine-test: devservice did not start" >&2
    cat "$work/service.err" >&2
    exit 1
  fi
  export ZAVIX_TEST_SERVICE_URL=$url ZAVIX_TEST_SERVICE_DATA="Z:$work/service"
fi

# The program's own output goes to a file as well: a wine process that the
# program's start brought up (the session's services) and that outlives it
# must not hold ctest's pipe open.
wine "$exe" "$@" -o "Z:$work/results.txt,txt" </dev/null >"$work/output.txt" 2>&1
rc=$?
cat "$work/output.txt"
cat "$work/results.txt" 2>/dev/null || echo "wine-test: no results from $exe (exit code $rc)"
exit $rc
