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

# Everything: the format, the tests under the sanitizers, the concurrency tests under
# ThreadSanitizer, the clang build and clang-tidy, and a few seconds of every fuzz target.
# The sanitizer tests run side by side, but for those that need the machine to themselves
# (they run alone); meanwhile the ThreadSanitizer, clang and fuzz trees are built and
# clang-tidy runs, at the lowest priority and four jobs at most, so that the tests take the
# cores first. Its log: build-asan/beside-tests.log.
BESIDE_TESTS = cmake --build --preset tsan --target krv_concurrency_tests -j 4 && \
	cmake --build --preset clang -j 4 && TIDY_JOBS=4 scripts/check-tidy && \
	cmake --build --preset fuzz -j 4
test: test-deps web
	@scripts/install-deps deb
	cd tests/web && npm ci --no-audit --no-fund --silent
	scripts/check-format
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	cmake --preset tsan >/dev/null
	cmake --preset clang >/dev/null
	cmake --preset fuzz >/dev/null
	@nice -n 19 sh -c '$(BESIDE_TESTS)' >build-asan/beside-tests.log 2>&1 & beside=$$!; \
	rm -f build-asan/run-again.log; \
	ctest --preset asan-all; tests=$$?; \
	if [ -s build-asan/run-again.log ]; then \
	  echo "make test: these tests failed once and were run again:"; \
	  cat build-asan/run-again.log; \
	fi; \
	wait $$beside; built=$$?; \
	if [ $$built -ne 0 ]; then cat build-asan/beside-tests.log; fi; \
	[ $$tests -eq 0 ] && [ $$built -eq 0 ]
	ctest --preset tsan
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
