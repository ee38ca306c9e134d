#!/usr/bin/env bash
# The packages, built from the configured build tree with CPack:
#   - the .deb, checked by lintian, installed with dpkg into a scratch root that has a dpkg
#     database of its own (the real system is left alone), run from there, its man page
#     found by man, and removed again; `cmake --install` installs the same files;
#   - the .rpm, installed with rpm into another scratch root with its own database, run,
#     holding the same files, and removed again;
#   - the tarball, holding exactly the program, the man page, the completions, the README
#     and catalogue.json.
#
#   package_test.sh BUILD_DIR
set -euo pipefail
build=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

cpack --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
  { cat "$scratch/cpack.log"; fail "cpack"; }
debs=("$scratch"/out/brindlecove_*.deb)
[ -f "${debs[0]}" ] || fail "no .deb in $(ls "$scratch/out")"
deb=${debs[0]}

# Every package names the processor that its executable is built for, in that system's
# own words; a package for another processor than this machine's installs only when told
# to (the arm64 build's tests run here under qemu).
machine=$(readelf -h "$build/cmd/brindlecove" | sed -n 's/^ *Machine: *//p')
case $machine in
  *X86-64*) deb_arch=amd64 rpm_arch=x86_64 archive_system=linux-x86_64 ;;
  *AArch64*) deb_arch=arm64 rpm_arch=aarch64 archive_system=linux-arm64 ;;
  *) fail "no package names for the machine [$machine]" ;;
esac
[ "$(dpkg-deb -f "$deb" Architecture)" = "$deb_arch" ] || fail "the .deb is not for $deb_arch"
foreign_deb=() foreign_rpm=()
if [ "$deb_arch" != "$(dpkg --print-architecture)" ]; then
  foreign_deb=(--force-architecture) foreign_rpm=(--ignorearch)
fi

# The program is static: the system's CA certificates are all it needs.
depends=$(dpkg-deb -f "$deb" Depends)
[ "$depends" = ca-certificates ] || fail "Depends is [$depends], not ca-certificates"

# Errors fail the package; the output shows warnings too, for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"

root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status"
dpkg_scratch() {
  # ca-certificates is installed on the real system, not in the scratch database.
  dpkg --instdir="$root" --admindir="$admin" --force-not-root --force-depends \
    --force-script-chrootless "${foreign_deb[@]}" --log=/dev/null "$@"
}
dpkg_scratch -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }

version=$("$root/usr/bin/brindlecove" version)
[[ $version == "brindlecove "* ]] || fail "brindlecove version printed [$version]"

page=$(MANPATH="$root/usr/share/man" man -w brindlecove)
[ "$page" = "$root/usr/share/man/man1/brindlecove.1.gz" ] || fail "man -w found [$page]"

for f in usr/share/bash-completion/completions/brindlecove \
         usr/share/zsh/vendor-completions/_brindlecove \
         usr/share/fish/vendor_completions.d/brindlecove.fish \
         usr/share/doc/brindlecove/README.md \
         usr/share/doc/brindlecove/catalogue.json; do
  [ -s "$root/$f" ] || fail "the package lacks /$f"
done

# `cmake --install` puts the same files under its prefix.
(cd "$root/usr" && find . -type f | sort) >"$scratch/package.files"
cmake --install "$build" --prefix "$scratch/installed" >/dev/null
(cd "$scratch/installed" && find . -type f | sort) >"$scratch/install.files"
diff -u "$scratch/package.files" "$scratch/install.files" || fail "cmake --install differs from the package"

dpkg_scratch -r brindlecove >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -r"; }
[ ! -e "$root/usr/bin/brindlecove" ] || fail "dpkg -r left /usr/bin/brindlecove"
[ ! -e "$root/usr/share/man/man1/brindlecove.1.gz" ] || fail "dpkg -r left the man page"

# The .rpm: the same files, installed and removed with a database of its own.
rpms=("$scratch"/out/brindlecove-*."$rpm_arch".rpm)
[ -f "${rpms[0]}" ] || fail "no .rpm in $(ls "$scratch/out")"
rpm=${rpms[0]}
rpm_root=$scratch/rpm-root
rpm_scratch() { rpm --root "$rpm_root" "$@"; }
rpm_scratch --initdb
# --nodeps: ca-certificates is on the real system, not in the scratch database.
rpm_scratch -i --nodeps "${foreign_rpm[@]}" "$rpm" >"$scratch/rpm.log" 2>&1 || { cat "$scratch/rpm.log"; fail "rpm -i"; }
[ "$(rpm -qp --requires "$rpm" 2>/dev/null | grep -v '^rpmlib(' | sort)" = ca-certificates ] ||
  fail "the .rpm requires [$(rpm -qp --requires "$rpm" 2>/dev/null)]"
[ "$("$rpm_root/usr/bin/brindlecove" version)" = "$version" ] || fail "the .rpm's brindlecove version differs"
(cd "$rpm_root/usr" && find . -type f | sort) >"$scratch/rpm.files"
diff -u "$scratch/package.files" "$scratch/rpm.files" || fail "the .rpm's files differ from the .deb's"
rpm_scratch -e brindlecove >"$scratch/rpm.log" 2>&1 || { cat "$scratch/rpm.log"; fail "rpm -e"; }
[ -z "$(cd "$rpm_root" && find usr -type f 2>/dev/null)" ] || fail "rpm -e left files behind"

# The tarball: the program's own files under one top directory, as `cmake --install` lays
# them out, and nothing else.
tarballs=("$scratch"/out/brindlecove-*-"$archive_system".tar.gz)
[ -f "${tarballs[0]}" ] || fail "no tarball in $(ls "$scratch/out")"
tarball=${tarballs[0]}
top=$(basename "$tarball" .tar.gz)
tar -tzf "$tarball" | grep -v '/$' | sort >"$scratch/tarball.files"
sort >"$scratch/tarball.wanted" <<EOF_LIST
$top/bin/brindlecove
$top/share/bash-completion/completions/brindlecove
$top/share/doc/brindlecove/README.md
$top/share/doc/brindlecove/catalogue.json
$top/share/fish/vendor_completions.d/brindlecove.fish
$top/share/man/man1/brindlecove.1.gz
$top/share/zsh/vendor-completions/_brindlecove
EOF_LIST
diff -u "$scratch/tarball.wanted" "$scratch/tarball.files" || fail "the tarball holds other files"
echo "package checks passed: $(basename "$deb") $(basename "$rpm") $(basename "$tarball")"
