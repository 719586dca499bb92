// Launch to idle with a 30000-entry catalogue, both lists filled: the program against the bare
// parse-and-fill program, on Xvfb with trayer. The icon is placed before the catalogue is read, so
// the end is not the icon docked but the process idle: its icon docked and its CPU time no longer
// growing. The time is when it last grew.

#include "bench/program/BareFill.h"
#include "bench/program/ProgramBench.h"
#include "tests/support/program/ProgramRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>

#include <cstdio>

using namespace benchprogram;

namespace {

int kEntries = 30000;
constexpr int kLaunches = 5;
constexpr int kWait = 120000;
// CPU time is counted in ticks of 10 ms; this long without one is idle.
constexpr int kQuietMs = 300;

template <typename Start, typename Pid> double timeToIdle(XProbe& x, Start start, Pid pid) {
    QElapsedTimer timer;
    timer.start();
    if (!start())
        return -1;
    const qint64 process = pid();
    if (!waitFor([&] { return x.dockedWindowOf(process) != 0; }, kWait)) {
        std::printf("no docked icon after %lld ms\n", timer.elapsed());
        return -1;
    }
    const double idle = idleSince(process, timer, kQuietMs, kWait);
    if (idle < 0)
        std::printf("not idle after %lld ms\n", timer.elapsed());
    return idle;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc > 1)
        kEntries = std::max(1, atoi(argv[1]));
    LaunchStage stage;
    QString error;
    if (!stage.prepare(&error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    const QString display = stage.display();
    XProbe& x = stage.x();
    testsupport::ProgramRun& program = stage.program();
    const QByteArray catalogue = catalogueText(kEntries);
    // The floor program reads its own copy, so the program's exit writes never touch it.
    const QString floorCopy = program.applicationDirectory() + QStringLiteral("/floor.ini");
    {
        QFile file(floorCopy);
        if (!file.open(QIODevice::WriteOnly) || file.write(catalogue) != catalogue.size()) {
            std::printf("cannot write %s\n", qPrintable(floorCopy));
            return 1;
        }
    }
    waitFor([] { return false; }, 1000);

    std::vector<double> ours;
    std::vector<double> floor;
    const auto launch = [&](bool mine) {
        if (mine) {
            program.writeSettings(catalogue);
            const double ms = timeToIdle(
                x, [&] { return program.start(display); },
                [&] { return program.process().processId(); });
            program.terminate();
            program.waitForExit(kWait);
            if (ms < 0)
                std::printf("the program did not come to idle: %s\n", qPrintable(program.output()));
            return ms;
        }
        FloorRun run;
        const double ms = timeToIdle(
            x, [&] { return run.start(display, {floorCopy}); }, [&] { return run.pid(); });
        run.stop();
        if (ms < 0)
            std::printf("the floor program did not come to idle\n");
        return ms;
    };
    if (!timeInTurn(kLaunches, launch, &ours, &floor))
        return 1;
    const double ourMedian = median(ours);
    const double floorMedian = median(floor);
    std::printf("launch to idle with %d entries, median of %d: Ondrelle %.1f ms, bare "
                "parse-and-fill %.1f ms\n",
                kEntries, kLaunches, ourMedian, floorMedian);
    std::printf("BENCH program_catalogue ratio=%.2f target=1.5\n", ourMedian / floorMedian);
    return 0;
}
