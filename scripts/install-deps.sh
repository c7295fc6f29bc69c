#!/usr/bin/env bash
# Installs every Debian 12 package the build, the tests and the program need.
# Idempotent: when everything is present it prints nothing and changes nothing.
set -euo pipefail

packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates
  # core libraries
  libsqlite3-dev sqlite3 nlohmann-json3-dev libhowardhinnant-date-dev tzdata
  libssl-dev libicu-dev libboost1.74-dev libcurl4-openssl-dev libsodium-dev
  libqrcodegencpp-dev
  # desktop
  libgtk-3-dev libwebkit2gtk-4.1-dev libayatana-appindicator3-dev libnotify-dev
  libglib2.0-dev libcups2-dev
  # printing: the print runner (CUPS client, cairo, pango, fonts) and, for its
  # tests, a CUPS scheduler of their own and pdftotext
  libcups2-dev cups-client cups-daemon libcairo2-dev libpango1.0-dev fontconfig fonts-dejavu-core
  poppler-utils
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev minisign xvfb xauth dbus dbus-x11 wrk curl
)

# The WhatsApp page kit and its page-script tests need Node.js and npm; a
# machine that already has them (any source) keeps its own.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
[ "$(id -u)" -ne 0 ] && SUDO="sudo"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
