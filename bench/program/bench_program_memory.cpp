// Resident memory of the program idle after it applied a 3840 x 2160 picture (a local file, on
// Xvfb with trayer: the root shows it and the icon is green), against the floor program's, each
// once it has settled.

#include "bench/e2e/E2eBench.h"
#include "bench/program/ProgramBench.h"
#include "tests/support/program/ProgramRun.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QGuiApplication>
#include <QTemporaryDir>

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
    XvfbServer server;
    TrayerHost trayer;
    QString error;
    if (!server.start(QSize(1920, 1080), &error) || !trayer.start(server.displayName(), &error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    const QString display = server.displayName();
    XProbe x(display);
    ProgramRun program;
    if (!x.isOpen() || !program.prepare(&error)) {
        std::printf("cannot prepare: %s\n", qPrintable(error));
        return 1;
    }
    QTemporaryDir pictures;
    const QString picture = pictures.filePath(QStringLiteral("photo.jpg"));
    if (!e2ebench::photoLikePicture().save(picture, "JPEG", 90)) {
        std::printf("cannot write %s\n", qPrintable(picture));
        return 1;
    }
    const QByteArray settings = onePictureSettings(picture);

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
        if (!run.start(display) ||
            !waitFor([&] { return x.dockedWindowOf(run.pid()) != 0; }, kWait)) {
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
