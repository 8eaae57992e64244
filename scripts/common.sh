# Shared by ./scripts/test and ./scripts/run: installs what a fresh Debian 12 machine
# lacks and configures/builds the project. Sourced, not run.

ZALVO_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

ZALVO_PACKAGES=(
    cmake ninja-build g++ pkg-config
    qtbase5-dev qtdeclarative5-dev qtquickcontrols2-5-dev qtdeclarative5-dev-tools
    qml-module-qtquick2 qml-module-qtquick-window2 qml-module-qtquick-layouts
    qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-templates2
    qml-module-qtgraphicaleffects qml-module-qttest
    libgl1-mesa-dri xvfb xauth xdotool x11-utils imagemagick librsvg2-bin
    fonts-beteckna fonts-font-awesome
    libssl-dev openssl iputils-ping ca-certificates curl
    nginx ffmpeg smplayer python3
)

log() { printf '\033[1m==> %s\033[0m\n' "$*" >&2; }

# Installs the packages that are missing; silent when everything is there.
ensure_packages() {
    local missing=() package
    for package in "${ZALVO_PACKAGES[@]}"; do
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

# configure_and_build BUILD_DIR [cmake options...]
configure_and_build() {
    local build_dir=$1
    shift
    local werror=OFF
    [ -n "${CI:-}" ] && werror=ON
    cmake -S "$ZALVO_ROOT" -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
        -DZALVO_WERROR=$werror "$@" >/dev/null
    cmake --build "$build_dir" -j "$(nproc)"
}
