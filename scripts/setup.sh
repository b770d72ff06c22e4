#!/usr/bin/env bash
# Installs the Debian packages the project needs and the users' own locale (pt_BR.UTF-8),
# under which the tests run too. Safe to run again: it only calls apt-get or builds the
# locale when something is missing, and says nothing when all is there. Packages named as
# arguments are installed as well (scripts/package.sh asks for its tools this way).
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev qt6-serialport-dev libqt6serialport6 libgl1-mesa-dev qt6-translations-l10n
  libqt6sql6-sqlite libqt6sql6-psql postgresql
  libqcustomplot-dev libxlsxwriter-dev libzip-dev zlib1g-dev
  clang clang-format libclang-rt-14-dev
  libbenchmark-dev
  socat python3 python3-openpyxl poppler-utils strace
  xvfb xauth fonts-dejavu-core
  locales
  "$@"
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

sudo=""
if [ "$(id -u)" -ne 0 ]; then
  sudo="sudo"
fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Instalando pacotes: ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -qq
  $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi

# The operators' regional setting (decimal comma): the tests run under it as well.
if ! locale -a 2>/dev/null | grep -qix 'pt_BR\.utf-\?8'; then
  echo "Gerando o locale pt_BR.UTF-8"
  if grep -q '^# *pt_BR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    $sudo sed -i 's/^# *\(pt_BR.UTF-8 UTF-8\)/\1/' /etc/locale.gen
  elif ! grep -q '^pt_BR.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    echo 'pt_BR.UTF-8 UTF-8' | $sudo tee -a /etc/locale.gen >/dev/null
  fi
  $sudo locale-gen >/dev/null
fi
