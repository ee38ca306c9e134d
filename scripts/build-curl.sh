#!/usr/bin/env bash
# Builds the static libcurl that the program links, from Debian's own curl source, for
# one target:
#
#   scripts/build-curl.sh linux     # x86-64 Linux: OpenSSL, c-ares and zlib from Debian's
#                                   # static libraries (libssl-dev, libc-ares-dev, zlib1g-dev)
#   scripts/build-curl.sh windows   # cross-built with mingw-w64: Schannel and mingw-w64 zlib
#
# HTTP and HTTPS only, the same features left out on both. The build takes minutes, so
# the result is kept outside any build tree, keyed by target and Debian version, and
# reused:
#
#   ${XDG_CACHE_HOME:-~/.cache}/brindlecove/curl-<target>-<version>/{include,lib}
#
# Prints that directory on stdout; everything else goes to stderr. Rebuilding after
# Debian publishes a fixed curl picks up the fix, since the version names the cache entry.
set -euo pipefail

target=${1:?usage: build-curl.sh linux|windows}
case $target in
  linux)
    host=
    # c-ares resolves names: a static program must not load the host's NSS modules,
    # which getaddrinfo would do. No CA bundle or directory is compiled in, so nothing of
    # the build machine's layout is baked in; the program finds the running system's.
    target_options=(--with-openssl --with-zlib --enable-ares) ;;
  windows)
    host=x86_64-w64-mingw32
    target_options=(--host=$host --with-schannel --with-zlib=/usr/$host
                    --disable-pthreads --enable-threaded-resolver) ;;
  *) echo "build-curl: unknown target $target (linux or windows)" >&2; exit 2 ;;
esac

# The newest curl source of this machine's Debian release that apt offers (its security
# updates included). Source entries of other releases may be there too, for other work;
# their curl is not what this recipe was made for.
release=$(. /etc/os-release && echo "${VERSION_CODENAME:-}")
version=
while read -r candidate; do
  if [ -z "$version" ] || dpkg --compare-versions "$candidate" gt "$version"; then
    version=$candidate
  fi
done < <(apt-cache madison curl |
  awk -F' [|] ' -v release="$release" '$3 ~ ("[ /]" release "([-/][^ ]*)? Sources$") { print $2 }')
if [ -z "$version" ]; then
  echo "build-curl: apt knows no curl source package of Debian $release (scripts/setup.sh adds a deb-src entry)" >&2
  exit 1
fi

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/brindlecove
prefix=$cache_root/curl-$target-${version//[^A-Za-z0-9.+~-]/_}

if [ -f "$prefix/lib/libcurl.a" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/curl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "build-curl: fetching curl $version source" >&2
apt-get source --download-only "curl=$version" >&2
dpkg-source --no-check -x curl_*.dsc source >&2
cd source

echo "build-curl: configuring for $target" >&2
# Everything the program does not use is left out: other protocols, cookies, netrc,
# alt-svc/HSTS caches, DNS over HTTPS, the MIME and progress-meter code, optional libraries.
# The temporary source path is mapped away so that the library, and the program linked
# with it, come out the same wherever they are built.
CFLAGS="-O2 -ffile-prefix-map=$work/source=curl" ./configure --prefix="$work/install" \
  "${target_options[@]}" \
  --disable-shared --enable-static \
  --without-ca-bundle --without-ca-path \
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
  --disable-gopher --disable-mqtt \
  --disable-cookies --disable-netrc --disable-alt-svc --disable-hsts --disable-doh \
  --disable-mime --disable-progress-meter --disable-manual --disable-tls-srp --disable-ntlm-wb \
  --disable-unix-sockets --disable-get-easy-options \
  --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 \
  --without-librtmp --without-libssh2 --without-libssh --without-libgsasl >configure.log 2>&1 \
  || { tail -n 40 configure.log >&2; exit 1; }

echo "build-curl: compiling (a few minutes)" >&2
# Only the library: the curl tool is not needed.
make -C lib -j "${JOBS:-$(nproc)}" >make.log 2>&1 || { tail -n 40 make.log >&2; exit 1; }
make -C lib install >>make.log 2>&1
make -C include install >>make.log 2>&1

# Moved into place whole, so an interrupted build never leaves a half-filled cache entry.
rm -rf "$prefix"
mv "$work/install" "$prefix"
echo "build-curl: cached in $prefix" >&2
echo "$prefix"
