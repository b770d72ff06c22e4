#!/usr/bin/env bash
# Builds the Debian package of kv480-terminal, kv480ctl and kv480-sim into build/package/
# (installable with `sudo apt install ./build/package/kv480-terminal_*.deb`).
#
#   bash scripts/package.sh           builds the package (and build/ when it is not built)
#   bash scripts/package.sh --check   builds it and checks it as CI does: lintian (no errors),
#                                     the menu entry, the AppStream data, then every program
#                                     run from the unpacked package, the terminal off-screen
#                                     with a home folder of its own, so a missing file fails
set -euo pipefail
cd "$(dirname "$0")/.."

. scripts/options.sh
one_flag check --check no yes "uso: bash scripts/package.sh [--check]" "$@"

# dpkg-shlibdeps (dpkg-dev, which needs file) computes the package's dependencies.
bash scripts/setup.sh dpkg-dev file lintian desktop-file-utils appstream
bash scripts/build.sh
rm -rf build/package
if ! (cd build && cpack -G DEB >package.log 2>&1); then
  cat build/package.log >&2
  exit 1
fi
deb=$(ls build/package/kv480-terminal_*.deb)
echo "Pacote: $deb"
[ "$check" = yes ] || exit 0

echo "== lintian"
lintian --fail-on error "$deb"

root=$(mktemp -d)
sim=""
cleanup() {
  [ -n "$sim" ] && kill "$sim" 2>/dev/null || true
  rm -rf "$root"
}
trap cleanup EXIT
dpkg -x "$deb" "$root/pacote"

echo "== entrada do menu e metadados AppStream"
desktop-file-validate "$root"/pacote/usr/share/applications/*.desktop
appstreamcli validate --no-net "$root"/pacote/usr/share/metainfo/*.metainfo.xml
for size in 16x16 22x22 24x24 32x32 48x48 64x64 128x128 256x256; do
  test -s "$root/pacote/usr/share/icons/hicolor/$size/apps/kv480-terminal.png"
done
test -s "$root/pacote/usr/share/icons/hicolor/scalable/apps/kv480-terminal.svg"
for page in kv480-terminal kv480ctl kv480-sim; do
  test -s "$root/pacote/usr/share/man/man1/$page.1.gz"
done
bash -n "$root/pacote/usr/share/bash-completion/completions/kv480ctl"
bash -n "$root/pacote/usr/share/bash-completion/completions/kv480-sim"

echo "== os programas do pacote desempacotado"
bin="$root/pacote/usr/bin"
if ldd "$bin"/* | grep 'not found'; then
  exit 1
fi
mkdir -p "$root/casa" "$root/trabalho"
export HOME="$root/casa" QT_QPA_PLATFORM=offscreen LC_ALL=C.UTF-8
unset XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME
for program in kv480-terminal kv480ctl kv480-sim; do
  "$bin/$program" --version
  "$bin/$program" --help >/dev/null
done
# Every command its help lists, so that a new one is run here too.
mapfile -t commands < <("$bin/kv480ctl" --help | sed -n '/^Comandos:/,/^$/s/^  \([a-z]\+\) .*/\1/p')
[ ${#commands[@]} -ge 8 ]
for command in "${commands[@]}"; do
  "$bin/kv480ctl" "$command" --help >/dev/null
done

# The simulated transmitter and kv480ctl of the package talk over a pseudo-terminal.
coproc SIM { exec "$bin/kv480-sim" --noise 0 2>/dev/null; }
sim=$SIM_PID
read -r -t 10 port <&"${SIM[0]}"
"$bin/kv480ctl" read --port "$port" >"$root/leitura.txt"
grep -q '^Temperatura Atual: ' "$root/leitura.txt" || { cat "$root/leitura.txt"; exit 1; }
kill "$sim"
wait "$sim" || true
sim=""

# The terminal opens its window and closes it; its run log lands in the user's data folder,
# nothing in the working folder.
(cd "$root/trabalho" && timeout 120 "$bin/kv480-terminal" --quit-after-start)
ls "$root/casa/.local/share/Norvale/KV-480 Terminal/log/"log_*.txt
if [ -n "$(ls -A "$root/trabalho")" ]; then
  echo "O terminal instalado gravou na pasta de trabalho:" >&2
  ls -lA "$root/trabalho" >&2
  exit 1
fi
echo "Pacote verificado: $deb"
