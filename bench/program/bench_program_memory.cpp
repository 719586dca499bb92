// Resident memory of the program idle after it applied a 3840 x 2160 picture (a local file, on
// Xvfb with trayer: the root shows it and the icon is green), against the floor program's, each
// once it has settled.

#include "bench/e2e/E2eBench.h"
#include "bench/program/ProgramBench.h"
#include "tests/support/program/ProgramRun.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QTemporaryDir>

#include <cstdio>

using namespace benchprogram;
using namespace testsupport;

namespace {

constexpr int kRuns = 3;
constexpr int kWait = 60000;
constexpr int kSettleMs = 3000;
const QColor kUsersOwn(20, 60, 200);
const QColor kGreen(0x20, 0xF0, 0x40);

// VmRSS once the process has used no CPU for a while and then rested a little longer.
double settledResident(qint64 pid) {
    QElapsedTimer clock;
    clock.start();
    idleSince(pid, clock, 500, kWait);
    waitFor([] { return false; }, kSettleMs);
    return residentMegabytes(pid);
}

bool iconIsGreen(XProbe& x, const QString& display, qint64 pid) {
    const unsigned long icon = x.dockedWindowOf(pid);
    if (icon == 0)
        return false;
    const QRect where = xroot::dockedRect(display, icon);
    return !where.isEmpty() &&
           xroot::countNear(xroot::rootWindowImage(display).copy(where), kGreen) >= 4;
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
    const QByteArray settings = "[RES1]\nFNAME=Photo\nURL=" + picture.toUtf8() +
                                "\nUF=60\n[LastUsed]\nLastUsed=Photo\n[FirstRun]\nValue=No\n";

    std::vector<double> ours;
    std::vector<double> floor;
    for (int i = 0; i < kRuns; ++i) {
        const unsigned long usersOwn = xroot::setForeignWallpaper(display, kUsersOwn);
        program.writeSettings(settings);
        if (!program.start(display)) {
            std::printf("the program did not start\n");
            return 1;
        }
        const qint64 pid = program.process().processId();
        const bool applied = waitFor(
            [&] {
                const auto shown = xroot::pixmapProperty(display, "_XROOTPMAP_ID");
                return shown.has_value() && *shown != usersOwn && iconIsGreen(x, display, pid);
            },
            kWait);
        if (!applied) {
            std::printf("the picture was not applied: %s\n", qPrintable(program.output()));
            return 1;
        }
        ours.push_back(settledResident(pid));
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
    std::printf("BENCH program_memory ratio=%.2f target=1.5\n", ourMedian / floorMedian);
    return 0;
}
