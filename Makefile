# Thin wrapper: everything real lives in scripts/ and CMake.
BUILD ?= build
# CI treats compiler warnings as errors.
CMAKE_FLAGS ?= $(if $(CI),-DZILT_WERROR=ON,)
# Builds in other folders of this tree (the release builds of `make dist` and
# the update test) reuse these objects through ccache.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
.PHONY: setup build ui native test check lint run bench clean dist deb

setup:
	scripts/setup.sh

ui: setup
	npm run build --workspace ui

# UPDATE_E2E=OFF leaves out the self-update end-to-end test (it builds two releases).
UPDATE_E2E ?= ON

native: setup ui
	cmake -S . -B $(BUILD) -G Ninja -DZILT_RELEASE=OFF -DZILT_UPDATE_E2E=$(UPDATE_E2E) $(CMAKE_FLAGS)
	cmake --build $(BUILD)

build: native

test: build
	scripts/test.sh

# The fast inner loop: native unit tests and relay tests on the memory store (ctest labels unit
# and relay), UI and phone unit tests; no display, no keyring, no Redis, no end-to-end suites.
check: setup ui
	cmake -S . -B $(BUILD) -G Ninja -DZILT_RELEASE=OFF $(CMAKE_FLAGS)
	cmake --build $(BUILD) --target zilt_check_tests
	ctest --test-dir $(BUILD) -L '^(unit|relay)$$' --no-tests=error --output-on-failure -j$$(nproc) --timeout 300
	npm run test:unit --workspaces

# Formatting, types and lint only.
lint: setup
	scripts/lint.sh

# A local relay and the desktop app against it (under Xvfb when there is no display).
run: build
	scripts/run.sh $(BUILD)

# The desktop app's benchmarks; the others' commands are in bench/BENCHMARKS.md.
bench: build
	bench/desktop_bench.sh $(BUILD)
	@echo "Relay, relay client and one-time code benchmarks: see their commands in bench/BENCHMARKS.md"

# A release tarball in dist/ (see scripts/dist.sh for VERSION, UPDATE_PUBKEY_FILE, UPDATE_ENDPOINT, RELAY_URL).
dist: ui
	VERSION="$(VERSION)" UPDATE_PUBKEY="$(UPDATE_PUBKEY)" UPDATE_PUBKEY_FILE="$(UPDATE_PUBKEY_FILE)" \
	UPDATE_ENDPOINT="$(UPDATE_ENDPOINT)" RELAY_URL="$(RELAY_URL)" scripts/dist.sh

# The same build as a Debian package that leaves updates to the system.
deb: ui
	DEB=1 VERSION="$(VERSION)" UPDATE_PUBKEY="$(UPDATE_PUBKEY)" UPDATE_PUBKEY_FILE="$(UPDATE_PUBKEY_FILE)" \
	UPDATE_ENDPOINT="$(UPDATE_ENDPOINT)" RELAY_URL="$(RELAY_URL)" scripts/dist.sh

clean:
	rm -rf $(BUILD) $(BUILD)-e2e-dist build-address build-thread build-dist dist ui/dist
