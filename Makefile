# The two commands of the README:
#   make run    builds and starts the window
#   make test   builds and passes every test
# Both first install whatever Debian packages are missing.

PACKAGES := cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev \
            qt6-base-dev qt6-base-dev-tools libgl-dev \
            xvfb xauth xdotool x11-apps imagemagick fonts-ipafont-gothic \
            clang libclang-rt-14-dev time python3 dpkg-dev

# Seconds each fuzz target runs: FUZZ_SECONDS for `make fuzz`, FUZZ_TEST_SECONDS
# for the short run of `make test` that replays the seeds and shows a regression.
FUZZ_SECONDS ?= 60
FUZZ_TEST_SECONDS ?= 20

# Debian's own compiler and linker flags with every hardening feature, as a
# Debian package build exports them; the hardened tree is built with these.
DEB_FLAGS := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh

.PHONY: all deps build run test test-hardened build-hardened test-sanitize fuzz-build test-fuzz fuzz bench clean

all: build

deps:
	@tools/install-deps $(PACKAGES)

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	tools/run-window build/app/Orvella

test: build
	ctest --preset default
	@$(MAKE) --no-print-directory test-hardened test-sanitize test-fuzz

# The Release build a distribution makes, with its tests; the end-to-end run
# in Xvfb is left to the plain build.
build-hardened: deps
	eval "$$($(DEB_FLAGS))" && cmake --preset hardened
	cmake --build --preset hardened

test-hardened: build-hardened
	ctest --preset hardened

# The core, orvella-shift, the window and their tests under ASan and UBSan
# (clang); the end-to-end run in Xvfb is left to the plain build.
test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

fuzz-build: deps
	cmake --preset fuzz
	cmake --build --preset fuzz

test-fuzz: fuzz-build
	fuzz/run $(FUZZ_TEST_SECONDS)

fuzz: fuzz-build
	fuzz/run $(FUZZ_SECONDS)

bench: deps
	bench/run

clean:
	rm -rf build build-hardened build-sanitize build-fuzz build-release
