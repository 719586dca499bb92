#pragma once
// A local picture through NavigateNew until the X root of a 1920 x 1080 Xvfb shows it, against
// `feh --bg-fill` on the same picture and the same X server, in turns; with the peak resident
// memory of each. The 4K and 8K benchmarks are this one at two picture sizes, and in the other
// formats that the web and the desktops serve.

#include <QSize>

namespace e2ebench {

struct ApplyBenchSetup {
    const char* name;      // the BENCH line's name
    QSize picture;         // the JPEG's size
    double timeTarget;     // our time against feh's
    double peakTarget = 0; // peak above the idle host, in decoded pictures; 0: only printed
    int runs = 7;
    // The file's format: "jpeg", "webp", "avif" or "svg" (a drawing of the picture's size).
    const char* format = "jpeg";
};

// Runs the benchmark and prints its lines; the process's exit code.
int runApplyBench(int argc, char** argv, const ApplyBenchSetup& setup);

} // namespace e2ebench
