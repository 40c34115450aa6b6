# Shared helpers for the CI scripts.

# Installs the Debian packages that are not installed yet.
ci_install() {
    local missing=()
    local pkg
    for pkg in "$@"; do
        dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$pkg")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    local sudo=""
    [ "$(id -u)" -eq 0 ] || sudo="sudo"
    $sudo apt-get -o DPkg::Lock::Timeout=600 update -qq
    $sudo apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}"
    # A CI machine's disk can be small: the downloaded packages (gigabytes with the cross
    # compilers, Wine, emscripten and Chromium) are not needed once installed.
    if [ -n "${CI:-}" ]; then
        $sudo apt-get -o DPkg::Lock::Timeout=600 clean
    fi
}
