#!/usr/bin/env bash
# Builds the Debian package, installs it into this machine as a person would, checks what it
# installed from the outside, removes it and checks that none of its files is left.
# Needs root (CI runs as root); exits 77 (skipped) otherwise, or when a lumack package is already
# installed, which this test must not replace or remove.
set -euo pipefail
source_dir=$(cd "$(dirname "$0")/../.." && pwd)
schemes=("$@")
[[ ${#schemes[@]} -gt 0 ]] || { echo "usage: install-test.sh SCHEME..." >&2; exit 2; }

if [[ $(id -u) -ne 0 ]]; then
  echo "SKIP: installing a package needs root"
  exit 77
fi
if dpkg-query -W -f='${Status}' lumack 2>/dev/null | grep -q 'install ok installed'; then
  echo "SKIP: a lumack package is installed already; this test would replace it"
  exit 77
fi

fail() { echo "FAIL: $*" >&2; exit 1; }
apt_get() { DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=900 -qq "$@"; }

bash "$source_dir/scripts/package.sh"
debs=("$source_dir"/build/package/lumack_*.deb)
[[ ${#debs[@]} -eq 1 && -f ${debs[0]} ]] || fail "expected one package in build/package, found: ${debs[*]}"
deb=${debs[0]}

# Errors fail; the tags below them (information, no warning is expected) go to the log.
report=$(lintian --fail-on error "$deb" 2>&1) || fail "lintian reports errors on $deb: $report"
grep -v 'running with root privileges' <<<"$report" || true

work=$(mktemp -d)
installed=0
cleanup() {
  if [[ $installed -eq 1 ]]; then apt_get remove -y lumack >/dev/null || true; fi
  rm -rf "$work"
}
trap cleanup EXIT

# apt-get rather than a bare dpkg -i: it waits for the package database's lock, and it is what a
# person runs.
installed=1
apt_get install -y --no-install-recommends "$deb" >/dev/null
dpkg-query -L lumack | while read -r path; do [[ -d $path ]] || echo "$path"; done | sort >"$work/files"
grep -qx /usr/bin/lumack "$work/files" || fail "the package does not install /usr/bin/lumack"

# A fresh user: nothing registered per user, only what the package installed.
export HOME=$work/home XDG_DATA_HOME=$work/home/.local/share XDG_CONFIG_HOME=$work/home/.config
mkdir -p "$HOME"
unset XDG_DATA_DIRS XDG_CONFIG_DIRS XDG_CURRENT_DESKTOP DESKTOP_SESSION
version=$(PATH=/usr/bin:/bin lumack --version) || fail "lumack --version from PATH failed"
[[ $(PATH=/usr/bin:/bin command -v lumack) == /usr/bin/lumack ]] || fail "lumack on PATH is not /usr/bin/lumack"
[[ $version =~ ^lumack\ [0-9]+\.[0-9]+\.[0-9]+$ ]] || fail "unexpected version line: $version"

entry=$(grep '^/usr/share/applications/.*\.desktop$' "$work/files")
[[ $(wc -l <<<"$entry") -eq 1 ]] || fail "expected one desktop entry, found: $entry"
desktop-file-validate "$entry" || fail "desktop-file-validate refuses $entry"
for scheme in "${schemes[@]}"; do
  handler=$(xdg-mime query default "x-scheme-handler/$scheme")
  [[ $handler == "$(basename "$entry")" ]] || fail "x-scheme-handler/$scheme is handled by \"$handler\", not $(basename "$entry")"
done
metainfo=$(grep '^/usr/share/metainfo/' "$work/files")
appstreamcli validate --no-net "$metainfo" >/dev/null || fail "appstreamcli refuses $metainfo"

unit=/usr/lib/systemd/user/lumack-recorder.service
grep -qx "$unit" "$work/files" || fail "the package does not install $unit"
export XDG_RUNTIME_DIR=$work/runtime
mkdir -m 700 -p "$XDG_RUNTIME_DIR"
verify=$(systemd-analyze --user verify "$unit" 2>&1) || fail "systemd-analyze --user verify: $verify"
[[ -z $verify ]] || fail "systemd-analyze --user verify warns: $verify"
if compgen -G "/etc/systemd/user/*.wants/lumack-recorder.service" >/dev/null; then
  fail "the user service is enabled by the installation"
fi

registered=$(bash -c 'source /usr/share/bash-completion/bash_completion && __load_completion lumack && complete -p lumack')
[[ $registered == *" lumack" ]] || fail "bash loads no completion for lumack: $registered"
[[ $(man -w lumack) == /usr/share/man/man1/lumack.1.gz ]] || fail "man does not find lumack(1)"
page=$(MANWIDTH=80 man --warnings -l /usr/share/man/man1/lumack.1.gz 2>"$work/man-errors")
[[ ! -s $work/man-errors ]] || fail "man -l warns: $(cat "$work/man-errors")"
grep -q 'sign-in google|apple|kakao' <<<"$page" || fail "the manual page lacks the commands: $page"

installed=0
apt_get remove -y lumack >/dev/null
left=()
while read -r path; do [[ -e $path || -L $path ]] && left+=("$path"); done <"$work/files"
[[ ${#left[@]} -eq 0 ]] || fail "left after removal: ${left[*]}"
echo "package installed, checked and removed: $(basename "$deb")"
