#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds every variant and runs all tests.
# Each stage lives in tools/test.d/ and installs what it needs itself.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
ensure_build_packages
export LEVELSCOPE_ROOT=$PWD
failed=()
for stage in tools/test.d/*.sh; do
    name=$(basename "$stage" .sh)
    echo "=== $name ==="
    start=$SECONDS
    if bash "$stage"; then
        echo "=== $name: ok ($((SECONDS - start)) s) ==="
    else
        echo "=== $name: FAILED ($((SECONDS - start)) s) ==="
        failed+=("$name")
    fi
done
if [ ${#failed[@]} -gt 0 ]; then
    echo "failed stages: ${failed[*]}"
    exit 1
fi
echo "all stages passed"
