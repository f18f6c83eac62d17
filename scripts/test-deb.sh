#!/usr/bin/env bash
# The Linux package end to end, on this machine: builds
# zavix-upload-client_<version>_amd64.deb from the native build, checks its
# control data and contents, installs it with apt-get, starts the installed
# program under Xvfb against a native devservice (the test driver plugin logs
# in to a demo account; the main window shows), builds a package of a higher
# version (ZAVIX_VERSION_PATCH), upgrades to it (the user's files are kept
# and read by the new version), removes it (the user's files stay) and
# purges it. The user is a throwaway HOME. Whatever happens, the package is
# purged again and the native build gets its own version back.
# Needs root (or sudo) for apt-get. Prints its elapsed time.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${ZAVIX_DEB_INSIDE_DISPLAY:-}" != 1 ]; then
  # The whole stage on a display of its own.
  ZAVIX_DEB_INSIDE_DISPLAY=1 exec xvfb-run -a -s "-screen 0 1280x800x24" bash "$0" "$@"
fi
started=$(date +%s)
build=${ZAVIX_BUILD_DIR:-$here/build}
pkg=zavix-upload-client
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
apt_get() { $SUDO apt-get -y -q -o DPkg::Lock::Timeout=300 "$@"; }

fail() { echo "FAIL: $*" >&2; exit 1; }
pass() { echo "PASS: $*"; }
installed_version() { { dpkg-query -W -f='${Status} ${Version}' "$pkg" 2>/dev/null || true; } | sed -n 's/^install ok installed //p'; }

known() { # installed, or its configuration left after a removal
  local status
  status=$(dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null || true)
  [[ "$status" =~ \ (installed|config-files)$ ]]
}
if known; then
  fail "$pkg is installed on this machine already; remove it first (apt-get purge $pkg)"
fi

work=$(mktemp -d /tmp/zavix-deb.XXXXXX)
chmod 755 "$work"
svc=""
client=""
cleanup() {
  status=$?
  set +e
  [ -n "$client" ] && kill "$client" 2>/dev/null && wait "$client" 2>/dev/null
  [ -n "$svc" ] && kill "$svc" 2>/dev/null && wait "$svc" 2>/dev/null
  if known; then
    $SUDO dpkg --purge "$pkg" >/dev/null 2>&1
  fi
  # The native build's own version (the upgrade package was built with another one).
  if grep -q '^ZAVIX_VERSION_PATCH:STRING=.' "$build/CMakeCache.txt" 2>/dev/null; then
    cmake -S "$here" -B "$build" -DZAVIX_VERSION_PATCH= >/dev/null && cmake --build "$build" --target ZavixUploadClient >/dev/null
  fi
  rm -rf "$work"
  echo "deb stage: $(( $(date +%s) - started )) s"
  exit $status
}
trap cleanup EXIT

