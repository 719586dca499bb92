// The cost of the program at rest: after it has applied a picture (a local file, on Xvfb with
// trayer), it and the floor program idle side by side for two minutes, and the wakeups (context
// switches of all their threads) and CPU time of each are counted. The program may wake at most
// twice a minute more than the floor program, and use at most 10 ms a minute more CPU time.
//
//     bench_program_idle [seconds]

#include "bench/program/ProgramBench.h"

#include <QGuiApplication>
#include <QThread>

#include <algorithm>
#include <cstdio>

using namespace benchprogram;
using namespace testsupport;

namespace {

constexpr int kWait = 60000;
constexpr int kSettleMs = 3000;
constexpr double kWakeupsPerMinute = 2;
constexpr double kCpuMsPerMinute = 10;

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, atoi(argv[1])) : 120;
    PictureStage stage;
    QString error;
    if (!stage.prepare(QSize(1920, 1080), &error) ||
        !startAndApply(stage.program(), stage.x(), stage.display(), stage.settings(), kWait,
                       &error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    ProgramRun& program = stage.program();
    XProbe& x = stage.x();
    const QString display = stage.display();
    const qint64 ours = program.process().processId();
    FloorRun floor;
    if (!restBesideFloor(floor, x, display, ours, kSettleMs, kWait, &error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }

    const ProcessActivity ourStart = threadActivity(ours);
    const ProcessActivity floorStart = threadActivity(floor.pid());
    QThread::sleep(seconds);
    const ThreadActivity ourIdle = activityBetween(ourStart, threadActivity(ours));
    const ThreadActivity floorIdle = activityBetween(floorStart, threadActivity(floor.pid()));
    if (!program.running()) {
        std::printf("the program ended while idle: %s\n", qPrintable(program.output()));
        return 1;
    }

    const IdleBudget budget(ourIdle, floorIdle, seconds, kWakeupsPerMinute, kCpuMsPerMinute);
    std::printf("idle %d s after a picture, side by side: Ondrelle %lld wakeups, %.2f ms CPU; "
                "floor program %lld wakeups, %.2f ms CPU\n",
                seconds, budget.ourWakeups, budget.ourCpuMs, budget.floorWakeups,
                budget.floorCpuMs);
    budget.print("program_idle");
    return 0;
}
