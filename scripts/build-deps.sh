#!/usr/bin/env bash
# Builds the static libraries that the program links, from Debian 13's source packages
# with Debian's patches, for one target:
#
#   scripts/build-deps.sh linux-x86_64        # gcc; zlib, OpenSSL, c-ares, libcurl
#   scripts/build-deps.sh linux-arm64         # Debian's aarch64 cross gcc; the same four
#   scripts/build-deps.sh windows             # mingw-w64; libcurl only (Schannel, mingw-w64 zlib)
#   scripts/build-deps.sh macos-arm64         # Zig (scripts/zig-cc.sh); zlib, OpenSSL, libcurl
#   scripts/build-deps.sh macos-x86_64        #   with the system's resolver, no c-ares
#   scripts/build-deps.sh twin-linux-x86_64   # Zig for Linux x86-64 (musl), as for macOS
#
# Every target gets the same libcurl: HTTP and HTTPS only, the same features left out,
# and the same OpenSSL options wherever OpenSSL is used. The builds take minutes, so each
# is kept outside any build tree, keyed by the target and the Debian versions of its
# sources, and reused:
#
#   ${XDG_CACHE_HOME:-~/.cache}/brindlecove/deps-<target>-r<recipe>-<library>-<version>.../
#     {include,lib,VERSIONS}
#
# Several runs may go at once (make test builds its trees side by side): runs for one
# target wait for each other, and the second finds the first one's entry.
#
# Prints that directory on stdout; everything else goes to stderr. The sources are the
# newest that apt offers (Debian 13 and its security updates: scripts/setup.sh adds the
# deb-src entries), so a rebuild after Debian publishes a fix picks it up. When the archive
# does not serve that version (its index can name files that are gone), the next older one
# is taken, with a warning naming both; when none can be fetched, the build fails.
set -euo pipefail

# Bumped whenever the options below change, so that no older build is taken for a new one.
recipe=4

targets="linux-x86_64, linux-arm64, windows, macos-arm64, macos-x86_64 or twin-linux-x86_64"
target=${1:?usage: build-deps.sh TARGET ($targets)}
fail() {
  echo "build-deps: $*" >&2
  exit 1
}

# Per target: the libraries to build, the C compiler and archiver, the host triplet for
# configure, OpenSSL's name for the platform, and libcurl's own options for the target.
# libcurl uses whichever of zlib, OpenSSL and c-ares were built before it.
zig_cc=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/zig-cc.sh
# The Zig targets: Zig compiles for the target named (the lowest macOS versions the
# program runs on are part of it) and LLVM's archiver writes the archives, in the format
# of the target's objects.
use_zig() {  # ZIG_TARGET
  cc="$zig_cc $1 cc" ar=llvm-ar-14 ranlib=llvm-ranlib-14
}
case $target in
  linux-x86_64)
    # c-ares resolves names: a static program must not load the host's NSS modules, which
    # getaddrinfo would do.
    libraries=(zlib openssl c-ares curl)
    cc=gcc ar=ar ranlib=ranlib host=x86_64-linux-gnu openssl_platform=linux-x86_64
    curl_target_options=() ;;
  linux-arm64)
    libraries=(zlib openssl c-ares curl)
    host=aarch64-linux-gnu
    cc=$host-gcc ar=$host-ar ranlib=$host-ranlib openssl_platform=linux-aarch64
    curl_target_options=() ;;
  windows)
    libraries=(curl)
    host=x86_64-w64-mingw32
    cc=$host-gcc-posix ar=$host-ar ranlib=$host-ranlib
    curl_target_options=(--with-schannel --with-zlib=/usr/$host --disable-pthreads
                         --enable-threaded-resolver) ;;
  macos-arm64 | macos-x86_64 | twin-linux-x86_64)
    # Names are resolved by the system's getaddrinfo on a libcurl thread, so that macOS
    # applies its own rules (VPN, /etc/resolver). The twin, a Linux build made the same
    # way to be tested here, does the same; its static musl reads /etc/hosts and
    # /etc/resolv.conf itself.
    libraries=(zlib openssl curl)
    curl_target_options=(--enable-threaded-resolver --disable-ares)
    case $target in
      macos-*)
        # OpenSSL's random source on Apple systems would include CommonCrypto's headers,
        # which Zig does not carry; getentropy() of libSystem (macOS 10.12 and newer) is it.
        target_cflags="-DOPENSSL_NO_APPLE_CRYPTO_RANDOM" ;;&
      macos-arm64)
        use_zig aarch64-macos.11.0
        host=aarch64-apple-darwin openssl_platform=darwin64-arm64-cc ;;
      macos-x86_64)
        use_zig x86_64-macos.11.0
        host=x86_64-apple-darwin openssl_platform=darwin64-x86_64-cc ;;
      twin-linux-x86_64)
        use_zig x86_64-linux-musl
        host=x86_64-linux-musl openssl_platform=linux-x86_64 ;;
    esac ;;
  *) fail "unknown target $target ($targets)" ;;
