#!/usr/bin/env bash
# Builds the tree (scripts/build.sh) and the Debian package of the program:
# build/package/zavix-upload-client_<version>_amd64.deb (or under
# $ZAVIX_BUILD_DIR). Install it with: sudo apt-get install ./<that file>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
build=${ZAVIX_BUILD_DIR:-$here/build}
bash "$here/scripts/build.sh"
rm -rf "$build/package"
(cd "$build" && cpack -G DEB --config CPackConfig.cmake)
ls "$build"/package/*.deb
