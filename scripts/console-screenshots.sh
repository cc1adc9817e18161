#!/usr/bin/env bash
# Pictures of the console in each of its five languages, switched without a
# restart, against a server started on loopback: the main window, the audit
# log view, the server options, the directory import wizard and the
# permission editor, each at the size it opens at and at 1280x800, drawn on
# a virtual X display. Usage: scripts/console-screenshots.sh <folder>
# (the pictures go to <folder>/languages). Uses the dev build.
set -euo pipefail
if (($# != 1)); then
  echo "usage: $0 <folder>" >&2
  exit 2
fi
cd "$(dirname "$0")/.."
folder=$(realpath -m "$1")
mkdir -p "$folder"
command -v xvfb-run >/dev/null || { echo "xvfb-run is needed (package xvfb)" >&2; exit 1; }

cmake --build --preset dev --target test_console_widgets
# Large enough for a 1280x800 window with its frame.
xvfb-run -a -s "-screen 0 1600x1000x24" \
  env QT_QPA_PLATFORM=xcb CV_SCREENSHOT_DIR="$folder" \
  LSAN_OPTIONS="suppressions=$PWD/scripts/lsan.supp" \
  build/dev/tests/test_console_widgets --gtest_filter='LiveLanguages.*'
echo "Pictures in $folder/languages"
