#!/bin/sh
# Runs suites of a test binary with /tmp on a fresh tmpfs, as several
# distributions mount it: a tmpfs lists a folder newest first, so a test or a
# walk that leans on the order of creation shows it here. The tmpfs is
# mounted in a mount namespace of this run alone, so parallel runs and the
# host's /tmp are untouched, and it goes with the namespace. Root only: where
# not root, or where the namespace or the mount is refused, the run is
# skipped with 77 (ctest's SKIP_RETURN_CODE).
# Usage: tmpfs_tmp.sh BINARY GTEST_FILTER [FOLDER_TO_KEEP ...]
set -u
binary=$1
filter=$2
shift 2
skip=77
if [ "$(id -u)" -ne 0 ]; then
    echo "skipped: not root"
    exit $skip
fi
if ! command -v unshare >/dev/null 2>&1 ||
    ! unshare --mount --propagation private sh -c 'mount -t tmpfs -o mode=1777 oxutmp /tmp' >/dev/null 2>&1; then
    echo "skipped: a mount namespace with a tmpfs on /tmp is refused here"
    exit $skip
fi
# Each suite named must still hold tests: a renamed one would pass unseen.
old_ifs=$IFS
IFS=:
for pattern in $filter; do
    if ! "$binary" --gtest_filter="$pattern" --gtest_list_tests | grep -q '^  '; then
        echo "no test matches $pattern in $binary"
        exit 1
    fi
done
IFS=$old_ifs
# The fresh tmpfs is made at a folder outside /tmp first, the folders to
# keep that lie below /tmp (a checkout built there) are bound into it at the
# same names, and only then is it moved onto /tmp: the binary, the stand-ins
# and the sources stay where the build put them. The sandboxes go below
# QDir::tempPath(): TMPDIR names the fresh /tmp.
exec unshare --mount --propagation private sh -c '
    set -e
    binary=$1
    filter=$2
    shift 2
    hold=
    for folder in /mnt /media /srv /opt /run /var; do
        if [ -d "$folder" ]; then
            hold=$folder
            break
        fi
    done
    [ -n "$hold" ]
    mount -t tmpfs -o mode=1777 oxutmp "$hold"
    for keep in "$@"; do
        case "$keep" in
        /tmp/*)
            mkdir -p "$hold/${keep#/tmp/}"
            mount --bind "$keep" "$hold/${keep#/tmp/}"
            ;;
        esac
    done
    mount --move "$hold" /tmp
    TMPDIR=/tmp exec "$binary" --gtest_filter="$filter"
' sh "$binary" "$filter" "$@"
