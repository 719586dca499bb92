#!/usr/bin/env bash
# dist/install.sh install <build-dir> | uninstall      (`make install`, `make uninstall`)
#
# Installs Ondrelle for the current user under $PREFIX (default ~/.local), with its autostart entry
# in $XDG_CONFIG_HOME/autostart unless AUTOSTART=0, then registers the installed control for this
# user and writes the system-information key, as `make run` does. Everything written is listed in
# <prefix>/lib/ondrelle/install-manifest.txt: a line "f <path>" per file or link, "d <path>" per
# directory the installation created. `uninstall` unregisters the control and removes exactly
# those, directories only when empty: the user's settings (Ondrelle.ini) and wallpaper stay.
set -euo pipefail

prefix=${PREFIX:-$HOME/.local}
[[ $prefix == /* ]] || prefix=$PWD/$prefix
prefix=$(realpath -m -- "$prefix")
appdir=$prefix/lib/ondrelle
manifest=$appdir/install-manifest.txt

remove_listed() { # <manifest> [keep-list]: removes listed files, then listed directories if empty
  local kind path list
  list=$(cat -- "$1") # the manifest lists itself
  while read -r kind path; do
    [[ $kind == f ]] || continue
    if [[ -n ${2:-} ]] && grep -qxF -- "f $path" "$2"; then continue; fi
    rm -f -- "$path"
  done <<<"$list"
  sort -r -k2 <<<"$list" | while read -r kind path; do
    [[ $kind == d ]] && rmdir -- "$path" 2>/dev/null || true
  done
}

case ${1:-} in
install)
  build=${2:?build directory}
  config=${XDG_CONFIG_HOME:-}
  [[ $config == /* ]] || config=$HOME/.config
  autostart=""
  [[ ${AUTOSTART:-1} == 0 ]] || autostart=$config/autostart

  stage=$(mktemp -d)
  trap 'rm -rf -- "$stage"' EXIT
  DESTDIR=$stage ONDRELLE_AUTOSTART_DIR=$autostart \
    cmake --install "$build" --prefix "$prefix" >"$stage.log" || { cat "$stage.log" >&2; exit 1; }
  rm -f -- "$stage.log"

  # The new manifest: every staged file, the manifest itself, and each directory that does not
  # exist yet (or that an earlier installation created).
  new=$(mktemp)
  {
    (cd "$stage" && find . \( -type f -o -type l \) -printf '%P\n') | sed 's|^|f /|'
    echo "f $manifest"
    (cd "$stage" && find . -mindepth 1 -type d -printf '%P\n') | while read -r dir; do
      if [[ ! -d /$dir ]] || { [[ -f $manifest ]] && grep -qxF -- "d /$dir" "$manifest"; }; then
        echo "d /$dir"
      fi
    done
  } | sort -u >"$new"

  # An earlier installation's files that this one no longer has go first.
  [[ -f $manifest ]] && remove_listed "$manifest" "$new"

  (cd "$stage" && find . \( -type f -o -type l \) -printf '%P\n') | while read -r file; do
    mkdir -p -- "$(dirname -- "/$file")"
    cp -a --remove-destination -- "$stage/$file" "/$file"
  done
  mkdir -p -- "$appdir"
  mv -- "$new" "$manifest"
  chmod 644 -- "$manifest"

  "$appdir/ondrelle-regsvr" "$appdir/Ondrelle.ocx" >/dev/null
  "$appdir/ondrelle-sysinfo-key" >/dev/null
  echo "Ondrelle is installed in $appdir (start it from the menu or with $prefix/bin/ondrelle)."
  if [[ -n $autostart ]]; then
    echo "It starts with your session: $autostart/ondrelle.desktop."
  fi
  ;;
uninstall)
  if [[ ! -f $manifest ]]; then
    echo "Ondrelle is not installed under $prefix (no $manifest)." >&2
    exit 1
  fi
  [[ -x $appdir/ondrelle-regsvr ]] &&
    { "$appdir/ondrelle-regsvr" /u "$appdir/Ondrelle.ocx" >/dev/null || true; }
  remove_listed "$manifest"
  echo "Ondrelle is removed from $prefix; your settings and wallpaper were left in place."
  ;;
*)
  echo "Usage: $0 install <build-dir> | uninstall" >&2
  exit 1
  ;;
esac
