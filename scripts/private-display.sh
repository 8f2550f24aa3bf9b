# Sourced by the scripts that show windows: starts an X server of their own.
#
#   start_private_display WIDTHxHEIGHT LOG
#
# and, for waiting on what they start, `running PID`.

# True while process `pid` runs (not once it has ended, though not yet reaped).
running() {
  local state
  state="$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" && [ "$state" != Z ]
}

# Starts Xvfb on the first free display from :90 with a screen of that size,
# logging to LOG, waits until it takes connections, exports DISPLAY and adds
# the server's pid to the caller's `started` array, which it ends at exit.
# A loaded machine may take long to start it: it is waited for up to 180
# seconds, unless it ends first; either way, a server that does not come up
# is told, with its log, and the function fails.
start_private_display() {
  local size="$1" log="$2" display=90 pid deadline=$((SECONDS + 180))
  while [ -e "/tmp/.X$display-lock" ] || [ -e "/tmp/.X11-unix/X$display" ]; do
    display=$((display + 1))
  done
  Xvfb ":$display" -screen 0 "${size}x24" -nolisten tcp -ac >"$log" 2>&1 &
  pid=$!
  started+=("$pid")
  until [ -e "/tmp/.X11-unix/X$display" ]; do
    if ! running "$pid" || ((SECONDS >= deadline)); then
      echo "the virtual display (Xvfb :$display) did not start; it said:" >&2
      cat "$log" >&2
      return 1
    fi
    sleep 0.1
  done
  export DISPLAY=":$display"
}
