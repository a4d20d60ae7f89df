# Helpers of the end-to-end tests, sourced by them: a display of our own under Xvfb, stand-ins
# for the desktop opener and the registry editor, window lookups and clicks, package staging, and
# the complete installation of the demo package with its checks.
# The sourcing script sets INSTALLER, DEMO, EXPECTED and OUT first.

WORK=$(mktemp -d /tmp/zindra-e2e-XXXXXX)
XVFB_PID=""
APP_PID=""
cleanup() {
  [ -n "$APP_PID" ] && kill "$APP_PID" 2>/dev/null
  [ -n "$XVFB_PID" ] && kill "$XVFB_PID" 2>/dev/null
  rm -rf "$WORK"
}
trap cleanup EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# A display of our own: Xvfb picks a free number and tells it through a pipe. Without -noreset
# the server resets when its last client leaves, and a program starting during the reset is
# refused; this script starts and ends the program and xdotool many times.
exec 5<> <(:)
Xvfb -displayfd 5 -noreset -screen 0 1024x768x24 -nolisten tcp >"$WORK/xvfb.log" 2>&1 &
XVFB_PID=$!
read -r -t 10 DISPLAY_NUMBER <&5 || { echo "Xvfb did not start"; cat "$WORK/xvfb.log"; exit 1; }
export DISPLAY=":$DISPLAY_NUMBER"
# The suite runs headless; this test wants the program on the X display.
export QT_QPA_PLATFORM=xcb
echo "display $DISPLAY"

# Stand-ins for the desktop opener and the registry editor record how they were called.
mkdir -p "$WORK/bin"
for tool in xdg-open regedit; do
  cat >"$WORK/bin/$tool" <<STUB
#!/bin/sh
{ printf '%s' '$tool'; for a in "\$@"; do printf ' [%s]' "\$a"; done; echo; } >> '$WORK/calls.log'
STUB
  chmod +x "$WORK/bin/$tool"
done

# Finds the visible window of the given size; prints its id.
find_window() {
  local w=$1 h=$2 id
  for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
    local WIDTH=0 HEIGHT=0
    eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
    if [ "$WIDTH" = "$w" ] && [ "$HEIGHT" = "$h" ]; then
      echo "$id"
      return 0
    fi
  done
  return 1
}

# Waits for a window of the given size; gives up at once when the program has ended, so a
# failed start reports its log instead of waiting out the time.
wait_window() {
  local id
  for _ in $(seq 1 600); do
    id=$(find_window "$1" "$2") && { echo "$id"; return 0; }
    if [ -n "$APP_PID" ] && ! kill -0 "$APP_PID" 2>/dev/null; then
      echo "the program ended before a ${1}x${2} window appeared" >&2
      return 1
    fi
    sleep 0.05
  done
  return 1
}

# Gone means missing from three searches in a row: a search that meets a window being destroyed
# can come back empty once.
wait_gone() {
  local absent=0
  for _ in $(seq 1 1200); do
    if find_window "$1" "$2" >/dev/null; then absent=0; else absent=$((absent + 1)); fi
    [ "$absent" -ge 3 ] && return 0
    sleep 0.05
  done
  return 1
}

# Waits until a folder holds the given number of files.
wait_files() {
  for _ in $(seq 1 200); do
    [ "$(find "$1" -type f 2>/dev/null | wc -l)" -eq "$2" ] && return 0
    sleep 0.05
  done
  return 1
}

# Clicks at a point of a window's client area.
click() {
  local id=$1 x=$2 y=$3 X Y
  eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y)=')"
  xdotool mousemove $((X + x)) $((Y + y)) click 1
}

# Two clicks in one xdotool run, so both reach the server together: a second process start could
# come late on a loaded machine, after the first click's work is already over. Presses and
# releases are sent one right after the other: "click" waits between its press and its release,
# and a short run can end within that wait.
click_both() {
  local id=$1 X Y
  eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(X|Y)=')"
  xdotool mousemove $((X + $2)) $((Y + $3)) mousedown 1 mouseup 1 mousemove $((X + $4)) $((Y + $5)) mousedown 1 mouseup 1
}

screenshot() {
  if command -v xwd >/dev/null && [ -x /usr/bin/convert ]; then
    xwd -silent -id "$1" | /usr/bin/convert xwd:- "$2" 2>/dev/null && echo "screenshot: $2"
  fi
}

