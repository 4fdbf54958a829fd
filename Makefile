# The commands of the README:
#   make run      builds and starts the window
#   make test     builds and passes every test, the Windows build's under wine too
#   make deb      builds the Debian package
#   make windows  builds the Windows zip
# Each first installs whatever Debian packages it needs that are missing.

# Building the window and the command line, and starting the window (on a
# virtual X display where there is none).
RUN_PACKAGES := cmake ninja-build g++ make pkgconf qt6-base-dev qt6-base-dev-tools libgl-dev gettext \
                libexpat1-dev libzip-dev zlib1g-dev librsvg2-bin qt6-translations-l10n \
                fonts-ipafont-gothic xvfb xauth
# Everything: the above, the tests, the sanitizer and fuzz builds, the window's
# end-to-end run, the hardened build and its package checks (groff renders the
# manual pages), the benchmarks.
PACKAGES := $(RUN_PACKAGES) libgtest-dev libgmock-dev libbenchmark-dev \
            xdotool x11-apps x11-utils imagemagick clang libclang-rt-14-dev time python3 \
            zip unzip acl attr dpkg-dev file lintian appstream groff-base
# Building the Debian package: Debian's flags, dpkg-shlibdeps and file for CPack.
DEB_PACKAGES := $(RUN_PACKAGES) dpkg-dev file
# Cross-building for Windows and testing under wine: the MinGW-w64 compiler
# and zlib; GoogleTest's source; dpkg-dev, the archive key and autotools to
# fetch and build expat and libzip from Debian's sources of the versions
# libexpat1-dev and libzip-dev have here; wine, and the locales the tests
# make a Japanese locale from, which has wine speak Japanese; librsvg2-bin
# and imagemagick to make the window's icon; Xvfb, xdotool, a Japanese
# font and python3 (which drops files on the window) for the window's
# end-to-end run under wine.
WINDOWS_PACKAGES := cmake ninja-build make g++-mingw-w64-x86-64-posix mingw-w64-tools \
                    libz-mingw-w64-dev googletest libexpat1-dev libzip-dev dpkg-dev \
                    debian-archive-keyring autoconf automake libtool wine wine64 locales \
                    librsvg2-bin imagemagick xvfb xdotool fonts-ipafont-gothic python3

# Seconds each fuzz target runs: FUZZ_SECONDS for `make fuzz`, the long run (20
# minutes a target, one target after the other), FUZZ_TEST_SECONDS for the
# short run of `make test` that replays the seeds and shows a regression, on
# one core. FUZZ_JOBS worker processes fuzz each target of the long run side
# by side (its executions are then those of all the workers): under the
# sanitizers, one core does not reach 10 million executions of the slower
# targets in 20 minutes.
FUZZ_SECONDS ?= 1200
FUZZ_TEST_SECONDS ?= 20
FUZZ_JOBS ?= 2

# Debian's own compiler and linker flags with every hardening feature, as a
# Debian package build exports them; the hardened tree is built with these.
DEB_FLAGS := DEB_BUILD_MAINT_OPTIONS=hardening=+all dpkg-buildflags --export=sh

.PHONY: all deps deps-run deps-deb deps-windows build build-tests run test test-default test-hardened \
        build-hardened deb test-sanitize fuzz-build test-fuzz fuzz bench windows test-windows clean

all: build

deps:
	@tools/install-deps $(PACKAGES)

deps-run:
	@tools/install-deps $(RUN_PACKAGES)

deps-deb:
	@tools/install-deps $(DEB_PACKAGES)

# The packages, then expat, libzip and musl's memchr for Windows (once; kept in build-windows/deps).
deps-windows:
	@tools/install-deps $(WINDOWS_PACKAGES)
	tools/build-windows-deps build-windows

# The window and orvella-shift without the tests, which need GoogleTest.
build: deps-run
	cmake --preset default -DORVELLA_BUILD_TESTS=OFF
	cmake --build --preset default

build-tests: deps
	cmake --preset default -DORVELLA_BUILD_TESTS=ON
	cmake --build --preset default

run: build
	tools/run-window build/app/qt/Orvella

# Every suite runs, even after one has failed; the summary at the end names
# each failed test.
test: deps
	@tools/run-suites test-default test-hardened test-sanitize test-fuzz test-windows

test-default: build-tests
	ctest --preset default

# The Release build a distribution makes, with its tests; the end-to-end run
# in Xvfb is left to the plain build.
build-hardened: deps
	eval "$$($(DEB_FLAGS))" && cmake --preset hardened
	cmake --build --preset hardened

test-hardened: build-hardened
	ctest --preset hardened

# The package from the hardened tree, without building the tests.
deb: deps-deb
	eval "$$($(DEB_FLAGS))" && cmake --preset hardened -DORVELLA_BUILD_TESTS=OFF
	cmake --build --preset hardened
	cd build-hardened && cpack -G DEB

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
	JOBS=$(FUZZ_JOBS) fuzz/run $(FUZZ_SECONDS)

bench: deps deps-windows
	bench/run
	bench/cores

# The Windows build, cross-compiled with MinGW-w64 into build-windows/, and
# its zip, build-windows/orvella-VERSION-win64.zip.
windows: deps-windows
	cmake --preset windows -DORVELLA_BUILD_TESTS=OFF
	cmake --build --preset windows
	cd build-windows && cpack

# Its tests, run under wine in a prefix inside build-windows/; one of them
# compares orvella-shift.exe with the Linux build's orvella-shift, which
# `make test` has built before.
test-windows: deps-windows
	cmake --preset windows -DORVELLA_BUILD_TESTS=ON
	cmake --build --preset windows
	ctest --preset windows

clean:
	rm -rf build build-hardened build-sanitize build-fuzz build-release build-windows
