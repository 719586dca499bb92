// A local 7680 x 4320 JPEG through NavigateNew until the X root shows it, against
// `feh --bg-fill` on the same picture and the same X server, in turns; the peak memory above the
// idle host is bounded by twice the decoded picture.

#include "bench/e2e/ApplyBench.h"

int main(int argc, char** argv) {
    return e2ebench::runApplyBench(argc, argv,
                                   {"e2e_apply_8k_jpeg", QSize(7680, 4320), 0.7, 2.0, 5});
}
