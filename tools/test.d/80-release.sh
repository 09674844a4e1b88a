# The release packages, made by ./tools/release.sh from a clean clone of the
# repository, and each one checked as a user would check it: the sums, the
# files in each package, the host run from the unpacked folder on its
# built-in signal, the unpacked DLLs validated under Wine, and the Debian
# package installed with apt-get and run from /usr/bin, then removed again.
set -euo pipefail
. tools/lib/packages.sh
. tools/lib/stage.sh
. tools/lib/wine.sh

fail() {
    echo "release: $*"
    exit 1
}
if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=""; fi

step "packages"
ensure_wine_packages
ensure_packages git unzip binutils-mingw-w64-i686 binutils-mingw-w64-x86-64 lintian man-db

work=$(mktemp -d)
deb_installed=""
cleanup() {
    [ -z "$deb_installed" ] || $SUDO apt-get purge -y -qq levelscope >/dev/null || true
    stop_wine
    rm -rf "$work"
}
trap cleanup EXIT

step "clone and ./tools/release.sh"
# The clone lies inside the build folder, where the compiler cache of the
# earlier stages knows its paths: the release builds are theirs, with tests off.
clone=$LEVELSCOPE_ROOT/build/release-clone
rm -rf "$clone"
git clone -q "$LEVELSCOPE_ROOT" "$clone"
(cd "$clone" && ./tools/release.sh)
dist=$clone/dist

