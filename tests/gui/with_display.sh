#!/usr/bin/env bash
# Runs a command under a private X server (Xvfb, 1920x1080, 24-bit) with a window manager
# (openbox) inside a D-Bus session, and passes on its exit status. Exits 77, which ctest
# reports as skipped, only when no X server can be started.
#   tests/gui/with_display.sh COMMAND [ARG...]
set -u

if ! command -v Xvfb >/dev/null 2>&1; then
  echo "with_display: Xvfb is not installed" >&2
  exit 77
fi

tmp=$(mktemp -d)
cleanup() {
  stop_display
  rm -rf "$tmp"
}
trap cleanup EXIT

# Waits on a loaded machine are bounded by a deadline (seconds), not by a number of tries.
deadline=$((SECONDS + ${WITH_DISPLAY_DEADLINE:-60}))

# Starts Xvfb (-displayfd: the server picks a free display number and writes it once it
# accepts clients) and openbox on it. Answers 1 when the X server did not start, 2 when the
# window manager did not: on a loaded machine with other X servers coming and going, a
# window manager can lose its display while it connects, so the pair is started afresh then.
start_display() {
  : >"$tmp/display"
  Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp +extension RANDR 3>"$tmp/display" 2>"$tmp/xvfb.log" &
  xvfb_pid=$!
  while [ ! -s "$tmp/display" ] && [ "$SECONDS" -lt "$deadline" ]; do
    kill -0 "$xvfb_pid" 2>/dev/null || break
    sleep 0.05
  done
  [ -s "$tmp/display" ] || return 1
  export DISPLAY=":$(head -n1 "$tmp/display")"
  command -v openbox >/dev/null 2>&1 || return 0
  openbox --sm-disable >"$tmp/openbox.log" 2>&1 &
  wm_pid=$!
  # The window manager is ready once it has claimed the root window.
  until xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q 'window id'; do
    if [ "$SECONDS" -ge "$deadline" ] || ! kill -0 "$wm_pid" 2>/dev/null; then return 2; fi
    sleep 0.05
  done
}

stop_display() {
  [ -n "${wm_pid:-}" ] && kill "$wm_pid" 2>/dev/null && wait "$wm_pid" 2>/dev/null
  [ -n "${xvfb_pid:-}" ] && kill "$xvfb_pid" 2>/dev/null && wait "$xvfb_pid" 2>/dev/null
  wm_pid= xvfb_pid=
}

for attempt in 1 2 3; do
  start_display
  status=$?
  [ "$status" -eq 0 ] && break
  if [ "$status" -eq 1 ]; then
    echo "with_display: no X server could start:" >&2
    cat "$tmp/xvfb.log" >&2
    exit 77
  fi
  echo "with_display: the window manager did not start on $DISPLAY (attempt $attempt):" >&2
  cat "$tmp/openbox.log" >&2
  kill -0 "$xvfb_pid" 2>/dev/null || echo "with_display: the X server had ended:" >&2
  cat "$tmp/xvfb.log" >&2
  stop_display
  if [ "$attempt" -eq 3 ] || [ "$SECONDS" -ge "$deadline" ]; then exit 1; fi
done
export GDK_BACKEND=x11
# Xvfb has no GPU: WebKit's software GL compositing draws transparent windows black there.
export WEBKIT_DISABLE_COMPOSITING_MODE=1
unset WAYLAND_DISPLAY

if command -v dbus-run-session >/dev/null 2>&1; then
  dbus-run-session -- "$@"
else
  "$@"
fi
status=$?
# A failed run keeps the display's logs in the build folder (ctest runs a test in its build
# folder), beside whatever screenshots the test itself saved there.
if [ "$status" -ne 0 ] && [ "$status" -ne 77 ]; then
  kept="$PWD/artefacts/with_display-$(basename "$1")-$$"
  mkdir -p "$kept" && cp "$tmp"/*.log "$kept"/ 2>/dev/null
  echo "with_display: exit status $status; the display's logs are in $kept" >&2
fi
exit "$status"
