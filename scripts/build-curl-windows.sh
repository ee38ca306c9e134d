#!/usr/bin/env bash
# Builds the static libcurl the Windows executable links: Debian's own curl source (the
# version the Linux build uses), cross-compiled with mingw-w64, TLS through Schannel,
# gzip through mingw-w64 zlib, HTTP and HTTPS only. The build takes minutes, so the
# result is kept outside any build tree, keyed by the Debian version, and reused:
#
#   ${XDG_CACHE_HOME:-~/.cache}/brindlecove/curl-windows-<version>/{include,lib}
#
# Prints that directory on stdout; everything else goes to stderr.
set -euo pipefail

host=x86_64-w64-mingw32
version=$(dpkg-query -W -f='${source:Version}' libcurl4-openssl-dev)
cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/brindlecove
prefix=$cache_root/curl-windows-${version//[^A-Za-z0-9.+~-]/_}

if [ -f "$prefix/lib/libcurl.a" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/curl-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

echo "build-curl-windows: fetching curl $version source" >&2
apt-get source --download-only "curl=$version" >&2
dpkg-source --no-check -x curl_*.dsc source >&2
cd source

echo "build-curl-windows: configuring for $host" >&2
# Everything the program does not use is left out: other protocols, cookies, netrc,
# alt-svc/HSTS caches, DNS over HTTPS, the MIME and progress-meter code, optional libraries.
./configure --host=$host --prefix="$work/install" \
  --disable-shared --enable-static \
  --with-schannel --with-zlib=/usr/$host \
  --without-ca-bundle --without-ca-path \
  --disable-pthreads --enable-threaded-resolver \
  --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
  --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
  --disable-gopher --disable-mqtt \
  --disable-cookies --disable-netrc --disable-alt-svc --disable-hsts --disable-doh \
  --disable-mime --disable-progress-meter --disable-manual --disable-tls-srp --disable-ntlm-wb \
  --disable-unix-sockets --disable-get-easy-options \
  --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 \
  --without-librtmp --without-libssh2 --without-libssh --without-libgsasl >configure.log 2>&1 \
  || { tail -n 40 configure.log >&2; exit 1; }

echo "build-curl-windows: compiling (several minutes)" >&2
# Only the library: the curl tool is not needed.
make -C lib -j "${JOBS:-$(nproc)}" >make.log 2>&1 || { tail -n 40 make.log >&2; exit 1; }
make -C lib install >>make.log 2>&1
make -C include install >>make.log 2>&1

# Moved into place whole, so an interrupted build never leaves a half-filled cache entry.
rm -rf "$prefix"
mv "$work/install" "$prefix"
echo "build-curl-windows: cached in $prefix" >&2
echo "$prefix"
