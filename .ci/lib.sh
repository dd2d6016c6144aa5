# Helpers shared by the CI steps; source it, do not run it.

# Installs Debian packages, refreshing the package lists once per CI run.
apt_install() {
    local missing=()
    local package
    for package in "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
            missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    if [ ! -e /tmp/plaincgi-apt-updated ]; then
        apt-get update -q && touch /tmp/plaincgi-apt-updated
    fi
    apt-get install -y -q --no-install-recommends "${missing[@]}"
}
