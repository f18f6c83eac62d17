#!/usr/bin/env bash
# Starts devservice with its demo accounts on 127.0.0.1 and the client against it.
# Without a display the client runs under Xvfb and a screenshot is saved to
# build/demo-screenshot.png after a few seconds.
#
# The service sits behind an emulated link like a user's uplink, so that
# progress, speed, remaining time, pause and resume can be watched:
#   ZAVIX_DEMO_LINK=RATE/RTT  default 100mbit/50ms (RATE in kbit|mbit|gbit,
#                             RTT the round trip in ms); "off" for loopback speed
#   ZAVIX_DEMO_FILE_MIB=N     size of the file made to try an upload with
#                             (default 200; 0 makes none)
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZAVIX_BUILD_DIR:-$here/build}
port=${ZAVIX_DEMO_PORT:-18080}
bash "$here/scripts/build.sh"

data=$(mktemp -d /tmp/zavix-demo.XXXXXX)
log="$data/devservice.log"
link=${ZAVIX_DEMO_LINK:-100mbit/50ms}
link_args=()
if [ "$link" != off ]; then
  rate=${link%%/*}
  rtt=${link#*/}
  rtt=${rtt%ms}
  case "$rtt" in '' | *[!0-9]*) echo "ZAVIX_DEMO_LINK: RATE/RTT, e.g. 100mbit/50ms" >&2; exit 2 ;; esac
  link_args=(--link-rate "$rate" --link-delay "$((rtt / 2))ms")
fi
"$build/devservice/devservice" --port "$port" --data "$data" "${link_args[@]}" >"$log" 2>&1 &
svc=$!
trap 'kill $svc 2>/dev/null || true; [ -n "${xvfb:-}" ] && kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do
  grep -q '^ZAVIX_SERVICE_URL=' "$log" 2>/dev/null && break
  sleep 0.1
done
cat "$log"
file_mib=${ZAVIX_DEMO_FILE_MIB:-200}
if [ "$file_mib" -gt 0 ] 2>/dev/null; then
  sample="$data/demo-${file_mib}MiB.mp4"
  head -c "$((file_mib * 1048576))" /dev/urandom >"$sample"
  echo "a file to try an upload with (progress, speed, remaining time, pause, resume): $sample"
fi
# The demo never powers the machine off: the automatic shutdown runs a harmless program.
export ZAVIX_SHUTDOWN_COMMAND=/bin/true
export ZAVIX_SERVICE_URL=$(sed -n 's/^ZAVIX_SERVICE_URL=//p' "$log" | head -n 1)
[ -n "$ZAVIX_SERVICE_URL" ] || { echo "devservice did not start" >&2; exit 1; }

if [ -z "${DISPLAY:-}" ]; then
  export DISPLAY=:${ZAVIX_DEMO_DISPLAY:-97}
  Xvfb "$DISPLAY" -screen 0 1280x800x24 >/dev/null 2>&1 &
  xvfb=$!
  sleep 1
  "$build/bin/ZavixUploadClient" &
  client=$!
  sleep "${ZAVIX_DEMO_SECONDS:-5}"
  import -display "$DISPLAY" -window root "$build/demo-screenshot.png" && echo "screenshot: $build/demo-screenshot.png"
  if [ -n "${ZAVIX_DEMO_KEEP:-}" ]; then wait $client; else kill $client 2>/dev/null || true; fi
else
  "$build/bin/ZavixUploadClient"
fi
