#!/bin/sh
# The program's own log-gathering script, installed beside the executable. The
# offline log copy runs it (never the staged engine's copy, which no digest
# covers): it packs the engine's debug logs (--debuglogdir DIR) and, with
# -oxulogs, the program's log files into PUX_OXU_Logs_<time>.tar.gz in the
# working folder and prints the archive's name.
set -u
debuglogdir=
oxulogs=
while [ $# -gt 0 ]; do
  case "$1" in
    --debuglogdir) debuglogdir=${2:-}; [ $# -ge 2 ] && shift; shift ;;
    -oxulogs) oxulogs=1; shift ;;
    *) shift ;;
  esac
done
# The program's work folder: its host settings' paths/workFolderRoot and
# paths/workFolderName (/var/tmp and oxu when unset).
setting() {
  awk -F= -v key="$1" '
    /^\[/ { inpaths = ($0 == "[paths]") }
    inpaths && $1 == key { sub(/^[^=]*=/, ""); gsub(/^"|"$/, ""); print; exit }
  ' "${OXU_HOST_SETTINGS:-/etc/config/oxu/host.ini}" 2>/dev/null
}
root=$(setting workFolderRoot)
name=$(setting workFolderName)
work=${root:-/var/tmp}/${name:-oxu}

# Members by their plain names ("./name"), each group from its own folder.
set --
if [ -n "$debuglogdir" ] && [ -d "$debuglogdir" ] && [ ! -L "$debuglogdir" ]; then
  set -- -C "$(dirname -- "$debuglogdir")" "./$(basename -- "$debuglogdir")"
fi
if [ -n "$oxulogs" ]; then
  set -- "$@" -C "$work"
  for f in "$work"/*.log; do
    [ -f "$f" ] && [ ! -L "$f" ] && set -- "$@" "./${f##*/}"
  done
fi
archive=PUX_OXU_Logs_$(date +%Y%m%d%H%M%S)_$$.tar.gz
umask 077
# The archive is made outside the folders it packs, then moved here.
tmp=$(mktemp) || exit 1
if ! tar -czf "$tmp" --ignore-failed-read -T /dev/null "$@" 2>/dev/null; then
  rm -f "$tmp"
  exit 1
fi
mv -f "$tmp" "./$archive" || { rm -f "$tmp"; exit 1; }
echo "$archive"
