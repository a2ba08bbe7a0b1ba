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
# The engine's debug logs lie in "pux" inside the program's work folder.
work=/var/tmp/oxu
[ -n "$debuglogdir" ] && work=$(dirname -- "$debuglogdir")

set --
if [ -n "$debuglogdir" ] && [ -d "$debuglogdir" ] && [ ! -L "$debuglogdir" ]; then
  set -- "$debuglogdir"
fi
if [ -n "$oxulogs" ]; then
  for f in "$work"/*.log; do
    [ -f "$f" ] && [ ! -L "$f" ] && set -- "$@" "$f"
  done
fi
name=PUX_OXU_Logs_$(date +%Y%m%d%H%M%S)_$$.tar.gz
umask 077
if [ $# -gt 0 ]; then
  tar -czf "./$name" --absolute-names --ignore-failed-read -- "$@" 2>/dev/null || exit 1
else
  tar -czf "./$name" -T /dev/null || exit 1
fi
echo "$name"
