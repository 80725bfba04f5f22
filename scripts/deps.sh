# Installs the Debian packages the build needs, when any are missing.
# Sourced by scripts/run and scripts/test.
kalvoro_packages=(
  g++ cmake ninja-build pkg-config ccache lld python3
  qt6-base-dev qt6-svg-dev qtkeychain-qt6-dev qt6-translations-l10n
  libplist-dev libarchive-dev libssl-dev libarchive-tools unzip libheif-dev libjpeg-dev libeigen3-dev
  python3-cryptography-vectors
  libgtest-dev libgmock-dev
  fonts-dejavu-core
  dbus-daemon gnome-keyring
  qt6-image-formats-plugins
  time
  desktop-file-utils
)
kalvoro_install_deps() {
  local missing=()
  for p in "${kalvoro_packages[@]}" "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    local sudo=""
    [ "$(id -u)" -ne 0 ] && sudo=sudo
    $sudo apt-get update
    DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y --no-install-recommends "${missing[@]}"
  fi
}
