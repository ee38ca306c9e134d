# Entry points of the README. Each one installs what it needs first (scripts/setup.sh),
# so `make demo` and `make test` work on a fresh Debian machine run as root.

BUILD      ?= build
ASAN_BUILD ?= build-asan
FUZZ_BUILD ?= build-fuzz
BENCH_BUILD?= build-bench
WINDOWS_BUILD ?= build-windows
JOBS       ?= $(shell nproc)
FUZZ_SECONDS ?= 60

CMAKE_FLAGS = -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo

.PHONY: all setup build sandbox demo test test-asan windows test-windows bench fuzz install package format clean

all: build

setup:
	bash scripts/setup.sh

build: setup
	cmake -S . -B $(BUILD) $(CMAKE_FLAGS)
	cmake --build $(BUILD) -j $(JOBS)

# The local stand-in of the service, for the demo and the interop tests.
sandbox: setup
	cd sandbox && npm ci --no-audit --no-fund --loglevel=error

demo: build sandbox
	bash scripts/demo.sh $(BUILD)

test: build sandbox
	ctest --test-dir $(BUILD) --output-on-failure -j $(JOBS)
	$(MAKE) test-asan
	$(MAKE) test-windows

# The whole suite again under AddressSanitizer and UndefinedBehaviorSanitizer.
test-asan: setup
	cmake -S . -B $(ASAN_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Debug -DBRINDLECOVE_SANITIZE=ON
	cmake --build $(ASAN_BUILD) -j $(JOBS)
	ASAN_OPTIONS=detect_leaks=1 ctest --test-dir $(ASAN_BUILD) --output-on-failure -j $(JOBS)

# The Windows x86-64 build, cross-compiled with mingw-w64: brindlecove.exe and the release
# zip in $(WINDOWS_BUILD). Like the Linux build, it links a static libcurl that configuring
# builds once and caches (scripts/build-curl.sh). The zip's PowerShell completion comes from
# the native build's brindlecove-docgen.
windows: build
	cmake -S . -B $(WINDOWS_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release \
	  -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake \
	  -DBRINDLECOVE_POWERSHELL_COMPLETION=$(abspath $(BUILD))/share/completions/brindlecove.ps1
	cmake --build $(WINDOWS_BUILD) -j $(JOBS) --target windows_zip

# Every unit and program test of the Windows build, run under wine.
test-windows: windows sandbox
	cmake --build $(WINDOWS_BUILD) -j $(JOBS)
	bash scripts/test-windows.sh $(WINDOWS_BUILD) -j $(JOBS)

bench: setup
	cmake -S . -B $(BENCH_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=Release -DBRINDLECOVE_BENCH=ON -DBRINDLECOVE_TESTS=OFF
	cmake --build $(BENCH_BUILD) -j $(JOBS)
	bash bench/run.sh $(BENCH_BUILD)

fuzz:
	WITH_CLANG=1 bash scripts/setup.sh
	CC=clang-19 CXX=clang++-19 cmake -S . -B $(FUZZ_BUILD) -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
	  -DBRINDLECOVE_FUZZ=ON -DBRINDLECOVE_TESTS=OFF
	cmake --build $(FUZZ_BUILD) -j $(JOBS)
	bash fuzz/run.sh $(FUZZ_BUILD) $(FUZZ_SECONDS)

install: build
	cmake --install $(BUILD)

# The .deb, the .rpm and the tarball of the static Linux executable, in $(BUILD).
package: build
	cmake --build $(BUILD) --target package

format:
	git ls-files '*.cpp' '*.h' | grep -v unicode_tables | xargs clang-format -i

clean:
	rm -rf $(BUILD) $(ASAN_BUILD) $(FUZZ_BUILD) $(BENCH_BUILD) $(WINDOWS_BUILD)
