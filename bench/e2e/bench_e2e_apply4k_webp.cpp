// A local 3840 x 2160 WEBP through NavigateNew until the X root shows it, against
// `feh --bg-fill` on the same file and the same X server, in turns.

#include "bench/e2e/ApplyBench.h"

int main(int argc, char** argv) {
    e2ebench::ApplyBenchSetup setup{"e2e_apply_4k_webp", QSize(3840, 2160), 0.7};
    setup.format = "webp";
    return e2ebench::runApplyBench(argc, argv, setup);
}
