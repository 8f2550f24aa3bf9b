# Sourced by the scripts that run programs under Wine, in the prefix
# WINEPREFIX names.
#
#   wine_session_start   ends the prefix's server if one runs, then starts it
#                        again and boots the prefix, with no standard streams;
#   wine_session_end     ends the prefix's server and what it started.
#
# The first Wine program to start in a prefix starts its server and the
# prefix's own processes (services.exe, explorer.exe and more), and they keep
# that program's standard streams for as long as they run. A test that reads
# a program's output through a pipe would then wait for the server, not for
# the program: starting them here first, on /dev/null, rules that out. The
# server stays up until wine_session_end, so no later program starts it anew;
# the desktop process keeps the display of the session it was started in.
wine_session_end() {
  /usr/lib/wine/wineserver -k </dev/null >/dev/null 2>&1 || true
  timeout 60 /usr/lib/wine/wineserver -w </dev/null >/dev/null 2>&1 || true
}
wine_session_start() {
  wine_session_end
  /usr/lib/wine/wineserver -p </dev/null >/dev/null 2>&1
  timeout 120 /usr/lib/wine/wine64 wineboot </dev/null >/dev/null 2>&1
}
