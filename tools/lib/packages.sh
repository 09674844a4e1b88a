# Installs the named Debian packages that are missing. Sourced by the
# scripts; runs apt-get only when something is actually missing, so a
# machine that has everything starts at once.
ensure_packages() {
    missing=""
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
    done
    [ -z "$missing" ] && return 0
    echo "installing:$missing" >&2
    if [ "$(id -u)" -ne 0 ]; then SUDO=sudo; else SUDO=""; fi
    if [ -z "${LEVELSCOPE_APT_UPDATED:-}" ]; then
        $SUDO apt-get update -qq
        LEVELSCOPE_APT_UPDATED=1
    fi
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends $missing >/dev/null
}

# What configuring the native build and building the module and the host
# need (the test sources are configured too, so GoogleTest's sources come).
ensure_run_packages() {
    ensure_packages build-essential cmake ninja-build googletest libsndfile1-dev gnuplot-nox nlohmann-json3-dev libcli11-dev \
        libjack-jackd2-dev
}

# What every native build and its tests need.
ensure_build_packages() {
    ensure_packages build-essential cmake ninja-build googletest libgtest-dev libsndfile1-dev gnuplot-nox \
        nlohmann-json3-dev libcli11-dev libmpfr-dev libgmp-dev libjack-jackd2-dev
}
