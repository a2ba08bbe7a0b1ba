#!/bin/sh
# Makes a bundle fixture: the folder tree of a bundle image and its ISO 9660
# image. Test tooling only; nothing it makes is checked in.
#
#   make-bundle.sh FAKEPUX TRUST DESCRIPTION OUT
#
# FAKEPUX is the built fakepux, TRUST the test trust set (the build's
# testtrust folder), DESCRIPTION a file of key=value lines ("#" comments; an
# empty DESCRIPTION or "-" takes every default):
#
#   layout=packages|zq          bundle folder packages/ or zq/swpackages/ (packages)
#   build=standard|debranded    engine build (standard)
#   engine_proof=builtin|version|aggregate|none
#                               how the engine files are vouched for: the
#                               program's built-in list of the build marker's
#                               version (standard only), a signed per-version
#                               digest, a signed aggregate list (debranded), or
#                               nothing (builtin for standard, aggregate for
#                               debranded)
#   tamper=PATH                 a file of the bundle folder changed by one byte
#                               after everything was signed
#   bundle_xml=yes|no           the bundle description bp001.xml (yes)
#   catalogue=yes|no            db/BaselineDB.pdb (yes)
#   own_package=NAME            the program's own package under that name, e.g.
#                               oxu-2.5.1-12.linux.x86_64.rpm (none)
#   iso=yes|no                  make OUT/bundle.iso (yes)
#   scenario=LINE               a line added to x64/fakepux.scenario (repeatable)
#   dryrun=applicable|none      the dry run reports the applicable components,
#                               or nothing to install (applicable)
#   signature_failure=NAME      the dry run reports the component NAME as failing
#                               its signature check (none)
#
# OUT/tree is the image root, OUT/bundle.iso its image, OUT/manifest says what
# the bundle holds (key=value, lists separated by blanks):
#
#   folder        bundle folder inside the image (packages or zq/swpackages)
#   applicable    components the engine's dry run reports (x64/dryrun.xml)
#   inapplicable  components the dry run leaves out
#   jbexe         the self-extracting component
#   selected      what the catalogue's selection query gives
#   missing       catalogue names absent from the folder
#   uncatalogued  folder components absent from the catalogue
#   own           the program's own package, if any
#
# The bundle folder holds fakepux's engine (sim/fakepux/make-staging-tree.sh)
# at its root and in x64/, assets/PUXRegistryEN.json, assets/signature/ with
# the signed engine lists, masterdependency.xml and platformdependency.xml,
# the components with their .compsig files (sim/compsign/compsign) and _conf
# folders, and db/BaselineDB.pdb with the CComponent and CSWKey tables. The
# catalogue rows:
#   signed-builtin1.rpm   key path with ":sd:"       selected, in the folder
#   signed-builtin3.rpm   a firmware path, no tag     not selected, in the folder
#   absent-9.9.rpm        key path with ":sd:"       selected, not in the folder
#   (own package)         key path with ":sd:"       selected, in the folder
# listed.jbexe lies in the folder without a catalogue row. The rpms are the
# trust set's packages: signed-builtin1.rpm and signed-builtin3.rpm are signed
# by built-in keys, and the own package is a copy of signed-builtin1.rpm.
set -eu
[ $# -eq 4 ] || { echo "usage: $0 FAKEPUX TRUST DESCRIPTION OUT" >&2; exit 2; }
fakepux=$1 trust=$2 description=$3 out=$4
here=$(cd "$(dirname "$0")" && pwd)
sim=$(cd "$here/.." && pwd)
die() { echo "make-bundle: $*" >&2; exit 1; }
for tool in sqlite3 xorriso openssl sha512sum; do
  command -v "$tool" >/dev/null 2>&1 || die "$tool is not installed"
done
[ -x "$fakepux" ] || die "$fakepux is not a program"
[ -d "$trust/private" ] && [ -d "$trust/components" ] || die "$trust is not a test trust set"

layout=packages build=standard proof= tamper= bundle_xml=yes catalogue=yes own= iso=yes scenario=
dryrun=applicable sigfail=
if [ -n "$description" ] && [ "$description" != - ]; then
  [ -f "$description" ] || die "no description $description"
  while IFS= read -r line || [ -n "$line" ]; do
    case $line in '' | '#'*) continue ;; esac
    key=${line%%=*} value=${line#*=}
    [ "$key" != "$line" ] || die "not a key=value line: $line"
    case $key in
      layout) layout=$value ;;
      build) build=$value ;;
      engine_proof) proof=$value ;;
      tamper) tamper=$value ;;
      bundle_xml) bundle_xml=$value ;;
      catalogue) catalogue=$value ;;
      own_package) own=$value ;;
      iso) iso=$value ;;
      scenario) scenario="$scenario$value
