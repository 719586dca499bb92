# The two commands of README.md. Both work in a fresh clone on Debian 12: as root they install what
# is missing with apt-get; as a user they print the apt-get line to run.

PACKAGES := cmake make g++ pkg-config qt6-base-dev libx11-dev libxrandr-dev libxext-dev libglib2.0-dev \
            libglib2.0-bin xvfb xauth x11-xkb-utils xkb-data fonts-dejavu-core dbus dbus-bin \
            dbus-daemon dbus-session-bus-common dconf-service dconf-gsettings-backend dconf-cli \
            gsettings-desktop-schemas xfconf libxfconf-0-3
BENCH_PACKAGES := feh
# The real desktops that `make test-desktops` runs the wallpaper steps on (about a gigabyte, which
# is why `make test` does not install them).
DESKTOP_PACKAGES := xfwm4 xfdesktop4 xfce4-panel openbox trayer feh x11-xserver-utils xdotool sway \
                    grim swaybg qt6-wayland gnome-shell gnome-shell-extension-appindicator \
                    gnome-screenshot kwin-x11 plasma-workspace plasma-desktop

PRESET := default
BUILD_DIR := build

.PHONY: deps bench-deps configure build test run bench clean format

deps:
	@./.ci/ensure-packages $(PACKAGES)

bench-deps:
	@./.ci/ensure-packages $(PACKAGES) $(BENCH_PACKAGES)

desktop-deps:
	@./.ci/ensure-packages $(PACKAGES) $(DESKTOP_PACKAGES)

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
	@$(MAKE) --no-print-directory build
	@./tools/run-ondrelle.sh

# One test per desktop, labelled `desktops`; each starts its desktop once, headless.
test-desktops: desktop-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	ctest --preset desktops

bench: bench-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	cmake --build $(BUILD_DIR) --target bench -- --no-print-directory

# Each desktop's figure: NavigateNew to the screen against the desktop's own path.
bench-desktops: desktop-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	cmake --build $(BUILD_DIR) --target bench-desktops -- --no-print-directory

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR)
