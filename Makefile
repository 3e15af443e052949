# The README's commands. Each installs what is missing first.
.PHONY: play test check build bench fuzz deps test-deps clean web play-web bench-web install uninstall deb

# What building and playing need; the tests' toolchain comes with `make test` alone.
deps:
	@scripts/install-deps play

test-deps:
	@scripts/install-deps test

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

play: build
	./build/krv

# The optimised game with its SDL module, manual page, desktop entry, icons and metainfo:
# `make install`, or `make install PREFIX=/usr DESTDIR=/tmp/root` for a staged tree.
PREFIX ?= /usr/local
install: deps
	cmake --preset release -DCMAKE_INSTALL_PREFIX="$(PREFIX)" >/dev/null
	cmake --build --preset release
	DESTDIR="$(DESTDIR)" cmake --install build

# Removes what the last `make install` put there, as its manifest lists it: give it the same
# DESTDIR.
uninstall:
	DESTDIR="$(DESTDIR)" scripts/uninstall build/install_manifest.txt

# The Debian package, checked by lintian: build-deb/krv_<version>_<arch>.deb.
deb: deps
	@scripts/install-deps deb
	scripts/build-deb

# Everything: the format, the tests under the sanitizers (those timed against the clock
# after the rest), the concurrency tests under ThreadSanitizer, the clang build and
# clang-tidy, and a few seconds of every fuzz target.
test: test-deps web
	@scripts/install-deps deb
	cd tests/web && npm ci --no-audit --no-fund --silent
	scripts/check-format
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan
	ctest --preset asan-realtime
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan --target krv_concurrency_tests
	ctest --preset tsan
	cmake --preset clang >/dev/null
	cmake --build --preset clang
	scripts/check-tidy
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	FUZZ_SECONDS=5 scripts/run-fuzz

# The quick loop: the format, and the unit and simulated-host tests (all but those timed
# against the clock), in under a minute once built.
check: test-deps
	scripts/check-format
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset check

bench: test-deps build
	@scripts/run-bench-deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	./build-bench/krv_bench

fuzz: test-deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	scripts/run-fuzz

# The page: WebAssembly from the same sources, three files in build-web/.
web: deps
	@scripts/install-deps web
	NODE_PATH=/usr/share/nodejs emcmake cmake -S web -B build-web-cmake -G Ninja >/dev/null
	NODE_PATH=/usr/share/nodejs cmake --build build-web-cmake

# `make play-web PORT=8081` when 8080 is taken.
PORT ?= 8080
play-web: web
	@scripts/serve-web "$(PORT)" build-web

bench-web: test-deps web
	cd tests/web && npm ci --no-audit --no-fund --silent
	node bench/web_bench.mjs

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-clang build-web build-web-cmake build-deb
