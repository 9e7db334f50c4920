# Thin wrapper: everything real lives in scripts/ and CMake.
BUILD ?= build
.PHONY: setup build ui native test run bench clean

setup:
	scripts/setup.sh

ui: setup
	npm run build --workspace ui

native: setup ui
	cmake -S . -B $(BUILD) -G Ninja -DZILT_RELEASE=OFF
	cmake --build $(BUILD)

build: native

test: build
	scripts/test.sh

# A local relay and the desktop app against it (under Xvfb when there is no display).
run: build
	scripts/run.sh $(BUILD)

# The desktop app's benchmarks; the others' commands are in bench/BENCHMARKS.md.
bench: build
	bench/desktop_bench.sh $(BUILD)
	@echo "Relay, relay client and one-time code benchmarks: see their commands in bench/BENCHMARKS.md"

clean:
	rm -rf $(BUILD) ui/dist
