// The cost of the program at rest while its picture cannot be had: its server refuses every
// connection (on Xvfb with trayer), so after the first failure it tries again after one minute,
// then two, and so on. It and the floor program idle side by side for two minutes, and the
// wakeups (context switches of all their threads) and CPU time of each are counted. The targets
// are those of the program idling after a picture: at most twice a minute more wakeups than the
// floor program, and at most 10 ms a minute more CPU time.
//
//     bench_program_idle_failing [seconds]

#include "bench/program/ProgramBench.h"

#include <QFile>
#include <QGuiApplication>
#include <QTcpServer>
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

// A loopback address where nothing listens: every connection is refused.
QString refusingUrl() {
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return {};
    const quint16 port = server.serverPort();
    server.close();
    return QStringLiteral("http://127.0.0.1:%1/photo.jpg").arg(port);
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const int seconds = argc > 1 ? std::max(10, atoi(argv[1])) : 120;
    PictureStage stage;
    QString error;
    const QString url = refusingUrl();
    if (url.isEmpty() || !stage.prepare(QSize(640, 480), &error)) {
        std::printf("cannot prepare: %s\n", qPrintable(error));
        return 1;
    }
    ProgramRun& program = stage.program();
    XProbe& x = stage.x();
    const QString display = stage.display();
    program.writeSettings(onePictureSettings(url));
    if (!program.start(display)) {
        std::printf("the program did not start\n");
        return 1;
    }
    const qint64 ours = program.process().processId();
    // Docked, and its first download has failed: the log line is in its output.
    if (!waitFor(
            [&] {
                program.process().waitForReadyRead(1);
                return x.dockedWindowOf(ours) != 0 &&
                       program.output().contains(QLatin1String("the download failed"));
            },
            kWait)) {
        std::printf("the program did not dock or did not fail: %s\n", qPrintable(program.output()));
        return 1;
    }
    FloorRun floor;
    if (!restBesideFloor(floor, x, display, ours, kSettleMs, kWait, &error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }

    const ProcessActivity ourStart = threadActivity(ours);
    const ProcessActivity floorStart = threadActivity(floor.pid());
    QThread::sleep(seconds);
    const ProcessActivity ourEnd = threadActivity(ours);
    const ThreadActivity ourIdle = activityBetween(ourStart, ourEnd);
    // Where the wakeups went, by thread.
    for (const auto& [tid, end] : ourEnd) {
        const auto start = ourStart.find(tid);
        const long long switches =
            end.switches - (start == ourStart.end() ? 0 : start->second.switches);
        if (switches == 0)
            continue;
        QFile comm(QStringLiteral("/proc/%1/task/%2/comm").arg(ours).arg(tid));
        const QByteArray name = comm.open(QIODevice::ReadOnly) ? comm.readAll().trimmed() : "?";
        std::printf("  thread %s (%s): %lld wakeups%s\n", qPrintable(tid), name.constData(),
                    switches, start == ourStart.end() ? ", started meanwhile" : "");
    }
    const ThreadActivity floorIdle = activityBetween(floorStart, threadActivity(floor.pid()));
    program.process().waitForReadyRead(1);
    const QString log = program.output();
    if (!program.running()) {
        std::printf("the program ended while idle: %s\n", qPrintable(log));
        return 1;
    }

    const IdleBudget budget(ourIdle, floorIdle, seconds, kWakeupsPerMinute, kCpuMsPerMinute);
    std::printf("idle %d s while the server refuses (%lld tries so far), side by side: Ondrelle "
                "%lld wakeups, %.2f ms CPU; floor program %lld wakeups, %.2f ms CPU\n",
                seconds, static_cast<long long>(log.count(QLatin1String("the download failed"))),
                budget.ourWakeups, budget.ourCpuMs, budget.floorWakeups, budget.floorCpuMs);
    budget.print("program_idle_failing");
    return 0;
}
