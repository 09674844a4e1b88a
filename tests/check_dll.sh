#!/bin/sh
# The Windows module as a host's loader sees it: a DLL for the processor
# named (x86 or x64: a host process loads only its own kind) called
# levelscope.dll that exports `main` undecorated and nothing else, and that
# imports from system DLLs only (the C++ runtime is linked in, so a user
# drops the one file into the host's module folder and nothing more).
# usage: check_dll.sh OBJDUMP DLL x86|x64
set -eu
objdump=$1
dll=$2
arch=${3:-}
# Every DLL a bare Windows installation has that the module may use. A new
# entry must be a system DLL, added on purpose.
allowed_imports="kernel32.dll msvcrt.dll"

headers=$("$objdump" -p "$dll")
fail() {
    echo "$dll: $*"
    exit 1
}

case "$arch" in
    x86)
        echo "$headers" | grep -q "file format pei-i386" || fail "not a 32-bit x86 PE file"
        echo "$headers" | grep -qE '^Magic[[:space:]]+010b' || fail "not a PE32 image"
        ;;
    x64)
        echo "$headers" | grep -q "file format pei-x86-64" || fail "not an x86-64 PE file"
        echo "$headers" | grep -qE '^Magic[[:space:]]+020b' || fail "not a PE32+ image"
        ;;
    *)
        echo "usage: check_dll.sh OBJDUMP DLL x86|x64"
        exit 2
        ;;
esac
echo "$headers" | grep -qE '^[[:space:]]+DLL$' || fail "not flagged as a DLL"

# The export directory: the name the DLL gives itself, and its named exports.
name=$(echo "$headers" | awk '/^The Export Tables/{e=1} e && /^Name[[:space:]]/{print $NF; exit}')
[ "$name" = "levelscope.dll" ] || fail "export directory names '$name', expected levelscope.dll"
exports=$(echo "$headers" | awk '
    /^\[Ordinal\/Name Pointer\] Table/ {t=1; next}
    t && /^[[:space:]]*$/ {exit}
    t {print $NF}')
[ "$exports" = "main" ] || fail "exports '$(echo $exports)', expected exactly main (undecorated)"
addresses=$(echo "$headers" | awk '
    /^Export Address Table -- / {t=1; next}
    t && /^[[:space:]]*$/ {exit}
    t {print}')
echo "$addresses" | grep -q "Forwarder RVA" && fail "main is forwarded, not defined here"
[ "$(echo "$addresses" | grep -c "Export RVA")" = 1 ] || fail "expected one exported address: $addresses"

imports=$(echo "$headers" | awk '/DLL Name:/{print tolower($NF)}' | sort -u)
[ -n "$imports" ] || fail "imports nothing at all; the import table was not read"
for dll_name in $imports; do
    case " $allowed_imports " in
        *" $dll_name "*) ;;
        *) fail "imports $dll_name; only system DLLs ($allowed_imports) may be imported" ;;
    esac
done

echo "exports: $exports"
echo "imports: $(echo $imports)"
