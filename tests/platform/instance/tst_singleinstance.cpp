#include "platform/instance/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <unistd.h>

using namespace platform;

Q_DECLARE_METATYPE(QProcessEnvironment)

namespace {

// Helper modes of this executable, run as separate processes by the tests.

// Takes the instance `name` (after a line on stdin when `barrier`), says whether it got it, and
// while it holds it reports every show request, until it is killed.
int hold(int argc, char** argv, const QString& name, bool barrier) {
    QCoreApplication app(argc, argv);
    if (barrier) {
        char line[16];
        if (std::fgets(line, sizeof line, stdin) == nullptr)
            return 4;
    }
    SingleInstance instance(name);
    const bool acquired = instance.acquire();
    std::fputs(acquired ? "acquired\n" : "refused\n", stdout);
    std::fflush(stdout);
    if (!acquired)
        return 3;
    QObject::connect(&instance, &SingleInstance::showRequested, [] {
        std::fputs("show\n", stdout);
        std::fflush(stdout);
    });
    return app.exec();
}

// A later launch: must not get the instance, and asks the running one to show itself.
int ask(int argc, char** argv, const QString& name) {
    QCoreApplication app(argc, argv);
    SingleInstance instance(name);
    if (instance.acquire())
        return 2;
    return instance.askRunningInstanceToShow() ? 0 : 1;
}

QByteArray firstLine(QProcess& process) {
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(20000))
            return QByteArray();
    }
    return process.readLine().trimmed();
}

// The user's folder in /tmp that stands in for a missing or too deep runtime folder.
QString fallbackFolder() {
    return QStringLiteral("/tmp/ondrelle-%1").arg(::getuid());
}

// That folder is shared: a test tidies up what its instances of `name` left there.
void removeFallbackLeftovers(const QString& name) {
    QDir fallback(fallbackFolder());
    for (const QString& leftover :
         fallback.entryList({name + QStringLiteral("-*")}, QDir::Files | QDir::System))
        fallback.remove(leftover);
}

void stop(QProcess& process) {
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished(20000);
    }
}

} // namespace

class TestSingleInstance : public QObject {
    Q_OBJECT
private:
    int m_counter = 0;

    QString freshName() { return QStringLiteral("tst%1-%2").arg(::getpid()).arg(++m_counter); }

    void startHolder(QProcess& process, const QString& name, bool barrier,
                     const QProcessEnvironment& env = QProcessEnvironment::systemEnvironment()) {
        process.setProcessEnvironment(env);
        QStringList arguments{QStringLiteral("--hold"), name};
        if (barrier)
            arguments << QStringLiteral("--barrier");
        process.start(QCoreApplication::applicationFilePath(), arguments);
        QVERIFY(process.waitForStarted());
    }

private Q_SLOTS:
    void simultaneousLaunchesLeaveOneHolder() {
        for (int round = 0; round < 10; ++round) {
            const QString name = freshName();
            QProcess first;
            QProcess second;
            startHolder(first, name, true);
            startHolder(second, name, true);
            // Both wait at the barrier; one write releases each.
            first.write("go\n");
            second.write("go\n");
            const QByteArrayList verdicts{firstLine(first), firstLine(second)};
            stop(first);
            stop(second);
            QCOMPARE(verdicts.count("acquired"), 1);
            QCOMPARE(verdicts.count("refused"), 1);
        }
    }

    void oneInstancePerUserAndDisplaySession_data() {
        QTest::addColumn<QProcessEnvironment>("firstEnv");
        QTest::addColumn<QProcessEnvironment>("secondEnv");
        QTest::addColumn<bool>("bothRun");
        const auto env = [](std::initializer_list<std::pair<const char*, const char*>> set,
                            bool runtimeDir = true) {
            QProcessEnvironment e = QProcessEnvironment::systemEnvironment();
            if (!runtimeDir)
                e.remove(QStringLiteral("XDG_RUNTIME_DIR"));
            for (const auto& [key, value] : set)
                e.insert(QString::fromLatin1(key), QString::fromLatin1(value));
            return e;
        };
        QTest::newRow("same X display")
            << env({{"DISPLAY", ":5"}}) << env({{"DISPLAY", ":5"}}) << false;
        QTest::newRow("other X display")
            << env({{"DISPLAY", ":5"}}) << env({{"DISPLAY", ":6"}}) << true;
        QTest::newRow("Wayland display decides")
            << env({{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":5"}})
            << env({{"WAYLAND_DISPLAY", "wayland-2"}, {"DISPLAY", ":5"}}) << true;
        QTest::newRow("no runtime directory")
            << env({{"DISPLAY", ":5"}}, false) << env({{"DISPLAY", ":5"}}, false) << false;
    }
    void oneInstancePerUserAndDisplaySession() {
        QFETCH(QProcessEnvironment, firstEnv);
        QFETCH(QProcessEnvironment, secondEnv);
        QFETCH(bool, bothRun);
        const QString name = freshName();
        QProcess first;
        QProcess second;
        startHolder(first, name, false, firstEnv);
        const QByteArray firstVerdict = firstLine(first);
        startHolder(second, name, false, secondEnv);
        const QByteArray secondVerdict = firstLine(second);
        stop(first);
        stop(second);
        removeFallbackLeftovers(name);
        QCOMPARE(firstVerdict, QByteArray("acquired"));
        QCOMPARE(secondVerdict, bothRun ? QByteArray("acquired") : QByteArray("refused"));
        if (!firstEnv.contains(QStringLiteral("XDG_RUNTIME_DIR")))
            QCOMPARE(QFileInfo(fallbackFolder()).permissions() & 0077, QFile::Permissions());
    }

