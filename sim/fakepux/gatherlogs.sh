#!/bin/sh
# fakepux's log-gathering script: leaves an archive in its working folder and
# prints its name. "gatherlogs.name" beside it picks the name printed (default
# PUX_OXU_Logs_<stamp>.tar.gz); "gatherlogs.out" replaces the whole output;
# every call appends its arguments to gatherlogs.log.
here=$(pwd)
echo "$*" >> "$here/gatherlogs.log"
if [ -f "$here/gatherlogs.out" ]; then
  cat "$here/gatherlogs.out"
  exit "$(cat "$here/gatherlogs.status" 2>/dev/null || echo 0)"
fi
name=$(cat "$here/gatherlogs.name" 2>/dev/null)
[ -n "$name" ] || name="PUX_OXU_Logs_$(date +%s)_$$.tar.gz"
echo "engine logs" > "$here/$name"
echo "Collecting logs"
echo "Logs archived to $here/$name"
exit "$(cat "$here/gatherlogs.status" 2>/dev/null || echo 0)"
