# The two commands of README.md. Both work in a fresh clone on Debian 12: as root they install what
# is missing with apt-get; as a user they print the apt-get line to run.

PACKAGES := cmake make g++ pkg-config qt6-base-dev libx11-dev libxrandr-dev libxext-dev libglib2.0-dev \
            libglib2.0-bin xvfb xauth x11-xkb-utils xkb-data fonts-dejavu-core dbus dbus-bin \
            dbus-daemon dbus-session-bus-common dconf-service dconf-gsettings-backend dconf-cli \
            gsettings-desktop-schemas xfconf libxfconf-0-3
BENCH_PACKAGES := feh
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
# Seconds each fuzz target runs: a minute by hand, less in CI (make fuzz FUZZ_SECONDS=20).
FUZZ_SECONDS := 60

PRESET := default
BUILD_DIR := build

.PHONY: deps bench-deps fuzz-deps configure build test test-sanitize fuzz bench clean format

deps:
	@./.ci/ensure-packages $(PACKAGES)

bench-deps:
	@./.ci/ensure-packages $(PACKAGES) $(BENCH_PACKAGES)

fuzz-deps:
	@./.ci/ensure-packages $(PACKAGES) $(FUZZ_PACKAGES)

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

# The whole suite again, built with AddressSanitizer and UndefinedBehaviorSanitizer in its own
# folder (build-sanitize/).
test-sanitize: deps
	cmake --preset sanitize
	cmake --build --preset sanitize
	ctest --preset sanitize

# The libFuzzer targets of fuzz/, built with clang in build-fuzz/, each run for FUZZ_SECONDS.
fuzz: fuzz-deps
	cmake -S fuzz -B build-fuzz -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
	      -DCMAKE_BUILD_TYPE=RelWithDebInfo
	cmake --build build-fuzz -j2
	./fuzz/run build-fuzz $(FUZZ_SECONDS)

bench: bench-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	cmake --build $(BUILD_DIR) --target bench -- --no-print-directory

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz
