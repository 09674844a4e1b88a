#!/usr/bin/env bash
# Builds every platform's release, the module and the host without the tests,
# and writes what a user downloads into dist/: the Windows zips (x86 and x64),
# the Linux tarball and Debian package (x86-64), made by CPack from each
# build's install rules (cmake/packaging.cmake), and SHA256SUMS over them.
# The builds are those of the tested presets, with the same flags, so the
# shipped binaries compute the same bits the golden hashes pin.
set -euo pipefail
cd "$(dirname "$0")/.."
. tools/lib/packages.sh
ensure_build_packages
# dpkg-shlibdeps (dpkg-dev) and file are what CPack's Debian generator uses
# to find the libraries the binaries link.
# help2man writes the manual page from the host's help.
ensure_packages g++-mingw-w64-i686 g++-mingw-w64-x86-64 dpkg-dev file help2man

rm -rf dist
mkdir -p dist
for preset in default windows32 windows64; do
    # Beside the tested presets' own build folders, at the same depth, so a
    # compiler cache shared with them (tools/test.sh) finds the same objects.
    dir=build/release-$preset
    echo "=== release build: $preset"
    cmake --preset "$preset" -B "$dir" -DLEVELSCOPE_TESTS=OFF >/dev/null
    cmake --build "$dir"
    rm -rf "$dir/packages"
    cpack --config "$dir/CPackConfig.cmake" -B "$dir/packages" >/dev/null
    find "$dir/packages" -maxdepth 1 -type f \( -name '*.zip' -o -name '*.tar.gz' -o -name '*.deb' \) \
        -exec cp {} dist/ \;
done
(cd dist && sha256sum -- *.zip *.tar.gz *.deb >SHA256SUMS)
echo "=== dist/"
ls -l dist
