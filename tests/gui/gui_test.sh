#!/bin/sh
# images-checker-gui.exe under Wine on a virtual X display: label, verify and verify of a
# changed image with --close-when-done and their exit codes, then a screenshot of the
# window once a verify of the changed build has ended.
# Usage (under xvfb-run): gui_test.sh WINE GUI_EXE DEVICE_DIR WORK_DIR
# WINE starts a Windows program: the build's wine-launcher, as for every other test.
# The Wine prefix is the test's own (WORK_DIR/wineprefix, made on the first run): Wine's
# desktop process keeps the X display that it started with, which must be this one.
set -eu
wine=$1 gui=$2 device=$3 work=$4

# What the run saw, printed when a check fails: the display and its windows with their
# titles, the screenshot's figures (kept as window-failed.png), Wine's error channel, and
# the Wine and X processes of the machine (an earlier run's leftovers would show there).
show_what_was_seen() {
  if [ -f "$work/windows.txt" ]; then
    echo "display $DISPLAY, its windows when the screenshot was taken:"
    sed -n '1,60p' "$work/windows.txt"
  fi
  echo "display $DISPLAY, its windows now:"
  xwininfo -root -tree 2>&1 | sed -n '1,60p'
  if [ -f "$work/window.png" ]; then
    cp "$work/window.png" "$work/window-failed.png"
    echo "screenshot $work/window-failed.png: $(identify -format '%wx%h, %k colours' \
      "$work/window.png" 2>&1)"
  fi
  echo "Wine's errors ($work/wine.log):"
  tail -n 40 "$work/wine.log" 2>/dev/null || true
  echo "Wine and X processes:"
  pgrep -a -f 'wine|Xvfb|\.exe' | cut -c 1-200 || true
}

fail() {
  printf 'FAIL: %s\n' "$*" >&2
  show_what_was_seen >&2
  exit 1
}

export WINEPREFIX="$work/wineprefix" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$work"
# The marker says that the prefix was made in full, not cut short by an interrupted run,
# and with which of Debian's Wine loaders: a prefix made before 32-bit Wine was installed
# no longer starts 64-bit programs, so it is made again then.
loaders=$(cd /usr/lib/wine 2>/dev/null && echo ./*)
if [ ! -f "$work/wineprefix.made" ] || [ "$(cat "$work/wineprefix.made")" != "$loaders" ]; then
  rm -rf "$WINEPREFIX"
  "$wine" wineboot --init
  wineserver -w
  printf '%s' "$loaders" >"$work/wineprefix.made"
fi
# Every process of this prefix ends before the display goes away, even when a check fails.
trap 'wineserver -w' EXIT

build="$work/device"
rm -rf "$build" "$work/window.png" "$work/window-failed.png" "$work/wine.log" "$work/windows.txt"
cp -R "$device" "$build"
# The path as a Windows user types it (Z: is Wine's drive for /).
scatter=$("$wine" winepath.exe -w "$build/scatter.xml")

# Runs the program and checks its exit code: 0 when the operation returned 0, else 1.
expect_exit() {
  expected=$1
  shift
  status=0
  WINEDEBUG=-all,err+all "$wine" "$gui" "$@" --close-when-done 2>>"$work/wine.log" || status=$?
  [ "$status" -eq "$expected" ] || fail "exit code $status, expected $expected: $*"
  printf 'ok: exit code %s: %s\n' "$status" "$*"
}
expect_exit 0 --label "$scatter"
[ -f "$build/scatter_checksum.xml" ] || fail "label wrote no manifest"
expect_exit 0 --verify "$scatter"
printf 'changed' >>"$build/boot.img"
expect_exit 1 --verify "$scatter"

# Without --close-when-done the window stays open with the result. The program sets the
# title only once its queue is empty, after every control shows the result (and Wine has
# copied the window's pixels to the display), so the title is the signal to take the
# screenshot.
WINEDEBUG=-all,err+all "$wine" "$gui" --verify "$scatter" 2>>"$work/wine.log" &
gui_pid=$!
title="Images checker - Verify failed"
until window=$(xwininfo -name "$title" 2>/dev/null | sed -n 's/.*Window id: \(0x[0-9a-f]*\).*/\1/p') \
  && [ -n "$window" ]; do
  kill -0 "$gui_pid" 2>/dev/null || fail "the program ended before its title said: $title"
  sleep 0.1 # polling interval only; ctest's timeout ends a run that never gets there
done
import -window "$window" "$work/window.png" || fail "no screenshot of window $window"
xwininfo -root -tree >"$work/windows.txt" 2>&1 || true
kill "$gui_pid" || fail "the program had ended by itself before it was stopped"
wait "$gui_pid" || true
size=$(identify -format '%wx%h' "$work/window.png") || fail "cannot read the screenshot"
[ "$size" = 560x226 ] || fail "screenshot of $size, expected the 560x226 client area"
# Text and controls give dozens of colours; an unpainted window has one or two.
colours=$(identify -format '%k' "$work/window.png")
[ "$colours" -ge 16 ] || fail "screenshot with $colours colours: the window was not painted"
echo "ok: screenshot $work/window.png"
