# Shared by ./scripts/test and ./scripts/run: installs what a fresh Debian 12 machine
# lacks and configures/builds the project. Sourced, not run.

ZALVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

ZALVO_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev qtdeclarative5-dev-tools
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
    qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-templates2
    qml-module-qttest qml-module-qtquick-shapes
    libgl1-mesa-dri xvfb xauth xdotool x11-utils imagemagick librsvg2-bin dbus at-spi2-core
    fonts-beteckna fonts-font-awesome
    libssl-dev openssl iputils-ping ca-certificates curl libcurl4-openssl-dev
    nginx ffmpeg smplayer python3
)

# Added with --qt6: the same program built on Qt 6 (Debian 12 ships 6.4).
ZALVO_QT6_PACKAGES=(
    qt6-base-dev qt6-declarative-dev libqt6opengl6-dev qt6-qpa-plugins
    qml6-module-qtqml qml6-module-qtqml-workerscript qml6-module-qtquick
    qml6-module-qtquick-window qml6-module-qtquick-layouts qml6-module-qtquick-controls
    qml6-module-qtquick-templates qml6-module-qttest qml6-module-qtquick-shapes
)

# The local services that ./scripts/run and the end-to-end tests use. The program is
# built against them: their addresses and the CA are compiled in.
ZALVO_SERVICES_HOME="$ZALVO_ROOT/.run/services"
ZALVO_LOCAL_SERVICE_OPTIONS=(
    -DMEMBERSHIP_BASE_URL=https://127.0.0.1:18443
    -DCONTENT_BASE_URL=https://127.0.0.1:18444
    -DPROBE_HOST=127.0.0.1
    "-DTRUSTED_CA_FILE=$ZALVO_SERVICES_HOME/ca/ca.pem"
)
# The Windows build's: other ports, so that its end-to-end test under Wine never meets the
# Linux ones, and the services by name, as libcurl's Schannel matches only the DNS names
# of a certificate.
ZALVO_WINDOWS_MEMBERSHIP_PORT=18543
ZALVO_WINDOWS_CONTENT_PORT=18544
ZALVO_WINDOWS_LOCAL_SERVICE_OPTIONS=(
    -DMEMBERSHIP_BASE_URL=https://localhost:$ZALVO_WINDOWS_MEMBERSHIP_PORT
    -DCONTENT_BASE_URL=https://localhost:$ZALVO_WINDOWS_CONTENT_PORT
    -DPROBE_HOST=127.0.0.1
    "-DTRUSTED_CA_FILE=$ZALVO_SERVICES_HOME/ca/ca.pem"
)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# ensure_packages [package...]: installs those of ZALVO_PACKAGES and the given ones that
# are missing; silent when everything is there.
ensure_packages() {
    local missing=() package
    for package in "${ZALVO_PACKAGES[@]}" "$@"; do
        dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
            || missing+=("$package")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    log "Installing: ${missing[*]}"
    local sudo=""
    if [ "$(id -u)" -ne 0 ]; then
        command -v sudo >/dev/null || { echo "Run as root to install: ${missing[*]}" >&2; exit 1; }
        sudo=sudo
    fi
    $sudo apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends \
        "${missing[@]}" >/dev/null
}

# services [NAME=VALUE...] COMMAND...: scripts/services on the default state folder,
# whatever the caller's environment; the assignments are added to it.
services() {
    local assignments=()
    while [[ ${1:-} == *=* ]]; do
        assignments+=("$1")
        shift
    done
    env -u ZALVO_SERVICES_CA_DIR -u ZALVO_MEMBERSHIP_PORT -u ZALVO_CONTENT_PORT \
        -u ZALVO_MEMBERSHIP_UNTRUSTED -u ZALVO_CONTENT_LIMIT_RATE \
        ZALVO_SERVICES_DIR="$ZALVO_SERVICES_HOME" "${assignments[@]}" \
        "$ZALVO_ROOT/scripts/services" "$@"
}

# configure_and_build BUILD_DIR [cmake options...]
# Warnings are errors when ZALVO_WERROR=ON is in the environment (as .ci/run sets it).
configure_and_build() {
    local build_dir=$1
    shift
    cmake -S "$ZALVO_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZALVO_WERROR="${ZALVO_WERROR:-OFF}" "$@" >/dev/null
    cmake --build "$build_dir" -j "$(nproc)"
}

# configure_and_build for the local services: makes their CA and content pack first,
# since the build compiles the CA in.
build_for_local_services() {
    local build_dir=$1
    shift
    log "Setting up the local services (CA, content pack)"
    services setup
    configure_and_build "$build_dir" "${ZALVO_LOCAL_SERVICE_OPTIONS[@]}" "$@"
}
