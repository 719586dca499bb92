#!/usr/bin/env bash
# `make run`: registers the freshly built control for this user and starts the program on the
# user's display. A first run without settings gets a small sample catalogue of the pictures in
# assets/, so the window, the first-run notice and a changing wallpaper show without a network.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin="$top/build/bin"

if [[ -z "${DISPLAY:-}" && -z "${WAYLAND_DISPLAY:-}" ]]; then
  echo "make run needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set." >&2
  exit 1
fi

"$bin/ondrelle-regsvr" "$bin/Ondrelle.ocx" >/dev/null
# The About window's System Info button starts what this finds (nothing is written when none is).
"$bin/ondrelle-sysinfo-key" >/dev/null

settings="$bin/Ondrelle.ini"
if [[ ! -e "$settings" ]]; then
  n=0
  {
    for picture in "$top"/assets/sample-*.png; do
      [[ -f "$picture" ]] || continue
      n=$((n + 1))
      name=$(basename "$picture" .png | sed "s/^sample-//" | tr '-' ' ')
      name="${name^}"
      printf '[RES%d]\nFNAME=%s\nURL=%s\nUF=5\n' "$n" "$name" "$picture"
    done
  } >"$settings.new"
  mv "$settings.new" "$settings"
  echo "A sample catalogue of $n pictures is in $settings."
fi

exec "$bin/Ondrelle"