# --- the packages -------------------------------------------------------------
[ -f "$build/CMakeCache.txt" ] || bash "$here/scripts/build.sh"
cmake -S "$here" -B "$build" -DZAVIX_VERSION_PATCH= >/dev/null
cmake --build "$build" --target ZavixUploadClient devservice zavixdriver
make_package() { # <folder>: the package of the build as it is configured
  rm -rf "$build/package"
  (cd "$build" && cpack -G DEB --config CPackConfig.cmake >/dev/null)
  mkdir -p "$1"
  cp "$build"/package/*.deb "$1/"
  chmod 644 "$1"/*.deb
  ls "$1"/*.deb
}
version=$(sed -n 's/^set(ZAVIX_INSTALLED_VERSION "V\(.*\)")$/\1/p' "$here/CMakeLists.txt")
[ -n "$version" ] || fail "no version in CMakeLists.txt"
first=$(make_package "$work/first")
[ "$(basename "$first")" = "${pkg}_${version}_amd64.deb" ] || fail "package named $(basename "$first")"
pass "package $(basename "$first")"

# The higher version: the third field plus one, from the same sources.
IFS=. read -r v1 v2 v3 v4 <<<"$version"
next_version="$v1.$v2.$((v3 + 1)).$v4"
cmake -S "$here" -B "$build" -DZAVIX_VERSION_PATCH=$((v3 + 1)) >/dev/null
cmake --build "$build" --target ZavixUploadClient >/dev/null
second=$(make_package "$work/second")
[ "$(basename "$second")" = "${pkg}_${next_version}_amd64.deb" ] || fail "upgrade package named $(basename "$second")"
cmake -S "$here" -B "$build" -DZAVIX_VERSION_PATCH= >/dev/null
cmake --build "$build" --target ZavixUploadClient >/dev/null
pass "upgrade package $(basename "$second")"

# --- control data and contents -------------------------------------------------
depends=$(dpkg-deb -f "$first" Depends)
depended=$(tr ',|' '\n\n' <<<"$depends" | awk '{print $1}')
for lib in libqt5widgets5 libqt5gui5 libqt5core5a libcurl4 libssl3 libc6 libstdc++6; do
  grep -Fxq "$lib" <<<"$depended" || fail "Depends lacks $lib: $depends"
done
[ "$(dpkg-deb -f "$first" Recommends)" = "fonts-noto-cjk | fonts-wqy-microhei" ] || fail "Recommends: $(dpkg-deb -f "$first" Recommends)"
[ "$(dpkg-deb -f "$first" Version)" = "$version" ] || fail "Version $(dpkg-deb -f "$first" Version)"
mkdir "$work/control"
dpkg-deb -e "$first" "$work/control"
scripts=$(ls "$work/control" | grep -Ev '^(control|md5sums|shlibs|triggers)$' || true)
[ -z "$scripts" ] || fail "maintainer scripts in the package: $scripts"
dpkg-deb -c "$first" | awk '{print $6}' | sed 's|^\./|/|' >"$work/contents"
expected_files="/usr/bin/zavix-upload-client
/usr/lib/zavix-upload-client/ZavixUploadClient
/usr/lib/zavix-upload-client/lib/libVexDumpw.so
/usr/lib/zavix-upload-client/service.ini
/usr/lib/zavix-upload-client/version.ini
/usr/share/applications/zavix-upload-client.desktop
/usr/share/icons/hicolor/scalable/apps/zavix-upload-client.svg"
for px in 16 24 32 48 64 128 256; do
  expected_files+=$'\n'"/usr/share/icons/hicolor/${px}x${px}/apps/zavix-upload-client.png"
done
files=$(grep -v '/$' "$work/contents" | sort)
[ "$files" = "$(sort <<<"$expected_files")" ] || fail "package files differ: $(diff <(sort <<<"$expected_files") <(echo "$files") || true)"
pass "package control data and files"

# --- install ---------------------------------------------------------------------
apt_get install "$first" >"$work/apt-install.txt" 2>&1 || { cat "$work/apt-install.txt" >&2; fail "apt-get install $first"; }
[ "$(installed_version)" = "$version" ] || fail "installed version: $(installed_version)"
[ -x /usr/bin/zavix-upload-client ] || fail "no /usr/bin/zavix-upload-client"
desktop-file-validate /usr/share/applications/$pkg.desktop || fail "desktop file"
grep -qx 'Name\[zh_CN\]=Zavix上传客户端' /usr/share/applications/$pkg.desktop || fail "no Chinese name in the menu entry"
linked=$(ldd /usr/lib/$pkg/ZavixUploadClient)
grep -q "libVexDumpw.so => /usr/lib/$pkg/lib/libVexDumpw.so" <<<"$linked" \
  || fail "the installed program does not find its crash library: $(grep -i vexdump <<<"$linked")"
dpkg -L "$pkg" | sort >"$work/installed-files"
pass "apt-get install $(basename "$first")"

# --- the installed program, as a user with a fresh home ----------------------------
home=$work/home
mkdir -p "$home" "$work/runtime"
chmod 700 "$work/runtime"
# start_service <seed>: devservice with the demo accounts on a free port of
# 127.0.0.1, in a fresh data folder; its version list offers what the seed says.
service_url=""
start_service() {
  if [ -n "$svc" ]; then kill "$svc" 2>/dev/null; wait "$svc" 2>/dev/null || true; svc=""; fi
  local data
  data=$(mktemp -d "$work/service.XXXXXX")
  "$build/devservice/devservice" --port 0 --data "$data" --seed "$1" >"$data/devservice.log" 2>&1 &
  svc=$!
  service_url=""
  for _ in $(seq 1 200); do
    service_url=$(sed -n 's/^ZAVIX_SERVICE_URL=//p' "$data/devservice.log" | head -n 1)
    [ -n "$service_url" ] && break
    kill -0 "$svc" 2>/dev/null || break
    sleep 0.05
  done
  [ -n "$service_url" ] || { cat "$data/devservice.log" >&2 || true; fail "devservice did not start"; }
}
# The update check at start ends a program that the service does not offer;
# the upgraded program's service offers the higher version.
seed=$here/devservice/seed/demo.json
sed "s/\"version\": \"V$version\"/\"version\": \"V$next_version\"/" "$seed" >"$work/seed-next.json"
grep -q "\"V$next_version\"" "$work/seed-next.json" || fail "no version list in $seed"

state=$home/.local/share/$pkg
# run_installed <name>: the installed program from the menu's command, logs in
# with the driver and shows its main window, then is closed like a person
# closes it. Waits on the driver's report, each wait bounded.
run_installed() {
  local name=$1 report=$work/$1-report.txt quit=$work/$1-quit
  rm -f "$report" "$quit"
  (
    cd "$home"
    exec env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" XAUTHORITY="${XAUTHORITY:-}" \
      XDG_RUNTIME_DIR="$work/runtime" LANG=C.UTF-8 \
      ZAVIX_SERVICE_URL="$service_url" ZAVIX_SHUTDOWN_COMMAND=/bin/true \
      QT_PLUGIN_PATH="$build/testplugins" QT_QPA_GENERIC_PLUGINS=zavixdriver \
      ZAVIX_DRIVER_REPORT="$report" ZAVIX_DRIVER_QUIT="$quit" \
      ZAVIX_DRIVER_ACCOUNT=wcs@zavix.test ZAVIX_DRIVER_PASSWORD=zavix123 \
      ZAVIX_DRIVER_SCREENSHOT="$work/$name.png" \
      zavix-upload-client
  ) >"$work/$name-output.txt" 2>&1 &
  client=$!
  local waited=0
  until grep -q '^main window' "$report" 2>/dev/null; do
    kill -0 "$client" 2>/dev/null || { cat "$report" "$work/$name-output.txt" >&2 2>/dev/null || true; fail "$name: the program ended before its main window"; }
    [ $waited -lt 1200 ] || { cat "$report" "$work/$name-output.txt" >&2 2>/dev/null || true; fail "$name: no main window within 120 s"; }
    sleep 0.1; waited=$((waited + 1))
  done
  grep -q '^cjk font yes' "$report" || fail "$name: no CJK font for the Chinese texts ($(grep '^cjk font' "$report"))"
  touch "$quit"
  waited=0
  while kill -0 "$client" 2>/dev/null; do
    [ $waited -lt 600 ] || fail "$name: the program did not end within 60 s of its window closing"
    sleep 0.1; waited=$((waited + 1))
  done
  local code=0
  wait "$client" || code=$?
  client=""
  [ $code -eq 0 ] || { cat "$work/$name-output.txt" >&2 || true; fail "$name: exit code $code"; }
  if grep '^dialog ' "$report"; then fail "$name: a message dialog came up"; fi
  grep -q '^screenshot ok' "$report" || fail "$name: no screenshot of the main window"
  grep -rqF "]:files are read from $state" "$state/log" || fail "$name: the log does not say where the files are read from"
}

# A hash of every file the user has of the program.
user_files() { (cd "$state" && find . -type f ! -path './log/*' -print0 | sort -z | xargs -0 -r sha256sum); }

start_service "$seed"
# The remembered users, the account's settings and its queue (and history).
has_user_files() {
  [ -f "$state/info" ] || return 1
  local f
  for f in settingsInfo.json uploadInfo.json historyInfo.json; do
    compgen -G "$state/users/*/$f" >/dev/null || return 1
  done
}
run_installed first
has_user_files || fail "the remembered users, settings and queue are not all in $state"
[ "$(stat -c %a "$state")" = 700 ] || fail "$state is not the user's alone"
[ "$(dpkg -L "$pkg" | sort)" = "$(cat "$work/installed-files")" ] || fail "the package's files changed"
stray=$(find /usr/lib/$pkg -newer "$work/installed-files" | head)
[ -z "$stray" ] || fail "the program wrote into its installed folder: $stray"
user_files >"$work/user-files-before"
echo "the user's files: $(awk '{print $2}' "$work/user-files-before" | tr '\n' ' ')"
pass "installed program: login, main window, files in $state"

