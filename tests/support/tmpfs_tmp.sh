#!/bin/sh
# Runs suites of a test binary with /tmp on a fresh tmpfs, as several
# distributions mount it: a tmpfs lists a folder newest first, so a test or a
# walk that leans on the order of creation shows it here. The tmpfs is
# mounted in a mount namespace of this run alone, so parallel runs and the
# host's /tmp are untouched, and it goes with the namespace. Root only: where
# not root, or where the namespace or the mount is refused, the run is
# skipped with 77 (ctest's SKIP_RETURN_CODE).
# Usage: tmpfs_tmp.sh BINARY GTEST_FILTER
set -u
binary=$1
filter=$2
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
# The sandboxes go below QDir::tempPath(): TMPDIR names the fresh /tmp.
exec unshare --mount --propagation private sh -c \
    'mount -t tmpfs -o mode=1777 oxutmp /tmp && TMPDIR=/tmp exec "$@"' sh "$binary" --gtest_filter="$filter"
