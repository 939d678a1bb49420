# Thin wrapper over the CMake presets. `make run` builds and starts the app;
# `make test` builds and runs every test, then the unit tests under the sanitizers.
.PHONY: bootstrap build run test test-default test-asan

JOBS ?= $(shell nproc)
APP := build/default/src/ostrel-client

bootstrap:
	./scripts/bootstrap

build: bootstrap
	cmake --preset default
	cmake --build --preset default -j $(JOBS)

run: build
	@if [ -n "$$DISPLAY$$WAYLAND_DISPLAY" ]; then exec $(APP); \
	else echo "No display: starting Ostrel under Xvfb (xvfb-run)."; \
	exec xvfb-run -a -s "-screen 0 1920x1080x24" $(APP); fi

test-default: build
	ctest --preset default

test-asan: bootstrap
	cmake --preset asan
	cmake --build --preset asan -j $(JOBS)
	ctest --preset asan

test: test-default test-asan
