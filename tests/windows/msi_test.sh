#!/usr/bin/env bash
# The MSI under wine's msiexec, in the build's wine prefix:
#   - `msiexec /i ... /qn` installs under Program Files\Brindle Cove\brindlecove, adds that
#     folder to the system PATH once, and registers the product in Apps & features with
#     its publisher and version;
#   - a new process, started in another directory, finds `brindlecove version` on PATH;
#   - an MSI of a higher version (built here from the same files) replaces it in place;
#   - `msiexec /x` removes the files, their folder and the PATH entry, and the saved login
#     in the user's profile stays.
#
#   msi_test.sh WINE MSI STAGE_DIR PACKAGE_VERSION CLI_VERSION
set -euo pipefail
wine=$1
msi=$2
stage=$3
version=$4
cli_version=$5
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
source "$root/tests/windows/wine_profile.sh"

fail() {
  echo "msi_test: $*" >&2
  exit 1
}
tmp=$(mktemp -d)
product_codes=()
cleanup() {
  # Leaves the prefix as it was for the other tests, whatever happened.
  for code in "${product_codes[@]}"; do "$wine" msiexec /x "$code" /qn >/dev/null 2>&1 || true; done
  rm -rf "$tmp"
}
trap cleanup EXIT
unset WINEPATH

windows_path() { winepath -w "$1" 2>/dev/null; }
unix_path() { winepath -u "$1" 2>/dev/null; }
product_code() { msiinfo export "$1" Property | tr -d '\r' | sed -n 's/^ProductCode\t//p'; }
environment_key='HKLM\System\CurrentControlSet\Control\Session Manager\Environment'
system_path() {
  "$wine" reg query "$environment_key" /v PATH | tr -d '\r' | sed -n 's/^ *PATH *REG_[A-Z_]* *//p'
}
uninstall_value() {  # CODE NAME: a value of the product's Apps & features entry
  "$wine" reg query "HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$1" /v "$2" 2>/dev/null |
    tr -d '\r' | sed -n "s/^ *$2 *REG_[A-Z_]* *//p"
}
msiexec() {
  local log=$tmp/msiexec.log
  "$wine" msiexec "$@" /qn >"$log" 2>&1 || fail "msiexec $* failed: $(cat "$log")"
}

folder='C:\Program Files\Brindle Cove\brindlecove'
folder_unix=$(unix_path "$folder")
[ -n "$folder_unix" ] || fail "no Unix path for $folder"
# Wine's msiexec takes the entry off PATH at uninstall (and so at an upgrade) but leaves
# its ';' behind, and wine's cmd stops searching PATH at an empty entry. Windows removes
# both, so the test drops empty entries before it starts a program through PATH.
drop_empty_path_entries() {
  local clean
  clean=$(system_path | tr ';' '\n' | sed '/^$/d' | paste -sd ';')
  "$wine" reg add "$environment_key" /v PATH /t REG_EXPAND_SZ /d "$clean" /f >/dev/null
}
entries_of_folder() {  # how many entries of the system PATH name the folder
  system_path | tr ';' '\n' | sed 's/\\$//' | grep -cixF "$folder" || true
}
check_installed() {  # VERSION CODE
  for file in brindlecove.exe README.md brindlecove.ps1 catalogue.json; do
    [ -f "$folder_unix/$file" ] || fail "$1: $folder\\$file is missing"
  done
  cmp -s "$stage/brindlecove.exe" "$folder_unix/brindlecove.exe" || fail "$1: another brindlecove.exe was installed"
  [ "$(entries_of_folder)" = 1 ] || fail "$1: the system PATH names the folder $(entries_of_folder) times: $(system_path)"
  [ "$(uninstall_value "$2" Publisher)" = "Brindle Cove" ] || fail "$1: Apps & features shows no publisher"
  [ "$(uninstall_value "$2" DisplayVersion)" = "$1" ] ||
    fail "$1: Apps & features shows version '$(uninstall_value "$2" DisplayVersion)'"
  drop_empty_path_entries
  # A new process, as a new console would be, in a directory without the program.
  out=$("$wine" cmd /c 'cd /d C:\windows && brindlecove version' 2>"$tmp/err" | tr -d '\r') ||
    fail "$1: brindlecove version through PATH failed: $(cat "$tmp/err")"
  [ "$out" = "brindlecove $cli_version" ] ||
    fail "$1: brindlecove version through PATH printed '$out'"
}

# A saved login that no uninstall may touch.
find_wine_profile "$wine" || fail "no profile directory in the wine prefix"
config=$profile_unix/.config/brindlecove/config.json
mkdir -p "$(dirname "$config")"
echo '{"token":"bc_kept_over_uninstall"}' >"$config"

[ "$(entries_of_folder)" = 0 ] || fail "the folder is on PATH before the install: $(system_path)"
drop_empty_path_entries
code=$(product_code "$msi")
product_codes+=("$code")
msiexec /i "$(windows_path "$msi")"
check_installed "$version" "$code"
echo "msi_test: $version installed, on PATH, in Apps & features"

# The next version: the same files in a package with a higher version number.
IFS=. read -r major minor build <<<"$version"
higher=$major.$minor.$((build + 1))
higher_msi=$tmp/brindlecove-$higher-windows-x86_64.msi
python3 "$root/packaging/windows/build_msi.py" --version "$higher" --publisher "Brindle Cove" \
  --contact "Brindle Cove <cli@brindlecove.com>" --stage "$stage" --output "$higher_msi"
higher_code=$(product_code "$higher_msi")
[ "$higher_code" != "$code" ] || fail "both versions have the product code $code"
product_codes+=("$higher_code")
msiexec /i "$(windows_path "$higher_msi")"
check_installed "$higher" "$higher_code"
[ -z "$(uninstall_value "$code" DisplayVersion)" ] || fail "$version is still installed beside $higher"
echo "msi_test: $higher replaced $version in place"

msiexec /x "$(windows_path "$higher_msi")"
# Wine leaves the then empty "Brindle Cove" folder above it, which the package's RemoveFile
# entry asks to remove; Windows removes the empty folders that an installation created.
[ ! -e "$folder_unix" ] || fail "the uninstall left $(find "$folder_unix" | tr '\n' ' ')"
[ "$(entries_of_folder)" = 0 ] || fail "the uninstall left the folder on PATH: $(system_path)"
[ -z "$(uninstall_value "$higher_code" DisplayVersion)" ] || fail "Apps & features still lists $higher"
[ "$(cat "$config" 2>/dev/null)" = '{"token":"bc_kept_over_uninstall"}' ] ||
  fail "the uninstall touched the saved login"
rm -f "$config"
echo "msi_test: uninstalled; files and PATH entry gone, saved login kept"