# --- upgrade ---------------------------------------------------------------------
apt_get install "$second" >"$work/apt-upgrade.txt" 2>&1 || { cat "$work/apt-upgrade.txt" >&2; fail "apt-get install $second"; }
[ "$(installed_version)" = "$next_version" ] || fail "version after the upgrade: $(installed_version)"
[ "$(base64 -d <<<"$(sed -n 's/^VERSION=//p' /usr/lib/$pkg/version.ini)")" = "V$next_version" ] || fail "version.ini after the upgrade"
diff "$work/user-files-before" <(user_files) || fail "the upgrade changed the user's files"
start_service "$work/seed-next.json"
run_installed upgraded
has_user_files || fail "the upgraded program lost the user's files"
user_files >"$work/user-files-upgraded"
pass "upgrade to $next_version keeps the user's files"

# --- remove and purge ----------------------------------------------------------------
apt_get remove "$pkg" >"$work/apt-remove.txt" 2>&1 || { cat "$work/apt-remove.txt" >&2; fail "apt-get remove"; }
[ -z "$(installed_version)" ] || fail "still installed after the removal"
diff "$work/user-files-upgraded" <(user_files) || fail "the removal changed the user's files"
if known; then $SUDO dpkg --purge "$pkg" >/dev/null || fail "dpkg --purge"; fi
known && fail "dpkg still knows $pkg after the purge"
left=$(while read -r f; do if [ -e "$f" ] && [ ! -d "$f" ]; then echo "$f"; fi; done <"$work/installed-files")
[ -z "$left" ] || fail "files left after the removal: $left"
[ ! -e /usr/lib/$pkg ] || fail "/usr/lib/$pkg left after the removal"
pass "removal leaves the user's files and nothing of the package"
