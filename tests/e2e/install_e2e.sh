#!/usr/bin/env bash
# End-to-end installation on a real X display: starts the built installer in a staged package
# folder under Xvfb and clicks its painted buttons as a user would.
# usage: install_e2e.sh INSTALLER DEMO_PACKAGE EXPECTED_TREE OUTPUT_DIR
set -uo pipefail
INSTALLER=$1 DEMO=$2 EXPECTED=$3 OUT=$4
LICENSE_TEXT="Use it, share it, change it.
"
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
  click_both "$PROGRESS" 59 69 292 69  # extract, and cancel right behind it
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
  if box=$(wait_box); then
    screenshot "$box" "$OUT/e2e-archive-missing.png"
    check_transient "$box" "the message box"
    confirm_box "$box"
    # Then the summary of the run names the archive that was not there.
    if summary=$(wait_box 600); then
      confirm_box "$summary"
    else
      fail "no summary followed the missing archive"
    fi
    wait_gone 350 100 || fail "the run did not go on after the message"
    wait_files "$DEST/themes" "$(find "$EXPECTED/themes" -type f | wc -l)" ||
      fail "the add-on archive was not extracted after the missing main archive"
  else
    fail "no message box appeared for the missing archive"
  fi
fi
kill "$APP_PID" 2>/dev/null
APP_PID=""

# --- Runs that leave files out: a summary at the end, and no automatic close ---------------------
# A flipped byte in an entry's data, an entry whose place in the destination is taken by a
# folder, and the main archive cut short right behind an entry.
for fault in damaged taken cut; do
  echo "== incomplete run: $fault"
  stage "$fault" AUTOCLOSE=1 OPENEXPLORER=0
  at=$(grep -boa 'Use it, share it' "$PKG/main.rar" | head -1 | cut -d: -f1)
  if [ -z "$at" ]; then
    fail "the license text was not found in main.rar"
    continue
  fi
  case $fault in
    damaged) printf 'X' | dd of="$PKG/main.rar" bs=1 seek=$((at + 4)) conv=notrunc status=none ;;
    cut) truncate -s $((at + ${#LICENSE_TEXT})) "$PKG/main.rar" ;;
  esac
  if start_app && choose_destination; then
    [ "$fault" = taken ] && mkdir -p "$DEST/readme.txt/in"
    click "$PROGRESS" 59 69
    if box=$(wait_box 1200); then
      [ "$fault" = damaged ] && screenshot "$box" "$OUT/e2e-installation-incomplete.png"
      find_window 350 100 >/dev/null || fail "$fault: the summary came after the progress window closed"
      confirm_box "$box"
      wait_gone 350 100 || fail "$fault: the run did not end after the summary"
      for _ in $(seq 1 200); do [ "$(wc -l <"$WORK/calls.log")" -ge 1 ] && break; sleep 0.05; done
      grep -q '^regedit ' "$WORK/calls.log" || fail "$fault: the post-install actions did not run"
      sleep 0.5
      kill -0 "$APP_PID" 2>/dev/null || fail "$fault: AUTOCLOSE=1 ended the program after an incomplete run"
      [ "$(find "$DEST/themes" -type f | wc -l)" -gt 0 ] || fail "$fault: the add-on archive was not extracted"
    else
      fail "$fault: no summary appeared"
    fi
  fi
  kill "$APP_PID" 2>/dev/null
  APP_PID=""
done

# --- A folder the user cannot write --------------------------------------------------------------
# As a user other than root (whom permission bits do not stop), started in a folder that user
# cannot write: OK there is refused with a message and the dialog stays.
echo "== folder the user cannot write"
if [ "$(id -u)" != 0 ]; then
  echo "SKIP (this case): runs only as root, which can start the program as another user"
elif ! command -v setpriv >/dev/null; then
  echo "SKIP (this case): setpriv is not installed"
else
  stage readonly
  chmod 755 "$WORK" "$PKG" "$HOME_DIR"
  chmod 644 "$PKG"/*
  chmod 755 "$PKG/zindra-installer"
  mkdir -p "$WORK/locked"
  chmod 555 "$WORK/locked"
  (cd "$WORK/locked" && HOME="$WORK/locked" PATH="$WORK/bin:$PATH" exec setpriv --reuid=65534 --regid=65534 --clear-groups \
    "$PKG/zindra-installer") >"$WORK/app.log" 2>&1 &
  APP_PID=$!
  if MAIN=$(wait_window 400 320); then
    click "$MAIN" 256 282
    if BROWSE=$(wait_window 250 270); then
      click "$BROWSE" 129 239  # ok, in the folder the program started in
      if box=$(wait_box 200); then
        screenshot "$box" "$OUT/e2e-cannot-write.png"
        confirm_box "$box"
        sleep 0.3
        find_window 250 270 >/dev/null || fail "the destination dialog closed after OK on a folder the user cannot write"
        find_window 350 100 >/dev/null && fail "the progress window opened for a folder the user cannot write"
      else
        fail "no message for OK on a folder the user cannot write"
      fi
    else
      fail "the destination dialog did not appear"
    fi
  elif grep -qi 'could not connect\|authorization' "$WORK/app.log"; then
    echo "SKIP (this case): another user cannot reach this X display"
  else
    fail "the program did not start as another user"
    cat "$WORK/app.log"
  fi
  kill "$APP_PID" 2>/dev/null
  APP_PID=""
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed"
  exit 1
fi
echo "all end-to-end checks passed"
