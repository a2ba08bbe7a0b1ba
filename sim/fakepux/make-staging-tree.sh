#!/bin/sh
# Lays out a staging tree with fakepux as the update engine.
#
#   make-staging-tree.sh FAKEPUX STAGING standard|debranded [BUNDLE_ROOT]
#
# FAKEPUX is the built fakepux program. The tree (every file a plain copy, so
# digest lists can be computed over it):
#
#   STAGING/gatherlogs.sh                 log-gathering script (fakepux's)
#   STAGING/zqpux750_b101.txt             build marker, standard build
#   STAGING/pux810_b901.txt               build marker, debranded build (number above 799)
#   STAGING/x64/zqpux_bin_x64             engine program (standard)  | x64/pux_bin_x64
#   STAGING/x64/zqpux_service_x64         engine service (standard)  | x64/pux_service_x64
#   STAGING/x64/zqoncfg                   configuration tool (placeholder text)
#   STAGING/x64/libzqoncfg64.so           its library (placeholder text)
#   STAGING/x64/zqpux_drop_table_x64      database tools (placeholder text) | x64/pux_drop_table_x64
#   STAGING/x64/zqpux_migration_x64                                         | x64/pux_migration_x64
#   STAGING/x64/rest/kelrest              debranded only: REST tool (placeholder text)
#   STAGING/x64/rest/kelrest_chif.so      debranded only (placeholder text)
#   STAGING/x64/rest/redfish.conf         debranded only (placeholder text)
#   STAGING/x64/chifdriver/chif.ko        debranded only: channel driver (placeholder text)
#   STAGING/x64/fakepux.scenario          the scenario (empty: "-v" prints nothing, exit 0)
#
# With BUNDLE_ROOT, the bundle description BUNDLE_ROOT/bp001.xml is written too
# (version 2026.12.0, revision 1).
set -eu
[ $# -ge 3 ] || { echo "usage: $0 FAKEPUX STAGING standard|debranded [BUNDLE_ROOT]" >&2; exit 2; }
fakepux=$1 staging=$2 build=$3 bundle=${4:-}
case "$build" in
  standard) prefix=zqpux marker=zqpux750_b101.txt ;;
  debranded) prefix=pux marker=pux810_b901.txt ;;
  *) echo "$0: build is standard or debranded" >&2; exit 2 ;;
esac
bin=${prefix}_bin_x64 service=${prefix}_service_x64
here=$(cd "$(dirname "$0")" && pwd)
mkdir -p "$staging/x64"
cp "$here/gatherlogs.sh" "$staging/gatherlogs.sh"
chmod 755 "$staging/gatherlogs.sh"
echo "build marker" > "$staging/$marker"
cp "$fakepux" "$staging/x64/$bin"
cp "$fakepux" "$staging/x64/$service"
chmod 755 "$staging/x64/$bin" "$staging/x64/$service"
echo "configuration tool" > "$staging/x64/zqoncfg"
echo "configuration library" > "$staging/x64/libzqoncfg64.so"
echo "drop table tool" > "$staging/x64/${prefix}_drop_table_x64"
echo "migration tool" > "$staging/x64/${prefix}_migration_x64"
if [ "$build" = debranded ]; then
  mkdir -p "$staging/x64/rest"
  echo "rest tool" > "$staging/x64/rest/kelrest"
  echo "rest channel library" > "$staging/x64/rest/kelrest_chif.so"
  echo "redfish configuration" > "$staging/x64/rest/redfish.conf"
  mkdir -p "$staging/x64/chifdriver"
  echo "channel driver" > "$staging/x64/chifdriver/chif.ko"
fi
: > "$staging/x64/fakepux.scenario"
if [ -n "$bundle" ]; then
  mkdir -p "$bundle"
  cat > "$bundle/bp001.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<bundle>
  <name>Test bundle</name>
  <version value="2026.12.0" revision="1"/>
</bundle>
XML
fi
