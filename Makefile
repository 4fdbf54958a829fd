# The two commands of the README:
#   make run    builds and starts the window
#   make test   builds and passes every test
# Both first install whatever Debian packages are missing.

PACKAGES := cmake ninja-build g++ make libgtest-dev libgmock-dev libbenchmark-dev \
            qt6-base-dev qt6-base-dev-tools libgl-dev \
            xvfb xauth xdotool x11-apps imagemagick fonts-ipafont-gothic \
            clang libclang-rt-14-dev time

.PHONY: all deps build run test test-sanitize bench clean

all: build

deps:
	@tools/install-deps $(PACKAGES)

build: deps
	cmake --preset default
	cmake --build --preset default

run: build
	build/app/Orvella

test: build
	ctest --preset default

bench: deps
	bench/run

clean:
	rm -rf build build-sanitize build-release