step "names and sums"
tarball=$(cd "$dist" && ls levelscope-*-linux-x86_64.tar.gz)
version=${tarball#levelscope-}
version=${version%-linux-x86_64.tar.gz}
expected="SHA256SUMS
levelscope-$version-linux-x86_64.tar.gz
levelscope-$version-windows-x64.zip
levelscope-$version-windows-x86.zip
levelscope_${version}_amd64.deb"
[ "$(cd "$dist" && ls | LC_ALL=C sort)" = "$(echo "$expected" | LC_ALL=C sort)" ] ||
    fail "dist/ holds $(cd "$dist" && ls | tr '\n' ' '), expected $(echo $expected)"
# As docs/INSTALL.md tells a user to check a download.
(cd "$dist" && sha256sum --check --ignore-missing SHA256SUMS)
[ "$(wc -l <"$dist/SHA256SUMS")" = 4 ] || fail "SHA256SUMS does not cover the four packages"

# The files of a package, one per line, without the top folder.
listing() {
    sed -e 's|^\./||' -e 's|^[^/]*/||' | grep -v '/$' | grep -v '^$' | LC_ALL=C sort
}
# The summary of the README's main command: a line per ballistics.
check_summary() {
    for name in VU PPM Peak Headroom; do
        grep -q "^$name " "$1" || fail "$2: no summary line for $name"
    done
}

step "linux tarball"
tar -xzf "$dist/$tarball" -C "$work"
root=$work/levelscope-$version-linux-x86_64
[ "$(tar -tzf "$dist/$tarball" | listing)" = "bin/levelscope-host
lib/levelscope/liblevelscope.so
share/bash-completion/completions/levelscope-host
share/doc/levelscope/README.md
share/doc/levelscope/changelog.gz
share/doc/levelscope/copyright
share/man/man1/levelscope-host.1.gz" ] || fail "unexpected files in $tarball: $(tar -tzf "$dist/$tarball")"
[ "$("$root/bin/levelscope-host" --version)" = "levelscope-host $version" ] || fail "tarball host's --version"
(cd "$work" && "$root/bin/levelscope-host" run --ballistics all --at 3.0:ballistics=PPM@VU \
    --csv "$work/linux.csv" --wav "$work/meters.wav" >"$work/linux-summary.txt")
# A user's own file: the four meter traces as a 4-channel float WAV
# (WAVE_FORMAT_EXTENSIBLE), metered again, here and by the Windows hosts.
"$root/bin/levelscope-host" run "$work/meters.wav" --ballistics Peak --csv "$work/linux-file.csv" >/dev/null
check_summary "$work/linux-summary.txt" "tarball host"
"$root/bin/levelscope-host" validate >"$work/linux-validate.txt" || { cat "$work/linux-validate.txt"; fail "tarball validate"; }
head -1 "$work/linux-validate.txt" | grep -qF "validating $root/lib/levelscope/liblevelscope.so (64-bit host)" ||
    fail "the tarball's host did not find the module beside it: $(head -1 "$work/linux-validate.txt")"
tail -1 "$work/linux-validate.txt"

step "windows zips under Wine"
start_wine
for arch in x86 x64; do
    zip=levelscope-$version-windows-$arch.zip
    [ "$(unzip -Z1 "$dist/$zip" | listing)" = "INSTALL.md
levelscope-host.exe
levelscope.dll" ] || fail "unexpected files in $zip: $(unzip -Z1 "$dist/$zip" | tr '\n' ' ')"
    unzip -q "$dist/$zip" -d "$work"
    folder=$work/levelscope-$version-windows-$arch
    if [ "$arch" = x86 ]; then triple=i686-w64-mingw32; bits=32; else triple=x86_64-w64-mingw32; bits=64; fi
    "$clone/tests/check_dll.sh" "$(command -v $triple-objdump)" "$folder/levelscope.dll" $arch
    # The version resource Windows shows in the file's properties.
    texts=$(strings -e l "$folder/levelscope.dll")
    echo "$texts" | grep -qx "$version" || fail "$zip: no version $version in the DLL's resource"
    echo "$texts" | grep -qx "Levelscope" || fail "$zip: no product name in the DLL's resource"

    host=$folder/levelscope-host.exe
    [ "$(wine "$host" --version | tr -d '\r')" = "levelscope-host $version" ] || fail "$zip: host's --version"
    (cd "$folder" && wine levelscope-host.exe run --ballistics all --at 3.0:ballistics=PPM@VU \
        --csv "$work/windows-$arch.csv" | tr -d '\r' >"$work/windows-$arch-summary.txt")
    check_summary "$work/windows-$arch-summary.txt" "$zip host"
    # The same bits on every shipped build: the meters' CSV on the built-in
    # signal is the Linux one, byte for byte.
    tr -d '\r' <"$work/windows-$arch.csv" | cmp -s - "$work/linux.csv" ||
        fail "$zip: the built-in signal's CSV differs from the Linux build's"
    # The Windows host reads audio files with its own reader: the same
    # samples, the same readings as libsndfile's on Linux.
    wine "$host" run "$work/meters.wav" --ballistics Peak --csv "$work/windows-$arch-file.csv" \
        >/dev/null 2>"$work/windows-$arch-file.err" || { cat "$work/windows-$arch-file.err"; fail "$zip: run FILE"; }
    tr -d '\r' <"$work/windows-$arch-file.csv" | cmp -s - "$work/linux-file.csv" ||
        fail "$zip: metering a WAV file gives another CSV than the Linux build's"
    # From the unpacked folder, as the guide says, with no --module.
    (cd "$folder" && wine levelscope-host.exe validate) | tr -d '\r' >"$work/windows-$arch-validate.txt" ||
        { cat "$work/windows-$arch-validate.txt"; fail "$zip: validate"; }
    head -1 "$work/windows-$arch-validate.txt" |
        grep -qE "^validating .*\\\\levelscope-$version-windows-$arch\\\\levelscope.dll \\($bits-bit host\\)" ||
        fail "$zip: the host did not find the DLL beside it: $(head -1 "$work/windows-$arch-validate.txt")"
    tail -1 "$work/windows-$arch-validate.txt"
done
# A host loads only a module of its own kind: why the guide has two zips.
for pair in "x64 x86" "x86 x64"; do
    set -- $pair
    if wine "$work/levelscope-$version-windows-$1/levelscope-host.exe" validate \
        --module "$work/levelscope-$version-windows-$2/levelscope.dll" >"$work/cross.txt" 2>&1; then
        fail "the $1 host validated the $2 DLL"
    fi
    bits() { [ "$1" = x64 ] && echo 64 || echo 32; }
    grep -q "cannot load module .*: this DLL is for $(bits "$2")-bit hosts; this host is $(bits "$1")-bit" "$work/cross.txt" ||
        fail "the $1 host on the $2 DLL: $(cat "$work/cross.txt")"
done

step "debian package"
deb=$dist/levelscope_${version}_amd64.deb
[ "$(dpkg-deb -f "$deb" Package)" = levelscope ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "package version"
depends=$(dpkg-deb -f "$deb" Depends)
echo "Depends: $depends"
for needed in libsndfile1 libjack gnuplot libc6 libstdc++6; do
    echo "$depends" | grep -q "$needed" || fail "the .deb does not depend on $needed"
done
# As Debian would take it: lintian finds no error (warnings are printed).
lintian --fail-on error --allow-root "$deb" || fail "lintian reports errors on the .deb"
# Hardened as Debian builds: bind-now, read-only relocations, canaries and
# (the host, whose buffer calls the compiler can size) checked buffer calls.
for binary in usr/bin/levelscope-host usr/lib/levelscope/liblevelscope.so; do
    dpkg-deb --fsys-tarfile "$deb" | tar -xO "./$binary" >"$work/hardening.bin"
    # Read whole before matching: with pipefail, grep -q leaving early would
    # make readelf's broken pipe fail the check.
    dynamic=$(readelf -d "$work/hardening.bin")
    segments=$(readelf -l "$work/hardening.bin")
    symbols=$(readelf -s --wide "$work/hardening.bin")
    grep -q "BIND_NOW\|FLAGS.*NOW" <<<"$dynamic" || fail "$binary is not bound at load (bind-now)"
    grep -q GNU_RELRO <<<"$segments" || fail "$binary has no read-only relocations"
    grep -q "__stack_chk_fail" <<<"$symbols" || fail "$binary has no stack protector"
    if [ "$binary" = usr/bin/levelscope-host ]; then
        grep -q "_chk@" <<<"$symbols" || fail "the host calls no fortified function"
    fi
done
contents=$(dpkg-deb -c "$deb" | awk '{print $NF}')
[ "$(echo "$contents" | listing)" = "bin/levelscope-host
lib/levelscope/liblevelscope.so
share/bash-completion/completions/levelscope-host
share/doc/levelscope/README.md
share/doc/levelscope/changelog.gz
share/doc/levelscope/copyright
share/man/man1/levelscope-host.1.gz" ] || fail "unexpected files in the .deb: $contents"
echo "$contents" | grep -qx "\./usr/bin/levelscope-host" || fail "the host is not in /usr/bin"
! dpkg-query -W -f='${Status}' levelscope 2>/dev/null | grep -q "install ok installed" ||
    fail "a levelscope package is installed already; this stage would replace it"
cp "$deb" "$work/"  # where apt's unprivileged downloader may read it
chmod 755 "$work"
deb_installed=yes
(cd "$work" && DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq "./$(basename "$deb")" >/dev/null)
[ "$(command -v levelscope-host)" = /usr/bin/levelscope-host ] || fail "levelscope-host is not /usr/bin/levelscope-host"
test -f /usr/lib/levelscope/liblevelscope.so || fail "no /usr/lib/levelscope/liblevelscope.so"
# The manual page, and the completion bash loads for the command.
page=$(MANPAGER=cat MANWIDTH=80 man levelscope-host 2>&1) || true
grep -q "levelscope-host run" <<<"$page" || fail "man levelscope-host shows no page"
grep -q -- "--ballistics" <<<"$page" || fail "the manual page lacks run's options"
bash -c '. /usr/share/bash-completion/completions/levelscope-host && COMP_WORDS=(levelscope-host run --ball) COMP_CWORD=2 &&
    _levelscope_host && [ "${COMPREPLY[*]}" = --ballistics ]' || fail "bash completion of run --ball"
mkdir "$work/elsewhere"
(cd "$work/elsewhere" && levelscope-host run --csv levels.csv --plot levels.png >summary.txt)
grep -q "^VU " "$work/elsewhere/summary.txt" || fail "installed host: no summary line for VU"
test -s "$work/elsewhere/levels.csv" && test -s "$work/elsewhere/levels.png" || fail "installed host wrote no CSV or plot"
(cd "$work/elsewhere" && levelscope-host validate >validate.txt) || { cat "$work/elsewhere/validate.txt"; fail "installed validate"; }
head -1 "$work/elsewhere/validate.txt" | grep -qF "validating /usr/lib/levelscope/liblevelscope.so (64-bit host)" ||
    fail "the installed host did not find the installed module: $(head -1 "$work/elsewhere/validate.txt")"
tail -1 "$work/elsewhere/validate.txt"
# As the guide removes it; then its record in dpkg goes too (the ldconfig
# scripts CPack adds keep one), so the machine is left as it was found.
DEBIAN_FRONTEND=noninteractive $SUDO apt-get remove -y -qq levelscope >/dev/null
[ ! -e /usr/bin/levelscope-host ] && [ ! -e /usr/lib/levelscope ] || fail "apt-get remove left files behind"
DEBIAN_FRONTEND=noninteractive $SUDO apt-get purge -y -qq levelscope >/dev/null
deb_installed=""
! dpkg-query -W levelscope >/dev/null 2>&1 || fail "dpkg still knows levelscope after apt-get purge"
step "done"
