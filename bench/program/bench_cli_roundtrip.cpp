// `ondrelle --status` (bin/ondrelle, that is ondrelle-cli) from a shell to its answer, against the
// floor: the same shell running a bare Qt program that connects to a local socket and reads one
// line back from a server that answers at once. The program runs on Xvfb with a picture shown; the
// median of many runs each, in turn.

#include "bench/program/ProgramBench.h"
#include "tests/support/program/ProgramRun.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QTemporaryDir>

#include <cstdio>

using namespace benchprogram;

namespace {

constexpr int kRuns = 41;

// Milliseconds from starting `command` in a shell to its end, the event loop running meanwhile
// (the floor's server lives in it); negative when it failed or printed nothing.
double timeShell(const QString& command, const QProcessEnvironment& env) {
    QProcess shell;
    shell.setProcessEnvironment(env);
    QEventLoop loop;
    QObject::connect(&shell, &QProcess::finished, &loop, &QEventLoop::quit);
    QElapsedTimer timer;
    timer.start();
    shell.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), command});
    if (!shell.waitForStarted())
        return -1;
    if (shell.state() != QProcess::NotRunning)
        loop.exec();
    const double ms = double(timer.nsecsElapsed()) / 1e6;
    if (shell.exitCode() != 0 || shell.readAllStandardOutput().isEmpty())
        return -1;
    return ms;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    TrayDisplay screen;
    QString error;
    if (!screen.start(QSize(1280, 720), &error)) {
        std::printf("%s\n", qPrintable(error));
        return 1;
    }
    const QString display = screen.name();
    QTemporaryDir pictures;
    QImage picture(QSize(640, 480), QImage::Format_RGB32);
    picture.fill(Qt::darkCyan);
    const QString file = pictures.filePath(QStringLiteral("picture.png"));
    testsupport::ProgramRun program;
    if (!pictures.isValid() || !picture.save(file) || !program.prepare(&error)) {
        std::printf("cannot prepare: %s\n", qPrintable(error));
        return 1;
    }
    program.writeSettings("[RES1]\nFNAME=Picture\nURL=" + file.toUtf8() +
                          "\nUF=5\n[FirstRun]\nValue=No\n");
    if (!program.start(display)) {
        std::printf("the program did not start\n");
        return 1;
    }
    // As a script runs it: no display needed, the program found through the runtime folder.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("DISPLAY"));
    env.remove(QStringLiteral("QT_QPA_PLATFORM"));
    // bin/ondrelle names ondrelle-cli, installed beside the program.
    const QString cli = program.applicationDirectory() + QStringLiteral("/ondrelle-cli");
    if (!QFile::copy(qEnvironmentVariable("ONDRELLE_BIN_DIR") + QStringLiteral("/ondrelle-cli"),
                     cli)) {
        std::printf("cannot copy ondrelle-cli\n");
        return 1;
    }
    const QString ours = QStringLiteral("'%1' --status").arg(cli);
    if (!waitFor([&] { return timeShell(ours, env) >= 0; }, 30000)) {
        std::printf("the program did not answer: %s\n", qPrintable(program.output()));
        return 1;
    }

    // The floor's server answers with a line of the same length as the program's.
    const QByteArray answer = QByteArray(200, 'x') + '\n';
    QLocalServer floorServer;
    const QString floorSocket = pictures.filePath(QStringLiteral("floor.socket"));
    if (!floorServer.listen(floorSocket)) {
        std::printf("the floor's server could not listen\n");
        return 1;
    }
    QObject::connect(&floorServer, &QLocalServer::newConnection, [&] {
        while (QLocalSocket* socket = floorServer.nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [socket, &answer] {
                if (!socket->canReadLine())
                    return;
                socket->readAll();
                socket->write(answer);
                socket->disconnectFromServer();
            });
        }
    });
    const QString floor = QStringLiteral("'%1/floor-socket-client' '%2'")
                              .arg(QCoreApplication::applicationDirPath(), floorSocket);

    std::vector<double> oursMs;
    std::vector<double> floorMs;
    const auto roundTrip = [&](bool mine) {
        const double ms = timeShell(mine ? ours : floor, env);
        if (ms < 0)
            std::printf("%s failed\n", mine ? "ondrelle --status" : "the floor client");
        return ms;
    };
    if (!timeInTurn(kRuns, roundTrip, &oursMs, &floorMs))
        return 1;
    program.terminate();
    program.waitForExit();
    const double ourMedian = median(oursMs);
    const double floorMedian = median(floorMs);
    std::printf("--status from a shell to the answer, median of %d: Ondrelle %.2f ms, floor "
                "client %.2f ms\n",
                kRuns, ourMedian, floorMedian);
    std::printf("BENCH cli_roundtrip ratio=%.2f target=1.5\n", ourMedian / floorMedian);
    return 0;
}