" ;;
      dryrun) dryrun=$value ;;
      signature_failure) sigfail=$value ;;
      *) die "unknown key $key" ;;
    esac
  done <"$description"
fi
case $layout in packages) folder=packages ;; zq) folder=zq/swpackages ;; *) die "layout is packages or zq" ;; esac
case $build in standard) prefix=zqpux ;; debranded) prefix=pux ;; *) die "build is standard or debranded" ;; esac
[ -n "$proof" ] || { [ "$build" = standard ] && proof=builtin || proof=aggregate; }
case $proof in builtin | version | aggregate | none) ;; *) die "engine_proof is builtin, version, aggregate or none" ;; esac
case $own in *[!A-Za-z0-9._+-]* | .*) die "own_package is a plain file name" ;; esac
case $sigfail in *[!A-Za-z0-9._+-]* | .*) die "signature_failure is a plain file name" ;; esac
case $dryrun in applicable | none) ;; *) die "dryrun is applicable or none" ;; esac

rm -rf "$out"
mkdir -p "$out/tree"
bundle=$out/tree/$folder

# Engine: fakepux's tree, the same one the built-in test list was made from.
sh "$sim/fakepux/make-staging-tree.sh" "$fakepux" "$bundle" "$build"
rm -f "$bundle/x64/fakepux.scenario"
engine_files="gatherlogs.sh x64/zqoncfg x64/${prefix}_bin_x64 x64/${prefix}_service_x64 x64/${prefix}_drop_table_x64 x64/libzqoncfg64.so x64/${prefix}_migration_x64"
mkdir -p "$bundle/assets/signature"
printf '{"Messages": {"OXUTest.1": {"Message": "Bundle fixture message"}}}\n' >"$bundle/assets/PUXRegistryEN.json"
printf '<?xml version="1.0"?>\n<dependencies scope="master"/>\n' >"$bundle/masterdependency.xml"
printf '<?xml version="1.0"?>\n<dependencies scope="platform"/>\n' >"$bundle/platformdependency.xml"
case $proof in
  version)
    # The digest of the digest listing, as the engine's makers make it.
    key=$([ "$build" = standard ] && echo kel5 || echo newkel5)
    (cd "$bundle" && sha512sum $engine_files | sha512sum) >"$bundle/assets/signature/pux_linux64.hash"
    sh "$sim/compsign/compsign" "$trust/private/$key.key" "$bundle/assets/signature/pux_linux64.hash" \
      "$bundle/assets/signature/pux_linux64.compsig"
    ;;
  aggregate)
    [ "$build" = debranded ] || die "an aggregate list covers the debranded build only"
    (cd "$bundle" && sha512sum $engine_files) >"$bundle/assets/signature/pux_aggr_linux64.hash"
    sh "$sim/compsign/compsign" "$trust/private/newkel5.key" "$bundle/assets/signature/pux_aggr_linux64.hash" \
      "$bundle/assets/signature/pux_aggr_linux64.compsig"
    ;;
  builtin) [ "$build" = standard ] || die "the built-in lists cover the standard build only" ;;
esac

# Components.
component() { # NAME SOURCE: the package, its signature file and its _conf folder
  cp "$trust/components/$2" "$bundle/$1"
  base=${1%.rpm}
  sh "$sim/compsign/compsign" "$trust/private/newkel5.key" "$bundle/$1" "$bundle/$base.compsig"
  mkdir -p "$bundle/${base}_conf"
  printf '{"component": "%s"}\n' "$1" >"$bundle/${base}_conf/config.json"
}
component signed-builtin1.rpm signed-builtin1.rpm
component signed-builtin3.rpm signed-builtin3.rpm
cp "$trust/components/listed.jbexe" "$bundle/listed.jbexe"
applicable="signed-builtin1.rpm listed.jbexe"
if [ -n "$own" ]; then
  component "$own" signed-builtin1.rpm
  applicable="$applicable $own"
fi

if [ "$bundle_xml" = yes ]; then
  cat >"$bundle/bp001.xml" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<bundle>
  <name>OXU test bundle</name>
  <version value="2026.12.0" revision="1"/>
</bundle>
XML
fi

