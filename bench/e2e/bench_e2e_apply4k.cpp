// A local 3840 x 2160 JPEG through NavigateNew until the X root shows it, against
// `feh --bg-fill` on the same picture and the same X server, in turns.

#include "bench/e2e/ApplyBench.h"

int main(int argc, char** argv) {
    return e2ebench::runApplyBench(argc, argv, {"e2e_apply_4k_jpeg", QSize(3840, 2160), 0.5});
}
