# Entry points. `make test` installs what is missing, configures, builds and
# runs every test. PRESET=ci builds with the sanitizers.
PRESET ?= dev
JOBS ?= $(shell nproc)

.PHONY: deps configure build test bench clean

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

test: build
	cd build/$(PRESET) && ctest --output-on-failure -j $(JOBS)

bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	./build/bench/bench/tolvik_bench

clean:
	rm -rf build
