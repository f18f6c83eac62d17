#!/usr/bin/env bash
# Builds the threaded suites with ThreadSanitizer into ./build-tsan (or
# $ZAVIX_TSAN_BUILD_DIR) and runs them. Any report fails the suite.
set -euo pipefail
source "$(dirname "$0")/sanitizers/common.sh"
here=$sanitizer_here
build=${ZAVIX_TSAN_BUILD_DIR:-$here/build-tsan}

# Transfers and workers, the OSS client, both channels, the queue, the record
# file with its snapshots, the speed test, the emulator, and the log that
# every thread writes to.
suites=(tst_transfer tst_workers tst_ossupload tst_ossstore tst_osswire tst_ossdevservice
        tst_aliyunchannel tst_wcschannel tst_uploadqueue tst_uploadrecord tst_nettest
        tst_devservice tst_log)

bash "$here/scripts/install-deps.sh"
sanitizer_install_clang

# Line tables are all the reports need (-g1): a smaller, faster build.
flags="-O1 -g1 -fno-omit-frame-pointer -fsanitize=thread"
# Qt's locks, threads and queued calls as the sanitizer sees them (see the
# file): linked into every program.
mkdir -p "$build"
qtsync=$build/tsan_qtsync.o
qtflags=$(pkg-config --cflags Qt5Core)
# shellcheck disable=SC2086
clang++-14 -std=c++17 -fPIC $flags $qtflags -c "$sanitizer_dir/tsan_qtsync.cpp" -o "$qtsync.new"
# The programs do not depend on it in the build files: when it changed, the
# suites and the emulator are linked again.
if cmp -s "$qtsync.new" "$qtsync" 2>/dev/null; then
  rm "$qtsync.new"
else
  mv "$qtsync.new" "$qtsync"
  for t in "${suites[@]}" devservice; do
    find "$build" -type f -name "$t" -perm -u+x -delete
  done
fi

export TSAN_OPTIONS="${ZAVIX_TSAN_OPTIONS:-halt_on_error=1}:second_deadlock_stack=1:suppressions=$sanitizer_dir/tsan.supp"

# First the check that it works: each case of tsan_selfcheck.cpp must end
# the way it says (a hand-off that Qt documents is silent, a write that
# nothing orders is reported).
selfcheck=$build/tsan_selfcheck
"$(pkg-config --variable=host_bins Qt5Core)/moc" "$sanitizer_dir/tsan_selfcheck.cpp" -o "$build/tsan_selfcheck.moc"
# shellcheck disable=SC2086
clang++-14 -std=c++17 -fPIC $flags $qtflags -I"$build" "$sanitizer_dir/tsan_selfcheck.cpp" "$qtsync" \
  $(pkg-config --libs Qt5Core) -o "$selfcheck"
selfcheck_failed=0
while read -r name expected; do
  rc=0
  TSAN_OPTIONS="$TSAN_OPTIONS:halt_on_error=1:exitcode=66" "$selfcheck" "$name" >"$build/tsan_selfcheck.$name.log" 2>&1 || rc=$?
  case "$expected:$rc" in
    clean:0|race:66) ;;
    *) echo "tsan self-check: $name should be $expected, ended with $rc (see $build/tsan_selfcheck.$name.log)"
       selfcheck_failed=1 ;;
  esac
done < <("$selfcheck" --list)
[ "$selfcheck_failed" = 0 ] || exit 1
echo "tsan self-check: passed"

# shellcheck disable=SC2046
cmake -S "$here" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
  $(sanitizer_launcher_args) \
  -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" -DCMAKE_SHARED_LINKER_FLAGS="-fsanitize=thread" \
  -DCMAKE_CXX_STANDARD_LIBRARIES="$qtsync" \
  -DZAVIX_BUILD_BENCH=OFF -DVEXDUMP_MINGW_CXX=VEXDUMP_MINGW_CXX-NOTFOUND >/dev/null
# Only the suites and what they start.
nice -n 10 cmake --build "$build" -j "$sanitizer_jobs" --target "${suites[@]}" devservice
sanitizer_elapsed "tsan build"

export QT_QPA_PLATFORM=offscreen
cd "$build"
regex="^($(IFS='|'; echo "${suites[*]}"))\$"
ctest --output-on-failure -j "$(nproc)" --timeout 600 -R "$regex"
sanitizer_elapsed "tsan stage"
