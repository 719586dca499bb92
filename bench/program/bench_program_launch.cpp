// Launch to icon docked on an XEmbed tray (trayer, Xvfb): the program against the floor program,
// started in turn, the median of several launches each.

#include "bench/program/ProgramBench.h"
#include "tests/support/program/ProgramRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdio>

using namespace benchprogram;

namespace {

constexpr int kLaunches = 9;
constexpr int kWait = 30000;

// Milliseconds from the start of the process to its icon docked; negative on failure.
template <typename Start, typename Pid> double timeToDocked(XProbe& x, Start start, Pid pid) {
    QElapsedTimer timer;
    timer.start();
    if (!start())
        return -1;
    const qint64 process = pid();
    if (!waitFor([&] { return x.dockedWindowOf(process) != 0; }, kWait))
        return -1;
    return double(timer.nsecsElapsed()) / 1e6;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    LaunchStage stage;
    QString error;
    if (!stage.prepare(&error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    const QString display = stage.display();
    XProbe& x = stage.x();
    testsupport::ProgramRun& program = stage.program();
    // Let the tray host settle before the first launch.
    waitFor([] { return false; }, 1000);

    std::vector<double> ours;
    std::vector<double> floor;
    const auto launch = [&](bool mine) {
        if (mine) {
            program.writeSettings("[FirstRun]\nValue=No\n");
            const double ms = timeToDocked(
                x, [&] { return program.start(display); },
                [&] { return program.process().processId(); });
            program.terminate();
            program.waitForExit();
            if (ms < 0)
                std::printf("the program's icon did not dock: %s\n", qPrintable(program.output()));
            return ms;
        }
        FloorRun run;
        const double ms = timeToDocked(
            x, [&] { return run.start(display); }, [&] { return run.pid(); });
        run.stop();
        if (ms < 0)
            std::printf("the floor program's icon did not dock\n");
        return ms;
    };
    if (!timeInTurn(kLaunches, launch, &ours, &floor))
        return 1;
    const double ourMedian = median(ours);
    const double floorMedian = median(floor);
    std::printf("launch to icon docked, median of %d: Ondrelle %.1f ms, floor program %.1f ms\n",
                kLaunches, ourMedian, floorMedian);
    std::printf("BENCH program_launch ratio=%.2f target=1.5\n", ourMedian / floorMedian);
    return 0;
}
