// Resident memory of the program idle after it applied a 3840 x 2160 picture (a local file, on
// Xvfb with trayer: the root shows it and the icon is green), against the floor program's, each
// once it has settled.

#include "bench/program/ProgramBench.h"

#include <QGuiApplication>

#include <cstdio>

using namespace benchprogram;
using namespace testsupport;

namespace {

constexpr int kRuns = 3;
constexpr int kWait = 60000;
constexpr int kSettleMs = 3000;

// VmRSS once the process has used no CPU for a while and then rested a little longer.
double settledResident(qint64 pid) {
    settle(pid, kSettleMs, kWait);
    return residentMegabytes(pid);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    PictureStage stage;
    QString error;
    if (!stage.prepare(QSize(3840, 2160), &error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    ProgramRun& program = stage.program();
    XProbe& x = stage.x();
    const QString display = stage.display();
    const QByteArray settings = stage.settings();

    std::vector<double> ours;
    std::vector<double> floor;
    for (int i = 0; i < kRuns; ++i) {
        if (!startAndApply(program, x, display, settings, kWait, &error)) {
            std::printf("%s\n", qPrintable(error));
            return 1;
        }
        ours.push_back(settledResident(program.process().processId()));
        program.terminate();
        program.waitForExit(kWait);

        FloorRun run;
        if (!run.startDocked(x, display, kWait)) {
            std::printf("the floor program's icon did not dock\n");
            return 1;
        }
        floor.push_back(settledResident(run.pid()));
        run.stop();
    }
    const double ourMedian = median(ours);
    const double floorMedian = median(floor);
    std::printf("VmRSS idle, median of %d: Ondrelle %.1f MB after a 3840x2160 picture, floor "
                "program %.1f MB\n",
                kRuns, ourMedian, floorMedian);
    std::printf("BENCH program_memory ratio=%.2f target=1.25\n", ourMedian / floorMedian);
    return 0;
}
