#!/usr/bin/env bash
# The Debian package: built from the configured build tree with CPack, checked by lintian,
# installed with dpkg into a scratch root that has a dpkg database of its own (the real
# system is left alone), run from there, its man page found by man, and removed again.
# Also checks that `cmake --install` installs the same files.
#
#   package_test.sh BUILD_DIR CURL_MIN_VERSION
set -euo pipefail
build=$1
curl_min=$2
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

depends=$(dpkg-deb -f "$deb" Depends)
[[ $depends == *"libcurl4 (>= $curl_min)"* ]] || fail "Depends lacks libcurl4 (>= $curl_min): $depends"
[[ $depends == *libc6* ]] || fail "Depends lacks libc6 (from dpkg-shlibdeps): $depends"

# Errors fail the package; the output shows warnings too, for whoever reads the log.
lintian --fail-on error --tag-display-limit 0 "$deb" || fail "lintian found errors"

root=$scratch/root
admin=$root/var/lib/dpkg
mkdir -p "$admin/info" "$admin/updates" "$admin/triggers"
touch "$admin/status"
dpkg_scratch() {
  # libcurl4 is installed on the real system, not in the scratch database.
  dpkg --instdir="$root" --admindir="$admin" --force-not-root --force-depends \
    --force-script-chrootless --log=/dev/null "$@"
}
dpkg_scratch -i "$deb" >"$scratch/dpkg.log" 2>&1 || { cat "$scratch/dpkg.log"; fail "dpkg -i"; }

version=$("$root/usr/bin/brindlecove" version)
[[ $version == "brindlecove "* ]] || fail "brindlecove version printed [$version]"

page=$(MANPATH="$root/usr/share/man" man -w brindlecove)
[ "$page" = "$root/usr/share/man/man1/brindlecove.1.gz" ] || fail "man -w found [$page]"

for f in usr/share/bash-completion/completions/brindlecove \
         usr/share/zsh/vendor-completions/_brindlecove \
         usr/share/fish/vendor_completions.d/brindlecove.fish \
         usr/share/doc/brindlecove/README.md; do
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
echo "package checks passed: $(basename "$deb")"