# Catalogue, in the record-table layout: one table per class, columns named
# by member, "_h_" and the member's type tag, and the class's link table.
selected="signed-builtin1.rpm absent-9.9.rpm"
if [ "$catalogue" = yes ]; then
  mkdir -p "$bundle/db"
  {
    for class in CComponent CSWKey; do
      printf 'CREATE TABLE %s_polymorphic ( h_id INTEGER PRIMARY KEY AUTOINCREMENT,parent_id INTEGER NOT NULL,child_id INTEGER NOT NULL,child_type TEXT NOT NULL,child_name TEXT NOT NULL);\n' "$class"
    done
    echo 'CREATE TABLE CComponent (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,attachable_id_h_LONGLONG INTEGER,attachable_type_h_STRING TEXT,created_at_h_STRING TEXT,update_at_h_STRING TEXT,component_file_name_h_STRING TEXT,name_h_STRING TEXT,version_h_STRING TEXT);'
    echo 'CREATE TABLE CSWKey (h_id_h_LONGLONG INTEGER PRIMARY KEY AUTOINCREMENT,attachable_id_h_LONGLONG INTEGER,attachable_type_h_STRING TEXT,created_at_h_STRING TEXT,update_at_h_STRING TEXT,sw_key_expected_path_h_STRING TEXT);'
    echo "INSERT INTO CComponent VALUES (1,0,'','','','signed-builtin1.rpm','Applicable test component','1.0-1');"
    echo "INSERT INTO CComponent VALUES (2,0,'','','','signed-builtin3.rpm','Inapplicable test component','1.0-1');"
    echo "INSERT INTO CComponent VALUES (3,0,'','','','absent-9.9.rpm','Component not in the bundle','9.9');"
    echo "INSERT INTO CSWKey VALUES (1,1,'CComponent','','','software:linux:sd:oxutest');"
    echo "INSERT INTO CSWKey VALUES (2,2,'CComponent','','','firmware:system:rom');"
    echo "INSERT INTO CSWKey VALUES (3,3,'CComponent','','','software:linux:sd:absent');"
    if [ -n "$own" ]; then
      echo "INSERT INTO CComponent VALUES (4,0,'','','','$own','OXU','');"
      echo "INSERT INTO CSWKey VALUES (4,4,'CComponent','','','software:linux:sd:oxu');"
    fi
  } | sqlite3 "$bundle/db/BaselineDB.pdb"
  [ -z "$own" ] || selected="$selected $own"
fi

# The engine's dry run reports the applicable components; a component whose
# signature failed is a failed dependency with the engine's reason text.
reported=
[ "$dryrun" = none ] || reported=$applicable
{
  printf '<report><updatetobeappliedreport><system><has_failed_dependencies>%s</has_failed_dependencies>' \
    "$([ -n "$sigfail" ] && echo true || echo false)"
  printf '<has_omitted_components>false</has_omitted_components><needs_install>'
  for c in $reported; do
    printf '<component><filename>%s</filename><name>%s</name><version>1.0</version></component>' "$c" "${c%%.*}"
  done
  printf '</needs_install></system></updatetobeappliedreport>'
  if [ -n "$sigfail" ]; then
    printf '<faileddependencyreport><system><component><filename>%s</filename><name>%s</name>' "$sigfail" "${sigfail%%.*}"
    printf '<version>1.0</version><failed_dependencies_list><failed_dependency>%s</failed_dependency>' \
      "Signature validation failed on this component.Please download it from the maker's web site again"
    printf '</failed_dependencies_list></component></system></faileddependencyreport>'
  fi
  printf '</report>\n'
} >"$bundle/x64/dryrun.xml"
printf 'version=Puxware 7.5.0\ncombined=dryrun.xml\n%s' "$scenario" >"$bundle/x64/fakepux.scenario"

if [ -n "$tamper" ]; then
  case $tamper in /* | *..*) die "tamper names a file of the bundle folder" ;; esac
  [ -f "$bundle/$tamper" ] || die "no file $tamper to tamper with"
  printf 'X' | dd of="$bundle/$tamper" bs=1 seek=0 count=1 conv=notrunc 2>/dev/null
fi

{
  echo "folder=$folder"
  echo "applicable=$reported"
  echo "inapplicable=signed-builtin3.rpm"
  echo "jbexe=listed.jbexe"
  echo "selected=$([ "$catalogue" = yes ] && echo "$selected")"
  echo "missing=$([ "$catalogue" = yes ] && echo absent-9.9.rpm)"
  echo "uncatalogued=$([ "$catalogue" = yes ] && echo listed.jbexe)"
  echo "own=$own"
} >"$out/manifest"

if [ "$iso" = yes ]; then
  # Rock Ridge keeps names, case and the programs' modes as the tree has them.
  xorriso -abort_on FAILURE -outdev "$out/bundle.iso" -volid OXU_BUNDLE -joliet on -rockridge on \
    -map "$out/tree" / -commit >"$out/xorriso.log" 2>&1 || die "xorriso failed, see $out/xorriso.log"
fi
