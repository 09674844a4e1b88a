#!/bin/sh
# The module must export `main` and nothing else of ours.
set -eu
lib="$1"
symbols=$(nm -D --defined-only "$lib" | awk '{print $NF}' | sort -u)
if [ "$symbols" != "main" ]; then
  echo "exported symbols of $lib:"; echo "$symbols"
  echo "expected exactly: main"
  exit 1
fi
type=$(nm -D --defined-only "$lib" | awk '$NF=="main"{print $2}')
[ "$type" = "T" ] || { echo "main is not a function symbol ($type)"; exit 1; }
echo "exports: main only"
