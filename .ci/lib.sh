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

# As apt_install, for packages that bring a service of their own (the web
# servers): Debian starts a service when it installs it, and the tests start
# their own, so services are kept from starting while the packages go in.
apt_install_servers() {
    local policy=/usr/sbin/policy-rc.d own_policy=0 status=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' >"$policy"
        chmod 755 "$policy"
        own_policy=1
    fi
    apt_install "$@" || status=$?
    [ "$own_policy" -eq 0 ] || rm -f "$policy"
    return "$status"
}
