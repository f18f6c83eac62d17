#!/usr/bin/env bash
# The Windows stage: cross-builds the client and its suites
# (scripts/build-windows.sh), then runs the suites under wine with the
# offscreen platform in a fresh 64-bit wine prefix; suites that want the
# local service get a native devservice each (scripts/wine-test.sh). Prints
# its elapsed time; fails when the build or any suite fails.
#   --no-build         uses the Windows and native builds as they are
#   ZAVIX_WIN_TESTS    a ctest name pattern (-R) to run some suites only
set -euo pipefail
start=$(date +%s)
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZAVIX_WIN_BUILD_DIR:-$here/build-windows}
native=${ZAVIX_BUILD_DIR:-$here/build}
sdk_dir=${ZAVIX_WINSDK_DIR:-$HOME/.cache/zavix-winsdk}

if [ "${ZW_INSIDE_DISPLAY:-}" != 1 ]; then
  finish() {
    local rc=$?
    echo "windows stage: $([ $rc -eq 0 ] && echo passed || echo FAILED) in $(( $(date +%s) - start )) s"
  }
  trap finish EXIT
  if [ "${1:-}" != "--no-build" ]; then
    bash "$here/scripts/build-windows.sh"
    # The native service for the suites that want one (only that target).
    source "$here/scripts/windows-common.sh"
    zw_build_devservice
  fi
  # The suites run on a virtual display of their own: Qt draws offscreen,
  # but wine makes its windows through a display.
  ZW_INSIDE_DISPLAY=1 xvfb-run -a bash "$0"
  exit $?
fi

export ZAVIX_WINSDK_ROOT=$sdk_dir/zavix-winsdk
export ZAVIX_NATIVE_DEVSERVICE=$native/devservice/devservice
[ -x "$ZAVIX_NATIVE_DEVSERVICE" ] || { echo "no native devservice at $ZAVIX_NATIVE_DEVSERVICE" >&2; exit 1; }
export WINEPREFIX=$build/wineprefix
source "$here/scripts/wine-env.sh"

# A fresh prefix for every run: nothing of an earlier run (a named mutex, a
# registry entry, a wine server) can change this one.
if [ -n "$(ls -A "$WINEPREFIX" 2>/dev/null)" ]; then
  timeout 30 wineserver -k 2>/dev/null || true
fi
rm -rf "$WINEPREFIX"
prefix_start=$(date +%s)
zavix_wine_prefix
echo "test-windows: wine prefix made in $(( $(date +%s) - prefix_start )) s"
# One wine server for all suites, instead of one started per suite, with the
# session's services already running (their first start would otherwise
# come with the first suites, and keep their output open).
wineserver -p
timeout 120 wine "$build/tests/zavix_test_harmless.exe" </dev/null >/dev/null 2>&1
cleanup() { timeout 30 wineserver -k 2>/dev/null || true; }
trap cleanup EXIT

cd "$build"
filter=()
[ -n "${ZAVIX_WIN_TESTS:-}" ] && filter=(-R "$ZAVIX_WIN_TESTS")
ctest --output-on-failure -j 2 --timeout 900 "${filter[@]}"