    void laterLaunchShowsTheRunningOneAfterACrash() {
        const QString name = freshName();
        QProcess crashed;
        startHolder(crashed, name, false);
        QCOMPARE(firstLine(crashed), QByteArray("acquired"));
        crashed.kill(); // SIGKILL: nothing is cleaned up
        QVERIFY(crashed.waitForFinished(20000));
        QVERIFY(QFileInfo::exists(SingleInstance(name).socketPath()));

        SingleInstance instance(name);
        QVERIFY(instance.acquire());
        QSignalSpy shown(&instance, &SingleInstance::showRequested);
        QProcess later;
        QSignalSpy finished(&later, &QProcess::finished);
        later.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--ask"), name});
        // The answer needs this process's event loop, so wait by running it.
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(later.exitStatus(), QProcess::NormalExit);
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(shown.count(), 1);
    }

    // Socket paths of the lengths around the longest that can be listened on, and one far beyond:
    // each instance listens, in its runtime folder or, past the limit, in the user's folder in
    // /tmp, and a later launch reaches it.
    void pathsAtTheAddressLimit_data() {
        QTest::addColumn<int>("length");
        for (const int length : {105, 106, 107, 108, 109, 140})
            QTest::newRow(qPrintable(QString::number(length))) << length;
    }
    void pathsAtTheAddressLimit() {
        QFETCH(int, length);
        QTemporaryDir top;
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        const QString name = freshName();
        const auto back = qScopeGuard([&] {
            qputenv("XDG_RUNTIME_DIR", before);
            removeFallbackLeftovers(name);
        });
        // A runtime folder whose name is padded until the socket's path, were it made there,
        // has exactly `length` bytes.
        const QString start = top.path() + QStringLiteral("/r");
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(start));
        const QString shortest = SingleInstance(name).socketPath();
        QVERIFY(shortest.startsWith(start));
        QVERIFY(QFile::encodeName(shortest).size() <= length);
        const QString runtime =
            start + QString(length - QFile::encodeName(shortest).size(), QLatin1Char('r'));
        QVERIFY(QDir().mkpath(runtime));
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(runtime));

        SingleInstance instance(name);
        QVERIFY(instance.acquire());
        QCOMPARE(instance.socketPath().startsWith(fallbackFolder() + QLatin1Char('/')),
                 length > 106);
        QVERIFY2(QFileInfo::exists(instance.socketPath()), qPrintable(instance.socketPath()));
        QSignalSpy shown(&instance, &SingleInstance::showRequested);
        QProcess later;
        QSignalSpy finished(&later, &QProcess::finished);
        later.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--ask"), name});
        QTRY_COMPARE_WITH_TIMEOUT(finished.count(), 1, 20000);
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(shown.count(), 1);
    }

    void foreignTalkIsDropped() {
        const QString name = freshName();
        SingleInstance instance(name);
        QVERIFY(instance.acquire());
        QSignalSpy shown(&instance, &SingleInstance::showRequested);
        QVERIFY(QFileInfo::exists(instance.socketPath()));
        QLocalSocket peer;
        peer.connectToServer(instance.socketPath());
        QVERIFY(peer.waitForConnected(5000));
        peer.write(QByteArray(200, 'x'));
        QTRY_COMPARE_WITH_TIMEOUT(peer.state(), QLocalSocket::UnconnectedState, 20000);
        QCOMPARE(shown.count(), 0);
    }
};

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "--hold") == 0)
        return hold(argc, argv, QString::fromLocal8Bit(argv[2]),
                    argc >= 4 && qstrcmp(argv[3], "--barrier") == 0);
    if (argc >= 3 && qstrcmp(argv[1], "--ask") == 0)
        return ask(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
