# The README's commands. Each installs what is missing first.
.PHONY: play test build bench fuzz deps clean

deps:
	@scripts/install-deps

build: deps
	cmake --preset release >/dev/null
	cmake --build --preset release

play: build
	./build/krv

test: deps
	cmake --preset asan >/dev/null
	cmake --build --preset asan
	ctest --preset asan
	cmake --preset tsan >/dev/null
	cmake --build --preset tsan --target krv_concurrency_tests
	ctest --preset tsan
	cmake --preset clang >/dev/null
	cmake --build --preset clang

bench: deps build
	@scripts/run-bench-deps
	cmake --preset bench >/dev/null
	cmake --build --preset bench
	./build-bench/krv_bench

fuzz: deps
	cmake --preset fuzz >/dev/null
	cmake --build --preset fuzz
	scripts/run-fuzz

clean:
	rm -rf build build-asan build-tsan build-bench build-fuzz build-clang
