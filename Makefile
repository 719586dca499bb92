# The two commands of README.md. Both work in a fresh clone on Debian 12: as root they install what
# is missing with apt-get; as a user they print the apt-get line to run.

PACKAGES := cmake make g++ pkg-config qt6-base-dev libx11-dev libxrandr-dev libxext-dev libglib2.0-dev \
            libglib2.0-bin xvfb xauth x11-xkb-utils xkb-data fonts-dejavu-core dbus dbus-bin \
            dbus-daemon dbus-session-bus-common dconf-service dconf-gsettings-backend dconf-cli \
            gsettings-desktop-schemas xfconf libxfconf-0-3 trayer xdotool nodejs
BENCH_PACKAGES := feh

PRESET := default
# What `make run` needs: the program, its control and the tools that register them.
PROGRAM_TARGETS := Ondrelle ondrelle-control ondrelle-regsvr ondrelle-sysinfo-key
BUILD_DIR := build

.PHONY: deps bench-deps configure build test run bench clean format

deps:
	@./.ci/ensure-packages $(PACKAGES)

bench-deps:
	@./.ci/ensure-packages $(PACKAGES) $(BENCH_PACKAGES)

configure: deps
	cmake --preset $(PRESET)

build: configure
	cmake --build --preset $(PRESET)

test: build
	ctest --preset $(PRESET)

# Builds, registers the control and starts Ondrelle on this session's display.
run:
ifeq ($(strip $(DISPLAY)$(WAYLAND_DISPLAY)),)
	$(error make run needs a desktop session: neither DISPLAY nor WAYLAND_DISPLAY is set)
endif
	@$(MAKE) --no-print-directory configure
	cmake --build --preset $(PRESET) --target $(PROGRAM_TARGETS)
	@./tools/run-ondrelle.sh

bench: bench-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	cmake --build $(BUILD_DIR) --target bench -- --no-print-directory

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