# Stages a package: the program, the demo files, an install.ini with the given changes.
stage() {
  PKG="$WORK/pkg-$1" HOME_DIR="$WORK/home-$1"
  mkdir -p "$PKG" "$HOME_DIR"
  cp "$DEMO"/* "$PKG/"
  cp "$INSTALLER" "$PKG/zindra-installer"
  shift
  for change in "$@"; do
    local key=${change%%=*}
    sed -i "s|^$key=.*|$change|" "$PKG/install.ini"
  done
  : >"$WORK/calls.log"
}

start_app() {
  (cd "$HOME_DIR" && PATH="$WORK/bin:$PATH" exec "$PKG/zindra-installer") >"$WORK/app.log" 2>&1 &
  APP_PID=$!
  MAIN=$(wait_window 400 320) || {
    fail "the main window did not appear"
    cat "$WORK/app.log"
    return 1
  }
  # A caller's own checks of the running program.
  [ -z "${AFTER_START:-}" ] || "$AFTER_START"
}

# Install label, make-dir and OK in the destination dialog; returns with the progress window up.
choose_destination() {
  click "$MAIN" 256 282
  BROWSE=$(wait_window 250 270) || { fail "the destination dialog did not appear"; cat "$WORK/app.log"; return 1; }
  click "$BROWSE" 51 239   # make dir: creates the default folder in the list's folder and opens it
  sleep 0.2
  click "$BROWSE" 129 239  # ok
  PROGRESS=$(wait_window 350 100) || { fail "the progress window did not appear"; cat "$WORK/app.log"; return 1; }
  DEST="$HOME_DIR/Zindra Demo Suite"
  [ -d "$DEST" ] || fail "make dir did not create $DEST"
}

# Waits for a message box: a visible window of none of the installer's own sizes. Prints its id.
wait_box() {
  local id box=""
  for _ in $(seq 1 ${1:-400}); do
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
      local WIDTH=0 HEIGHT=0
      eval "$(xdotool getwindowgeometry --shell "$id" 2>/dev/null | grep -E '^(WIDTH|HEIGHT)=')"
      # The installer's own windows, and windows as large as the screen (the toolkit's own).
      case "${WIDTH}x${HEIGHT}" in 400x320 | 250x270 | 350x100 | 0x0 | 1024x768) ;; *) box=$id ;; esac
    done
    [ -n "$box" ] && { echo "$box"; return 0; }
    sleep 0.05
  done
  return 1
}

# A dialog or box must be transient for the main window, so a window manager keeps it above the
# main window and out of the task bar.
check_transient() {
  command -v xprop >/dev/null || return 0
  local main_hex for_what
  main_hex=$(printf '0x%x' "$MAIN")
  for_what=$(xprop -id "$1" WM_TRANSIENT_FOR 2>/dev/null)
  case "$for_what" in
    *"window id # "*) ;;
    *) fail "$2 is not transient for a window: $for_what"; return ;;
  esac
  # The id xprop names is the main window's frame-less top level itself (no window manager runs).
  [ "$(printf '0x%x' "${for_what##*# }")" = "$main_hex" ] || fail "$2 is transient for ${for_what##*# }, not the main window $main_hex"
}

# Confirms a message box with the keyboard and waits until it has gone.
confirm_box() {
  xdotool windowactivate --sync "$1" key Return 2>/dev/null || xdotool key Return
  for _ in $(seq 1 200); do
    xdotool search --onlyvisible --name '' 2>/dev/null | grep -qx "$1" || return 0
    sleep 0.05
  done
}

# Records every title the main window takes while a run goes on. xprop follows the property
# change events, so a short run on a loaded machine cannot slip between two samples.
watch_titles() {
  : >"$WORK/titles.log"
  xprop -spy -id "$MAIN" WM_NAME _NET_WM_NAME >"$WORK/titles.log" 2>/dev/null &
  WATCH_PID=$!
  sleep 0.2
}

# A complete installation through the program's windows: destination byte for byte, title,
# post-install calls, exit.
complete_run() {
  echo "== complete run"
  stage full
  if start_app && choose_destination; then
    check_transient "$BROWSE" "the destination dialog"
    check_transient "$PROGRESS" "the progress window"
    screenshot "$PROGRESS" "$OUT/e2e-progress-window.png"
    watch_titles
    click "$PROGRESS" 59 69  # extract
    sleep 0.05
    screenshot "$PROGRESS" "$OUT/e2e-progress-running.png"
    wait_gone 350 100 || fail "the progress window did not close after the run"
    sleep 0.3
    kill "$WATCH_PID" 2>/dev/null
    grep -q '% done \.\.\.' "$WORK/titles.log" || fail "no percentage was seen in the title"
    title=$(xdotool getwindowname "$MAIN")
    [ "$title" = "Zindra Installer" ] || fail "title after the run is '$title'"
    diff -r "$EXPECTED" "$DEST" >"$WORK/diff.log" && echo "destination matches both archives byte for byte" ||
      { fail "destination differs from the archives"; head "$WORK/diff.log"; }
    [ -x "$DEST/bin/demo-suite" ] || fail "the executable bit was not kept"
    expected_calls="regedit [/s] [$PKG/settings.reg]
xdg-open [$DEST/readme.txt]
xdg-open [$DEST]"
    for _ in $(seq 1 200); do [ "$(wc -l <"$WORK/calls.log")" -ge 3 ] && break; sleep 0.05; done
    # The three are started without waiting for each other, so they may log in any order.
    [ "$(sort "$WORK/calls.log")" = "$(sort <<<"$expected_calls")" ] || { fail "post-install calls differ:"; cat "$WORK/calls.log"; }
    kill -0 "$APP_PID" 2>/dev/null || fail "the program ended although AUTOCLOSE is off"
    click "$MAIN" 345 282  # exit
    for _ in $(seq 1 400); do kill -0 "$APP_PID" 2>/dev/null || break; sleep 0.05; done
    kill -0 "$APP_PID" 2>/dev/null && fail "exit did not end the program"
  fi
  kill "$APP_PID" 2>/dev/null
  APP_PID=""
}
