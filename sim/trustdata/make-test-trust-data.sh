#!/bin/sh
# make-test-trust-data.sh OUT
# make-test-trust-data.sh --fakepux-engine OUT FAKEPUX
#
# Makes a test trust set into OUT. TEST DATA ONLY: the keys are throwaway and
# their private halves lie beside them.
#   OUT/trust/      the folder compiled into the program: NEWKEL5.pem (SPKI key
#                   and an unused certificate request), KEL5.rsa (PKCS#1 key),
#                   pux740..pux753.sha512, qpkUnsignedComponents.sha512 and the
#                   four signing keys <KEYID>.pub
#   OUT/private/    newkel5.key, kel5.key (the RSA signers of the engine lists)
#                   and gnupg/ (the signing keys' private GnuPG home)
#   OUT/engine/     the test engine files: <version>/ for 740..753 with the
#                   other-build names, debranded/ with the debranded names
#   OUT/components/ test packages: rpms signed by a built-in key, by a stranger,
#                   by an extra key (extra/<KEYID>.pub), unsigned, and the ones
#                   the unsigned-component list names
#   OUT/keyids      "<role> <short id> <full id>" per gpg key
#
# The engine lists are the digests of engine_files below. Version 750 is
# fakepux's own tree as sim/fakepux/make-staging-tree.sh lays it out (its
# build marker is zqpux750_b101.txt), so a staged fakepux passes the built-in
# list. fakepux is built after this runs at configure time: the first run
# gives 750 placeholder files, and the build calls the second form once
# fakepux exists (and again whenever it changes), which replaces engine/750
# and trust/pux750.sha512 only.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
fakepux_version=750
other_files="gatherlogs.sh x64/zqoncfg x64/zqpux_bin_x64 x64/zqpux_service_x64 x64/zqpux_drop_table_x64 x64/libzqoncfg64.so x64/zqpux_migration_x64"
debranded_files="gatherlogs.sh x64/zqoncfg x64/pux_bin_x64 x64/pux_service_x64 x64/pux_drop_table_x64 x64/libzqoncfg64.so x64/pux_migration_x64"

# engine_files DIR VERSION NAMES [FAKEPUX]: the fixed test content of one
# engine build; fakepux's tree for its version once fakepux is given.
engine_files() {
  if [ "$2" = "$fakepux_version" ] && [ -n "${4:-}" ]; then
    rm -rf "$1"
    sh "$here/../fakepux/make-staging-tree.sh" "$4" "$1" standard
    return
  fi
  for f in $3; do
    mkdir -p "$1/$(dirname "$f")"
    printf 'OXU test engine %s: %s\n' "$2" "$f" >"$1/$f"
  done
}

# engine_list VERSION [FAKEPUX]: engine/VERSION and its built-in list.
engine_list() {
  engine_files "$out/engine/$1" "$1" "$other_files" "${2:-}"
  (cd "$out/engine/$1" && sha512sum $other_files) >"$out/trust/pux$1.sha512.new"
  mv "$out/trust/pux$1.sha512.new" "$out/trust/pux$1.sha512"
}

if [ "${1:-}" = --fakepux-engine ]; then
  [ $# -eq 3 ] || { echo "usage: $0 --fakepux-engine OUT FAKEPUX" >&2; exit 2; }
  out=$2
  engine_list "$fakepux_version" "$3"
  exit 0
fi
out=$1
rm -rf "$out"
mkdir -p "$out/trust" "$out/private" "$out/engine" "$out/components/extra"
chmod 700 "$out/private"
ossl() { openssl "$@" 2>/dev/null; }

# RSA signers of the engine lists.
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$out/private/newkel5.key"
ossl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:4096 -out "$out/private/kel5.key"
ossl pkey -in "$out/private/newkel5.key" -pubout -out "$out/trust/NEWKEL5.pem"
ossl req -new -key "$out/private/newkel5.key" -subj "/O=OXU Tests/CN=Test engine signer" >>"$out/trust/NEWKEL5.pem"
ossl rsa -in "$out/private/kel5.key" -RSAPublicKey_out -out "$out/trust/KEL5.rsa"

for v in 740 741 742 750 751 752 753; do
  engine_list "$v"
done
engine_files "$out/engine/debranded" 800 "$debranded_files"

# GnuPG signing keys, in a private home that is gone with the build tree.
export GNUPGHOME="$out/private/gnupg"
mkdir -m 700 "$GNUPGHOME"
trap 'gpgconf --kill gpg-agent >/dev/null 2>&1 || true' EXIT
gpgq() { gpg --batch --quiet --pinentry-mode loopback --passphrase '' "$@" 2>/dev/null; }
newkey() { # role bits -> exported <SHORTID>.pub into $3
  gpgq --quick-gen-key "OXU test $1 <$1@test.invalid>" "rsa$2" sign never
  full=$(gpg --batch --with-colons --list-keys "$1@test.invalid" | awk -F: '$1=="pub"{print $5; exit}')
  short=$(printf '%s' "$full" | tail -c 8)
  gpgq --armor --export "$full" >"$3/$short.pub"
  echo "$1 $short $full" >>"$out/keyids"
}
newkey builtin1 4096 "$out/trust"
newkey builtin2 2048 "$out/trust"
newkey builtin3 2048 "$out/trust"
newkey builtin4 2048 "$out/trust"
newkey extra 2048 "$out/components/extra"
newkey stranger 2048 "$out/components"
rm -f "$out/components/"*.pub  # the stranger stays unknown to everyone

fullid() { awk -v r="$1" '$1==r{print $3}' "$out/keyids"; }

# Test packages.
top="$out/private/rpmbuild"
mkdir -p "$top/recipes" "$top/tmp"
rpmpkg() { # name -> components/<name>.rpm
  cat >"$top/recipes/$1.rpmrecipe" <<RECIPE
Name: $1
Version: 1.0
Release: 1
Summary: OXU test component $1
License: none
BuildArch: noarch
%description
OXU test component $1.
%files
RECIPE
  rpmbuild --quiet --define "_topdir $top" --define "_tmppath $top/tmp" --define "_dbpath $out/private/rpmdb" -bb "$top/recipes/$1.rpmrecipe" >/dev/null 2>&1
  mv "$top/RPMS/noarch/$1-1.0-1.noarch.rpm" "$out/components/$1.rpm"
}
rpmsigned() { # name role
  rpmpkg "$1"
  rpmsign --define "_tmppath $top/tmp" --define "__gpg /usr/bin/gpg" --define "_gpg_path $GNUPGHOME" --define "_gpg_name $(fullid "$2")" \
    --addsign "$out/components/$1.rpm" >/dev/null 2>&1
}
rpmsigned signed-builtin1 builtin1
rpmsigned signed-builtin3 builtin3
rpmsigned signed-extra extra
rpmsigned signed-stranger stranger
rpmpkg unsigned
rpmpkg listed-unsigned
rpmsigned listed-stranger stranger
printf 'OXU test component listed.jbexe\n' >"$out/components/listed.jbexe"
printf 'OXU test component LISTED-UPPER.JBEXE\n' >"$out/components/LISTED-UPPER.JBEXE"
(cd "$out/components" && sha512sum listed.jbexe LISTED-UPPER.JBEXE listed-unsigned.rpm listed-stranger.rpm) \
  >"$out/trust/qpkUnsignedComponents.sha512"
rm -rf "$top" "$out/private/rpmdb"
touch "$out/done"
