# The two commands of README.md. Both work in a fresh clone on Debian 12: as root they install what
# is missing with apt-get; as a user they print the apt-get line to run.

PACKAGES := cmake make g++ pkg-config qt6-base-dev qt6-image-formats-plugins libqt6svg6 zlib1g-dev libjpeg62-turbo-dev libavif-dev libheif-dev libde265-0 libjxl-dev libwebp-dev libx11-dev libxrandr-dev libxext-dev libfontconfig-dev libsm-dev libglib2.0-dev \
            libglib2.0-bin xvfb xauth x11-xkb-utils xkb-data fonts-dejavu-core dbus dbus-bin \
            dbus-daemon dbus-session-bus-common dconf-service dconf-gsettings-backend dconf-cli \
            gsettings-desktop-schemas xfconf libxfconf-0-3 trayer xdotool x11-xserver-utils \
            dpkg-dev file lintian desktop-file-utils ccache nodejs appstream at-spi2-core \
            python3-pyatspi libproxy1-plugin-gsettings libproxy1-plugin-kconfig
BENCH_PACKAGES := feh
# The browser extension's end-to-end runs in a real Chromium and a real Firefox.
BROWSER_E2E_PACKAGES := chromium firefox-esr
# What `make extension` packs: the extension's own files, nothing of its tests.
EXTENSION_FILES := manifest.json background.js icons/ondrelle-16.png icons/ondrelle-32.png \
                   icons/ondrelle-48.png icons/ondrelle-128.png
FUZZ_PACKAGES := clang-14 libclang-rt-14-dev
# Seconds each fuzz target runs: a minute by hand, less in CI (make fuzz FUZZ_SECONDS=20).
FUZZ_SECONDS := 60
# The fuzzers' random seed: empty by hand (a new one each run), fixed in CI (make fuzz FUZZ_SEED=1).
FUZZ_SEED :=

CHROOT_PACKAGES := debootstrap
SCREENSHOT_PACKAGES := imagemagick

# The real desktops that `make test-desktops` runs the wallpaper and tray steps on (more than a
# gigabyte, which is why `make test` does not install them); libwayland-dev builds the virtual
# pointer that headless sway lacks.
DESKTOP_PACKAGES := xfwm4 xfdesktop4 xfce4-panel xserver-xorg-video-dummy openbox trayer feh \
                    x11-xserver-utils xdotool sway \
                    grim swaybg qt6-wayland gnome-shell gnome-shell-extension-appindicator \
                    gnome-screenshot kwin-x11 plasma-workspace plasma-desktop libwayland-dev \
                    pcmanfm-qt lxqt-panel pcmanfm lxpanel marco caja mate-panel budgie-desktop \
                    cinnamon kwin-wayland qtwayland5 imagemagick libkf5screen-bin \
                    xserver-xorg-core

PRESET := default
# The compiler cache keys on paths relative to the clone, so another clone's builds are reused.
export CCACHE_BASEDIR := $(CURDIR)
export CCACHE_NOHASHDIR := 1
# What `make run` needs: the program, its control and the tools that register them.
PROGRAM_TARGETS := Ondrelle ondrelle-control ondrelle-regsvr ondrelle-sysinfo-key
BUILD_DIR := build
# `make install`: where, and whether the program starts with the session (AUTOSTART=0: not).
PREFIX ?= $(HOME)/.local
AUTOSTART ?= 1

.PHONY: deps bench-deps configure build test run bench clean format install uninstall deb \
        deb-lint deb-chroot-check screenshots fuzz-deps test-sanitize fuzz desktop-deps \
        test-desktops bench-desktops browser-e2e extension

deps:
	@./.ci/ensure-packages $(PACKAGES)

bench-deps:
	@./.ci/ensure-packages $(PACKAGES) $(BENCH_PACKAGES)

fuzz-deps:
	@./.ci/ensure-packages $(PACKAGES) $(FUZZ_PACKAGES)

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
	@$(MAKE) --no-print-directory configure
	cmake --build --preset $(PRESET) --target $(PROGRAM_TARGETS)
	@./tools/run-ondrelle.sh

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
	./fuzz/run build-fuzz $(FUZZ_SECONDS) $(FUZZ_SEED)

# One test per desktop, labelled `desktops`; each starts its desktop once, headless.
test-desktops: desktop-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	ctest --preset desktops

bench: bench-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	cmake --build $(BUILD_DIR) --target bench -- --no-print-directory

# Installs for the current user under PREFIX, registers the control and the system-information key.
install: build
	@PREFIX="$(PREFIX)" AUTOSTART="$(AUTOSTART)" ./dist/install.sh install $(BUILD_DIR)

# Removes what `make install` put under PREFIX; settings and wallpaper stay.
uninstall:
	@PREFIX="$(PREFIX)" ./dist/install.sh uninstall

# The Debian package, build/ondrelle_<version>_<arch>.deb.
deb: build
	cd $(BUILD_DIR) && cpack -G DEB

deb-lint: deb
	lintian --fail-on error $(BUILD_DIR)/ondrelle_*.deb

# Installs the package into a fresh Debian 12 chroot and starts the program there (root, network to
# the Debian archive; several minutes, so not part of `make test`).
deb-chroot-check: deb
	@./.ci/ensure-packages $(CHROOT_PACKAGES)
	./dist/check-deb-chroot.sh $(BUILD_DIR)/ondrelle_*.deb

# README's pictures, made under Xvfb with trayer.
screenshots: build
	@./.ci/ensure-packages $(SCREENSHOT_PACKAGES)
	./dist/make-screenshots.py $(BUILD_DIR) docs

# Each desktop's figure: NavigateNew to the screen against the desktop's own path.
bench-desktops: desktop-deps
	cmake --preset $(PRESET)
	cmake --build --preset $(PRESET)
	cmake --build $(BUILD_DIR) --target bench-desktops -- --no-print-directory

# The extension in Debian's Chromium and Firefox ESR, headless, with Ondrelle installed into a
# temporary prefix: puppeteer-core from npm drives /usr/bin/chromium (it never downloads a
# browser); Firefox is driven over its own remote protocol, with nothing from npm.
browser-e2e: build
	@./.ci/ensure-packages $(BROWSER_E2E_PACKAGES)
	@command -v npm >/dev/null 2>&1 || ./.ci/ensure-packages npm
	cd tests/browser/e2e && npm ci --no-audit --no-fund
	./tests/support/run-test.sh $(CURDIR)/$(BUILD_DIR)/test-home/browser-e2e \
	  env ONDRELLE_BUILD_DIR=$(CURDIR)/$(BUILD_DIR) node --test $(CURDIR)/tests/browser/e2e/chromium.test.js \
	    $(CURDIR)/tests/browser/e2e/firefox.test.js

# The extension packed for the Chromium web store (a zip) and for Firefox (an unsigned xpi: the same
# zip under Firefox's name), in $(BUILD_DIR)/extension.
extension:
	@./.ci/ensure-packages zip
	rm -rf $(BUILD_DIR)/extension && mkdir -p $(BUILD_DIR)/extension
	cd browser && zip -X -q ../$(BUILD_DIR)/extension/ondrelle-add-image.zip $(EXTENSION_FILES)
	cp $(BUILD_DIR)/extension/ondrelle-add-image.zip $(BUILD_DIR)/extension/ondrelle-add-image.xpi
	@echo "Packed $(BUILD_DIR)/extension/ondrelle-add-image.zip and .xpi"

format:
	git ls-files '*.cpp' '*.h' | xargs clang-format -i

clean:
	rm -rf $(BUILD_DIR) build-sanitize build-fuzz
