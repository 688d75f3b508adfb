#!/usr/bin/env bash
# Installs every Debian and npm package the build, the app and the tests need. Idempotent.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

apt_packages=(
  build-essential cmake pkg-config git ca-certificates procps python3
  libwebkit2gtk-4.1-dev libgtk-3-dev libsoup-3.0-dev libglib2.0-dev
  libbrotli-dev libssl-dev libsodium-dev libsqlite3-dev libsecret-1-dev
  nlohmann-json3-dev libgtest-dev libgmock-dev libpng-dev
  fonts-wqy-microhei fonts-noto-color-emoji desktop-file-utils xdg-utils shared-mime-info
  xvfb xauth webkit2gtk-driver xdotool x11-utils imagemagick poppler-utils
  minisign gnome-keyring libsecret-tools dbus dbus-x11 openssl
  chromium chromium-driver  # the score benchmark's baseline browser


)

missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
command -v node >/dev/null 2>&1 || missing+=(nodejs npm)
sudo_cmd=""
[ "$(id -u)" -eq 0 ] || sudo_cmd="sudo"
if [ ${#missing[@]} -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  $sudo_cmd apt-get update -qq
  $sudo_cmd apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

# The page's build tools need Node 20.19 or later; Debian 12's own nodejs is 18. An older Node gets the
# registry's Node 20 (its binary comes as an npm package) ahead of it on PATH.
node_fits() { node -e 'const [a, b] = process.versions.node.split(".").map(Number); process.exit(a > 20 || (a === 20 && b >= 19) ? 0 : 1)'; }
if ! node_fits; then
  $sudo_cmd npm install -g --no-audit --no-fund node@20
  hash -r
  node_fits || { echo "setup: Node 20.19 or later is needed, found $(node --version)" >&2; exit 1; }
fi

# Node packages of the page and of the end-to-end harness.
for dir in web tests; do
  if [ -f "$root/$dir/package.json" ]; then
    lock="$root/$dir/package-lock.json"
    stamp="$root/$dir/node_modules/.setup-stamp"
    if [ ! -f "$stamp" ] || [ "$lock" -nt "$stamp" ]; then
      (cd "$root/$dir" && if [ -f package-lock.json ]; then npm ci --no-audit --no-fund; else npm install --no-audit --no-fund; fi)
      mkdir -p "$root/$dir/node_modules" && touch "$stamp"
    fi
  fi
done
