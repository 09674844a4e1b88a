#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds every variant and runs all tests.
# Each stage lives in tools/test.d/ and installs what it needs itself.
#   ./tools/test.sh            every stage (what CI runs)
#   ./tools/test.sh --quick    the 64-bit build and its tests: the edit-test loop
#   ./tools/test.sh STAGE...   the named stages only (e.g. 30-sanitize)
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
ensure_build_packages
ensure_packages ccache
export LEVELSCOPE_ROOT=$PWD

# One compiler cache for every stage, kept in the build folder so a clean
# clone starts from nothing: the release stage's builds are those of earlier
# stages with the same flags, and hit it. Paths are rewritten relative to the
# build folder (base dir), and the folder is left out of the hash, so a tree
# built at another place (the release stage's clone) finds the same entries.
export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
export CCACHE_DIR=${CCACHE_DIR:-$PWD/build/ccache} CCACHE_BASEDIR=$PWD CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}

stages=()
case "${1:-}" in
    --quick) stages=(tools/test.d/10-linux64.sh) ;;
    "") stages=(tools/test.d/*.sh) ;;
    *) for name in "$@"; do stages+=("tools/test.d/${name%.sh}.sh"); done ;;
esac

failed=()
times=()
for stage in "${stages[@]}"; do
    name=$(basename "$stage" .sh)
    echo "=== $name ==="
    start=$SECONDS
    if bash "$stage"; then
        result=ok
    else
        result=FAILED
        failed+=("$name")
    fi
    echo "=== $name: $result ($((SECONDS - start)) s) ==="
    times+=("$(printf '%-14s %5d s  %s' "$name" $((SECONDS - start)) "$result")")
done

echo "=== time per stage"
printf '%s\n' "${times[@]}"
printf '%-14s %5d s\n' total "$SECONDS"
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed stages: ${failed[*]}"
    exit 1
fi
echo "all stages passed"
