#!/usr/bin/env bash
# Installs what Kurvana needs, builds it (build/normal) and runs the live demo until Ctrl-C:
# Kurvana plots a sine and a noisy ramp from two signal sources, 20 frames a second.
# With a display, in a gnuplot X11 window; without one (DISPLAY unset), into a PNG file that
# is rewritten at every frame. KURVANA_WEB_ADDRESS=127.0.0.1:8080 serves the live plot to a
# browser as well (without a display, instead of the PNG file). Ctrl-C ends it and leaves no
# data file and no gnuplot behind.
set -euo pipefail
top="$(cd "$(dirname "$0")/.." && pwd)"
"$top/scripts/install-deps.sh"
"$top/scripts/build.sh" normal

cd "$top"  # without a display the picture goes into build/ of the working directory
rtcd=build/normal/bin/rtcd
if [ ! -x "$rtcd" ]; then
  echo "demo.sh: $top/$rtcd was not built" >&2
  exit 1
fi

if [ -n "${DISPLAY:-}" ]; then
  echo "Kurvana live demo: a gnuplot window opens on display $DISPLAY. Press Ctrl-C to stop."
else
  png="${KURVANA_PNG:-$top/build/kurvana-plot.png}"
  echo "Kurvana live demo: no display (DISPLAY is not set), so the live plot is rewritten"
  echo "into $png at every frame; open it with an image viewer that reloads."
  echo "gnuplot's \"unable to open display\" lines below are expected. Press Ctrl-C to stop."
fi
web=()
if [ -n "${KURVANA_WEB_ADDRESS:-}" ]; then
  echo "The live view: http://$KURVANA_WEB_ADDRESS/Kurvana0 in a browser."
  web=(-o "web.address:$KURVANA_WEB_ADDRESS")
fi
exec "$rtcd" -f examples/demo/rtc.conf "${web[@]}"
