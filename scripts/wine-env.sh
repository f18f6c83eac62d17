# The wine environment of every Windows stage and script (sourced, not run).
# WINEPREFIX is set by the caller.
#
# Debian 12's wine here is the 64-bit one alone (wine64, no 32-bit side), so
# the prefix must be a 64-bit one; a new prefix says that it cannot start
# syswow64\rundll32.exe, which only the 32-bit side needs.
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No offer to install Mono or Gecko: the program needs neither.
export WINEDLLOVERRIDES="mscoree,mshtml="
# Wine spells Unix file names in the locale's character set: a UTF-8 locale,
# so that Chinese names (and the program's UTF-8 log) reach the Unix side as
# they are. C.UTF-8 is on every Debian machine.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset LANGUAGE
# Wine keeps the host's QT_* variables away from Windows programs (they would
# steer a Windows Qt with the host's settings) and passes WINEQT_<name> on as
# QT_<name> instead: Qt settings meant for a Windows program are spelled so.
# The host's own QT_* settings stay out.
zavix_wine_qt() { # NAME=value...
  local pair
  for pair in "$@"; do export "WINE$pair"; done
}

# Makes $WINEPREFIX when it has none yet (bounded: a wine that hangs on its
# first start fails the caller instead of stopping it).
zavix_wine_prefix() {
  [ -f "$WINEPREFIX/system.reg" ] && return 0
  mkdir -p "$WINEPREFIX"
  local log=$WINEPREFIX.boot.log
  if ! timeout 300 wineboot -i >"$log" 2>&1 || ! timeout 120 wineserver -w; then
    cat "$log" >&2
    echo "wine: could not make the prefix $WINEPREFIX" >&2
    return 1
  fi
  [ -f "$WINEPREFIX/system.reg" ] || { cat "$log" >&2; echo "wine: no prefix at $WINEPREFIX" >&2; return 1; }
  rm -f "$log"
}
