#!/usr/bin/env bash
# A window test on a display of its own, as a user has it: a virtual X display with a window
# manager, the program on Qt's X11 platform.
#   on_display.sh TEST_PROGRAM GTEST_FILTER
# Exits 77 (skipped) when Xvfb or openbox is missing.
set -u
command -v Xvfb >/dev/null && command -v openbox >/dev/null || exit 77
program=$1 filter=$2
pids=()
stop() { for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done; }
trap stop EXIT
for d in $(seq 120 160); do [ -e "/tmp/.X$d-lock" ] || break; done
Xvfb ":$d" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
pids+=($!)
export DISPLAY=":$d"
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$d" ] && break; sleep 0.05; done
openbox >/dev/null 2>&1 &
pids+=($!)
sleep 0.5
QT_QPA_PLATFORM=xcb "$program" --gtest_filter="$filter"
