#!/usr/bin/env bash
# End-to-end installation on a real X display: starts the built installer in a staged package
# folder under Xvfb and clicks its painted buttons as a user would.
# usage: install_e2e.sh INSTALLER DEMO_PACKAGE EXPECTED_TREE OUTPUT_DIR
set -uo pipefail
INSTALLER=$1 DEMO=$2 EXPECTED=$3 OUT=$4
for tool in Xvfb xdotool; do
  if ! command -v "$tool" >/dev/null; then
    echo "SKIP: $tool is not installed (./dev.sh test installs it)"
    exit 77
  fi
done

# shellcheck source=e2e_lib.sh
. "$(dirname "$0")/e2e_lib.sh"

# --- A complete installation --------------------------------------------------------------------
complete_run

# --- Abort during the main archive -------------------------------------------------------------
echo "== aborted run"
stage abort AUTOCLOSE=1
if start_app && choose_destination; then
  click "$PROGRESS" 59 69
  click "$PROGRESS" 292 69  # cancel, right behind extract
  wait_gone 350 100 || fail "the progress window did not close after the abort"
  main_count=$(find "$EXPECTED" -type f ! -path '*/themes/*' | wc -l)
  got=$(find "$DEST" -type f ! -path '*/themes/*' | wc -l)
  themes=$(find "$DEST/themes" -type f 2>/dev/null | wc -l)
  echo "main archive: $got of $main_count files; add-on: $themes files"
  [ "$got" -lt "$main_count" ] || fail "the abort did not stop the main archive"
  [ "$themes" -eq "$(find "$EXPECTED/themes" -type f | wc -l)" ] || fail "the add-on archive was not extracted in full"
  sleep 0.3
  kill -0 "$APP_PID" 2>/dev/null || fail "an aborted run ended the program"
fi
kill "$APP_PID" 2>/dev/null
APP_PID=""

# --- Automatic close after a complete run ------------------------------------------------------
echo "== auto-close"
stage autoclose AUTOCLOSE=1 OPENEXPLORER=0
if start_app && choose_destination; then
  click "$PROGRESS" 59 69
  ended=0
  for _ in $(seq 1 600); do kill -0 "$APP_PID" 2>/dev/null || { ended=1; break; }; sleep 0.05; done
  [ "$ended" = 1 ] || fail "AUTOCLOSE=1 did not end the program after a complete run"
fi
kill "$APP_PID" 2>/dev/null
APP_PID=""

# --- A missing archive -------------------------------------------------------------------------
echo "== missing archive"
stage missing RarName=missing.rar OPENEXPLORER=0
if start_app && choose_destination; then
  click "$PROGRESS" 59 69
  box=""
  for _ in $(seq 1 400); do
    for id in $(xdotool search --onlyvisible --name '' 2>/dev/null); do
      [ "$(xdotool getwindowname "$id" 2>/dev/null)" = "Zindra Installer" ] || continue
      eval "$(xdotool getwindowgeometry --shell "$id" | grep -E '^(WIDTH|HEIGHT)=')"
      case "${WIDTH}x${HEIGHT}" in 400x320 | 250x270 | 350x100) ;; *) box=$id ;; esac
    done
    [ -n "$box" ] && break
    sleep 0.05
  done
  if [ -n "$box" ]; then
    screenshot "$box" "$OUT/e2e-archive-missing.png"
    xdotool windowactivate --sync "$box" key Return 2>/dev/null || xdotool key Return
    wait_gone 350 100 || fail "the run did not go on after the message"
    [ "$(find "$DEST/themes" -type f | wc -l)" -gt 0 ] || fail "the add-on archive was not extracted after the missing main archive"
  else
    fail "no message box appeared for the missing archive"
  fi
fi
kill "$APP_PID" 2>/dev/null
APP_PID=""

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all end-to-end checks passed"
