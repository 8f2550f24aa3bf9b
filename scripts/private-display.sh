# Sourced by the scripts that show windows: starts an X server of their own.
#
#   start_private_display WIDTHxHEIGHT LOG
#
# Starts Xvfb on the first free display from :90 with a screen of that size,
# logging to LOG, waits until it takes connections, exports DISPLAY and adds
# the server's pid to the caller's `started` array, which it ends at exit.
start_private_display() {
  local size="$1" log="$2" display=90
  while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
  done
  Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp -ac >"$log" 2>&1 &
  started+=($!)
  for _ in $(seq 100); do
    [ -e "/tmp/.X11-unix/X$display" ] && break
    sleep 0.1
  done
  export DISPLAY=":$display"
}