esac

cache_root=${XDG_CACHE_HOME:-$HOME/.cache}/brindlecove
source_cache=$cache_root/sources
lists=/var/lib/apt/lists

# The versions of a source package that apt offers, newest first, each with its suite.
offered_versions() {
  local lines=() line i j
  mapfile -t lines < <(apt-cache madison "$1" | awk -F' *[|] *' -v p="$1" \
    '$1 ~ "^ *"p"$" && $3 ~ / Sources$/ {split($3, where, " "); sub("/.*", "", where[2]); print $2, where[2]}' |
    sort -u)
  for ((i = 1; i < ${#lines[@]}; i++)); do  # insertion sort by Debian's version order
    line=${lines[i]}
    for ((j = i - 1; j >= 0; j--)); do
      dpkg --compare-versions "${lines[j]%% *}" ge "${line%% *}" && break
      lines[j + 1]=${lines[j]}
    done
    lines[j + 1]=$line
  done
  printf '%s\n' "${lines[@]}"
}

# Fetches one version of a source package into the source cache, which all targets
# share. A version that the archive does not serve (its index can name files that are
# gone) is marked, and tried again only after the next apt-get update.
fetch() {  # LIBRARY VERSION
  local dir=$source_cache/$1-${2//[^A-Za-z0-9.+~-]/_}
  [ -f "$dir/done" ] && return 0
  [ "$dir.unavailable" -nt "$lists" ] && return 1
  rm -rf "$dir.part"
  mkdir -p "$dir.part"
  echo "build-deps: fetching $1 $2" >&2
  if ! (cd "$dir.part" && apt-get source --download-only "$1=$2" >fetch.log 2>&1); then
    grep '^E:' "$dir.part/fetch.log" | head -n 2 >&2
    rm -rf "$dir.part"
    touch "$dir.unavailable"
    return 1
  fi
  touch "$dir.part/done"
  rm -rf "$dir" "$dir.unavailable"
  mv "$dir.part" "$dir"
}

# Takes the newest version of each library that can be fetched, and says so when that is
# not the newest one apt offers, or not Debian 13's. The source cache is every target's,
# so one run at a time fetches into it.
mkdir -p "$source_cache"
exec {sources_lock}>"$source_cache.lock"
flock "$sources_lock"
declare -A versions
key=r$recipe
for library in "${libraries[@]}"; do
  skipped=()
  previous=
  while read -r version suite; do
    [ -n "$version" ] && [ "$version" != "$previous" ] || continue
    previous=$version
    if fetch "$library" "$version"; then
      versions[$library]=$version
      break
    fi
    skipped+=("$version")
  done < <(offered_versions "$library")
  version=${versions[$library]:-}
  [ -n "$version" ] || fail "no source of $library could be fetched${skipped:+ (tried ${skipped[*]})}; \
scripts/setup.sh adds the deb-src entries for Debian 13, then apt-get update"
  if [ "${#skipped[@]}" -gt 0 ]; then
    echo "build-deps: warning: the archive does not serve $library ${skipped[*]}; using $version" >&2
  fi
  case $suite in
    trixie*) ;;
    *) echo "build-deps: warning: $library $version is from $suite, not Debian 13" >&2 ;;
  esac
  key+=-$library-${version//[^A-Za-z0-9.+~-]/_}
done
prefix=$cache_root/deps-$target-$key
exec {sources_lock}>&-

# A run that finds another building this target waits for it, then takes its entry.
exec {target_lock}>"$cache_root/deps-$target.lock"
flock "$target_lock"
if [ -f "$prefix/VERSIONS" ]; then
  echo "$prefix"
  exit 0
fi

mkdir -p "$cache_root"
work=$(mktemp -d "$cache_root/deps-build.XXXXXX")
trap 'rm -rf "$work"' EXIT
stage=$work/stage
mkdir -p "$stage/include" "$stage/lib"

# No path of this temporary tree reaches a library (debug information, __FILE__), so the
# libraries, and the program linked with them, are the same wherever they are built.
cflags="-O2 -ffile-prefix-map=$work=deps${target_cflags:+ $target_cflags}"
jobs=${JOBS:-$(nproc)}

# Unpacks a library's source with Debian's patches applied, then enters it. Dates that a
# build records (OpenSSL's "built on") are those of the Debian changelog, as in Debian's
# own builds.
unpack() {  # LIBRARY
  local version=${versions[$1]}
  dpkg-source --no-check -x "$source_cache/$1-${version//[^A-Za-z0-9.+~-]/_}"/*.dsc "$work/$1" >/dev/null
  cd "$work/$1"
  SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -STimestamp)
  export SOURCE_DATE_EPOCH
}

log_run() {  # LOG COMMAND...: runs it quietly, showing the log's end when it fails
  local log=$1
  shift
  "$@" >>"$log" 2>&1 || { tail -n 40 "$log" >&2; fail "$target: $* failed (log above)"; }
}

build_zlib() {
  unpack zlib
  CC=$cc AR=$ar RANLIB=$ranlib CFLAGS="$cflags" log_run build.log ./configure --static --prefix=/
  log_run build.log make -j "$jobs" libz.a
  cp libz.a "$stage/lib/"
  cp zlib.h zconf.h "$stage/include/"
}

# A small OpenSSL: no shared libraries, no loadable modules or engines, none of the
# legacy algorithms, no compression, no QUIC, no tests or documents. Nor the ciphers,
# digests and protocols that its TLS client never offers by default and nothing of the
# program uses (ARIA, Camellia, SM2/3/4, DTLS, SRP, CMP, time stamps and the like): its
# ClientHello is the same without them, and they were a fifth of its compiling. The
# directories it records are those of Debian's own build (/usr/lib/ssl for openssl.cnf),
# never this build's.
openssl_options=(no-shared no-tests no-module no-dso no-engine no-legacy no-comp no-quic
                 no-docs no-makedepend
                 no-aria no-bf no-camellia no-cast no-idea no-mdc2 no-rc2 no-rc4 no-rmd160
                 no-seed no-sm2 no-sm3 no-sm4 no-whirlpool no-siphash no-siv no-scrypt
                 no-cmp no-ts no-srtp no-dtls no-ec2m no-srp
                 --prefix=/usr --openssldir=/usr/lib/ssl --libdir=lib)
build_openssl() {
  unpack openssl
  if [ "$target" = macos-arm64 ]; then
    # Zig 0.11's Mach-O linker refuses absolute symbols, and the SVE ChaCha code leaves
    # one, an assembler constant. Named as an assembler-local (L) symbol it stays out of
    # the object's symbol table; the code assembled is the same.
    sed -i 's/\bmixin\b/Lmixin/g' crypto/chacha/asm/chacha-armv8-sve.pl
  fi
  CC=$cc AR=$ar RANLIB=$ranlib log_run build.log \
    perl ./Configure "$openssl_platform" "${openssl_options[@]}" $cflags
  # OpenSSL records the compiler's flags in the library (`openssl version -f`); written
  # here beforehand, they leave out the path map, which names this temporary tree.
  # The compiler by its name alone: Zig's wrapper sits in the checkout.
  perl util/mkbuildinf.pl "${cc##*/} ${cflags/ -ffile-prefix-map=$work=deps/} ${openssl_options[*]}" \
    "$openssl_platform" >crypto/buildinf.h
  log_run build.log make -j "$jobs" build_libs
  cp libssl.a libcrypto.a "$stage/lib/"
  cp -r include/openssl "$stage/include/"
}

# What the two autoconf builds (c-ares and libcurl) share: static libraries only, and no
# dependency tracking, which serves rebuilds (each of these builds runs once) and would
# have configure write a file for every source of the package, its tests included (most of
# a minute for curl).
autoconf_options=(--host="$host" --prefix=/ --disable-shared --enable-static
                  --disable-dependency-tracking)

# c-ares's configure finds the argument types of recv, recvfrom, send and getnameinfo by
# compiling every combination it knows, about a thousand compilations (two minutes and
# more). c-ares is built for glibc only, whose declarations are these, the very answers
# that those checks reach there; given as configure's cached results, they skip them.
cares_glibc_answers=(
  'curl_cv_func_recv_args=int,void *,size_t,int,ssize_t'
  'curl_cv_func_recvfrom_args=int,void *,size_t,int,struct sockaddr *,socklen_t *,ssize_t'
  'curl_cv_func_send_args=int,const void *,size_t,int,ssize_t'
  'curl_cv_func_getnameinfo_args=const struct sockaddr *,socklen_t,socklen_t,int'
)
build_c-ares() {
  unpack c-ares
  CC=$cc AR=$ar RANLIB=$ranlib CFLAGS="$cflags" log_run build.log \
    ./configure "${autoconf_options[@]}" --disable-tests "${cares_glibc_answers[@]}"
  log_run build.log make -C src/lib -j "$jobs"
  log_run build.log make -C src/lib install DESTDIR="$work/c-ares-install"
  log_run build.log make -C include install DESTDIR="$work/c-ares-install"
  cp "$work"/c-ares-install/lib/libcares.a "$stage/lib/"
  cp "$work"/c-ares-install/include/*.h "$stage/include/"
}

# Everything the program does not use is left out: other protocols, WebSockets, cookies,
# netrc, alt-svc/HSTS caches, DNS over HTTPS, the MIME, form and progress-meter code,
# optional libraries. No CA bundle or directory is compiled in, so nothing of the build
# machine's layout is baked in; the program finds the running system's.
build_curl() {
  unpack curl
  case $target in
    macos-*)
      # libcurl would call SystemConfiguration's SCDynamicStoreCopyProxies once, which
      # makes macOS's getaddrinfo turn an IPv4 address into a NAT64 one on an IPv6-only
      # network. That framework is one that Zig cannot link and the program would load
      # beside libSystem; names, which the service is reached by, resolve the same without.
      sed -i 's/^#    define CURL_MACOS_CALL_COPYPROXIES 1$//' lib/curl_setup.h
      sed -i "s/^    SYSCONFIG_LDFLAGS='-framework .*'$/    SYSCONFIG_LDFLAGS=/" configure ;;
  esac
  local libraries_options=()
  [ -f "$stage/lib/libz.a" ] && libraries_options+=(--with-zlib="$stage")
  [ -f "$stage/lib/libssl.a" ] && libraries_options+=(--with-openssl="$stage")
  [ -f "$stage/lib/libcares.a" ] && libraries_options+=(--enable-ares="$stage")
  # Only the libraries built here are found, never the build machine's.
  CC=$cc AR=$ar RANLIB=$ranlib CFLAGS="$cflags" \
    PKG_CONFIG_LIBDIR="$stage/lib/pkgconfig" PKG_CONFIG_PATH= \
    log_run build.log ./configure "${autoconf_options[@]}" \
    "${curl_target_options[@]}" "${libraries_options[@]}" \
    --without-ca-bundle --without-ca-path --without-ca-fallback \
    --disable-ftp --disable-file --disable-ldap --disable-ldaps --disable-rtsp --disable-dict \
    --disable-telnet --disable-tftp --disable-pop3 --disable-imap --disable-smb --disable-smtp \
    --disable-gopher --disable-mqtt --disable-websockets \
    --disable-cookies --disable-netrc --disable-alt-svc --disable-hsts --disable-doh \
    --disable-mime --disable-form-api --disable-progress-meter --disable-manual --disable-docs \
    --disable-tls-srp --disable-unix-sockets --disable-get-easy-options \
    --without-brotli --without-zstd --without-libpsl --without-libidn2 --without-nghttp2 \
    --without-librtmp --without-libssh2 --without-libssh --without-libgsasl
  # Only the library: neither the curl tool nor the copy of the library that curl's own
  # unit tests link.
  log_run build.log make -C lib -j "$jobs" libcurl.la
  cp lib/.libs/libcurl.a "$stage/lib/"
  mkdir -p "$stage/include/curl"
  cp include/curl/*.h "$stage/include/curl/"
}

for library in "${libraries[@]}"; do
  echo "build-deps: $target: building $library ${versions[$library]}" >&2
  (build_"$library")
  (cd "$stage" && echo "$library ${versions[$library]}" >>VERSIONS.part)
done
mv "$stage/VERSIONS.part" "$stage/VERSIONS"

# Moved into place whole, so an interrupted build never leaves a half-filled cache entry.
rm -rf "$prefix"
mv "$stage" "$prefix"
echo "build-deps: $target: cached in $prefix" >&2
echo "$prefix"
