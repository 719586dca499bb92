// ondrelle-fake-input X Y BUTTON: a click for KWin on Wayland, whose headless (virtual) output has
// no input device. Moves the pointer to X,Y on the screen and presses and releases BUTTON (1 left,
// 2 middle, 3 right) through KWin's fake-input protocol, then waits until KWin has handled it.
// KWin offers that protocol to any client only when started with KWIN_WAYLAND_NO_PERMISSION_CHECKS.
// Sent in one batch, the move, press and release reached no client (the pointer moved, nothing was
// clicked); sent one at a time, with a last move after the release, they make a click.
//
// The protocol's interface is written out here: its description is not on every machine that
// builds the tests. (libwayland takes the type tables as non-const arrays.)

#include <wayland-client.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace {

const wl_interface* noTypes[] = {nullptr, nullptr, nullptr};

// Requests in the protocol's order: their index is their opcode.
const wl_message fakeInputRequests[] = {
    {"authenticate", "ss", noTypes},  {"pointer_motion", "ff", noTypes},
    {"button", "uu", noTypes},        {"axis", "uf", noTypes},
    {"touch_down", "2uff", noTypes},  {"touch_motion", "2uff", noTypes},
    {"touch_up", "2u", noTypes},      {"touch_cancel", "2", noTypes},
    {"touch_frame", "2", noTypes},    {"pointer_motion_absolute", "3ff", noTypes},
    {"keyboard_key", "4uu", noTypes},
};
enum Opcode : uint32_t { Authenticate = 0, Button = 2, PointerMotionAbsolute = 9 };

const wl_interface fakeInputInterface = {"org_kde_kwin_fake_input", 4, 11,
                                         fakeInputRequests,         0, nullptr};

void global(void* data, wl_registry* registry, uint32_t name, const char* interface,
            uint32_t version) {
    auto** fakeInput = static_cast<wl_proxy**>(data);
    if (std::strcmp(interface, fakeInputInterface.name) == 0 && version >= 3)
        *fakeInput = static_cast<wl_proxy*>(
            wl_registry_bind(registry, name, &fakeInputInterface, version < 4 ? version : 4));
}

void globalRemove(void*, wl_registry*, uint32_t) {}

const wl_registry_listener registryListener = {global, globalRemove};

// The kernel's codes of the left, middle and right buttons (BTN_LEFT, BTN_MIDDLE, BTN_RIGHT).
uint32_t buttonCode(int button) {
    return button == 3 ? 0x111 : button == 2 ? 0x112 : 0x110;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: %s X Y BUTTON\n", argv[0]);
        return 2;
    }
    const int x = std::atoi(argv[1]);
    const int y = std::atoi(argv[2]);
    const uint32_t button = buttonCode(std::atoi(argv[3]));
    wl_display* display = wl_display_connect(nullptr);
    if (display == nullptr) {
        std::fprintf(stderr, "cannot connect to the compositor (WAYLAND_DISPLAY)\n");
        return 1;
    }
    wl_proxy* fakeInput = nullptr;
    wl_registry* registry = wl_display_get_registry(display);
    wl_registry_add_listener(registry, &registryListener, &fakeInput);
    wl_display_roundtrip(display);
    if (fakeInput == nullptr) {
        std::fprintf(stderr, "the compositor offers no fake input to this client\n");
        return 1;
    }
    wl_proxy_marshal(fakeInput, Authenticate, "ondrelle-fake-input", "desktop tests");
    const auto moveTo = [&] {
        wl_proxy_marshal(fakeInput, PointerMotionAbsolute, wl_fixed_from_int(x),
                         wl_fixed_from_int(y));
    };
    moveTo();
    wl_display_roundtrip(display);
    usleep(100000);
    wl_proxy_marshal(fakeInput, Button, button, 1u);
    wl_display_roundtrip(display);
    usleep(100000);
    wl_proxy_marshal(fakeInput, Button, button, 0u);
    wl_display_roundtrip(display);
    usleep(100000);
    moveTo();
    const bool handled = wl_display_roundtrip(display) >= 0;
    wl_display_disconnect(display);
    return handled ? 0 : 1;
}
