# Entry points. `make test` installs what is missing, configures, builds and
# runs every test. PRESET=ci builds with the sanitizers.
PRESET ?= dev
JOBS ?= $(shell nproc)

.PHONY: deps configure build test bench clean run demo

deps:
	bash scripts/install-deps.sh

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET) -j $(JOBS)

# Installs what the application needs, builds it alone (Release, in
# build/app, apart from the test build) and starts it on this desktop.
# TOLVIK_OAUTH_CLIENT_ID=<client id> (on the command line or in the
# environment) builds in the OAuth client id that signing in to Cloudflare
# needs; the build folder keeps it for later runs.
run:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make run: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2; exit 1; fi
	bash scripts/install-deps.sh --app
	cmake --preset app $(if $(TOLVIK_OAUTH_CLIENT_ID),-DTOLVIK_OAUTH_CLIENT_ID=$(TOLVIK_OAUTH_CLIENT_ID))
	cmake --build --preset app -j $(JOBS) --target tolvik
	./build/app/Tolvik/tolvik

# Tolvik against the fake Cloudflare's lively scenario on this desktop, in a
# private session of its own (temporary settings and keyring): for seeing the
# whole program without a Cloudflare account. Development only.
demo:
	@if [ -z "$$DISPLAY" ] && [ -z "$$WAYLAND_DISPLAY" ]; then \
	  echo "make demo: no graphical display (neither DISPLAY nor WAYLAND_DISPLAY is set)" >&2; exit 1; fi
	$(MAKE) configure
	cmake --build --preset $(PRESET) -j $(JOBS) --target tolvik tolvik-e2e-desktop
	scripts/test-session.sh --host-display -- python3 tests/e2e/demo.py \
	  --tolvik ./build/$(PRESET)/Tolvik/tolvik --helper ./build/$(PRESET)/tests/tolvik-e2e-desktop

test: build
	cd build/$(PRESET) && ctest --output-on-failure -j $(JOBS)

# Every benchmark, each beside its floor: the engine and MCP, the Build Log
# view, the Deployments tab, the platform calls on the main thread, the tray
# program (TRAY_SECONDS of idling per run) and the MCP listener.
TRAY_SECONDS ?= 120
bench: deps
	cmake --preset bench
	cmake --build --preset bench -j $(JOBS)
	./build/bench/bench/tolvik_bench
	./build/bench/bench/listener_quick_bench
	./build/bench/bench/buildlog_bench
	./build/bench/bench/deployments_bench
	scripts/test-session.sh -- ./build/bench/bench/platform_hold_bench --baseline
	bash scripts/bench-tray.sh $(TRAY_SECONDS)
	bash bench/listener/run.sh

clean:
	rm -rf build
