#include "platform/instance/SingleInstance.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QProcess>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>

#include <sys/stat.h>
#include <unistd.h>

using namespace platform;

namespace {
// Another local user, who owns nothing of this test's: the usual "nobody".
constexpr uid_t kNobody = 65534;
} // namespace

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

// Holds the instance `name` and answers every request with "<verb> <key>=<value>..." as received.
int echo(int argc, char** argv, const QString& name) {
    QCoreApplication app(argc, argv);
    SingleInstance instance(name);
    if (!instance.acquire())
        return 3;
    instance.setRequestHandler([](const InstanceRequest& request) {
        QString text = request.verb;
        for (const auto& [key, value] : request.arguments)
            text += QLatin1Char(' ') + key + QLatin1Char('=') + value;
        return InstanceAnswer::success(text);
    });
    std::fputs("acquired\n", stdout);
    std::fflush(stdout);
    return app.exec();
}

// Sends `verb` with "key=value" arguments (UTF-8) to the instance `name`, without an application
// object, and prints the answer as "ok TEXT" or "error CODE TEXT".
int send(const QString& name, const QStringList& words) {
    InstanceRequest request{words.value(0), {}};
    for (const QString& pair : words.mid(1))
        request.arguments.append(
            {pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1)});
    const InstanceAnswer answer = SingleInstance(name).send(request, 20000);
    const QString line = answer.ok ? QStringLiteral("ok ") + answer.text
                                   : QStringLiteral("error %1 %2").arg(answer.code, answer.text);
    std::fputs(line.toUtf8().constData(), stdout);
    std::fputs("\n", stdout);
    return answer.ok ? 0 : 1;
}

// A later launch: must not get the instance, and asks the running one to show itself.
int ask(int argc, char** argv, const QString& name) {
    QCoreApplication app(argc, argv);
    SingleInstance instance(name);
    if (instance.acquire())
        return 2;
    return instance.askRunningInstanceToShow() ? 0 : 1;
}

// Another user's program listening at `path`: it answers a show request as ours would and,
// for each connection, says how many bytes it was sent once the peer has gone.
int serveAsAnotherUser(int argc, char** argv, const QString& path) {
    QCoreApplication app(argc, argv);
    if (::setgid(kNobody) != 0 || ::setuid(kNobody) != 0)
        return 5;
    QLocalServer server;
    server.setSocketOptions(QLocalServer::WorldAccessOption);
    if (!server.listen(path))
        return 6;
    QObject::connect(&server, &QLocalServer::newConnection, [&server] {
        QLocalSocket* socket = server.nextPendingConnection();
        auto* received = new qint64(0);
        QObject::connect(socket, &QLocalSocket::readyRead, [socket, received] {
            const QByteArray bytes = socket->readAll();
            *received += bytes.size();
            if (bytes.contains('\n'))
                socket->write("ok\n");
        });
        QObject::connect(socket, &QLocalSocket::disconnected, [socket, received] {
            std::printf("closed %lld\n", static_cast<long long>(*received));
            std::fflush(stdout);
            delete received;
            socket->deleteLater();
        });
    });
    std::fputs("listening\n", stdout);
    std::fflush(stdout);
    return app.exec();
}

QByteArray firstLine(QProcess& process) {
    while (!process.canReadLine()) {
        if (!process.waitForReadyRead(20000))
            return QByteArray();
    }
    return process.readLine().trimmed();
}

// The user's folder in the temp folder that stands in for a missing or too deep runtime folder.
QString fallbackFolder() {
    return QDir::tempPath() + QStringLiteral("/ondrelle-%1").arg(::getuid());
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
    enum class Runtime { None, TooDeep, Foreign, OpenToOthers };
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
        QVERIFY(QDir().mkpath(start));
        QVERIFY(::chmod(QFile::encodeName(start).constData(), 0700) == 0);
        qputenv("XDG_RUNTIME_DIR", QFile::encodeName(start));
        const QString shortest = SingleInstance(name).socketPath();
        QVERIFY(shortest.startsWith(start));
        QVERIFY(QFile::encodeName(shortest).size() <= length);
        const QString runtime =
            start + QString(length - QFile::encodeName(shortest).size(), QLatin1Char('r'));
        QVERIFY(QDir().mkpath(runtime));
        QVERIFY(::chmod(QFile::encodeName(runtime).constData(), 0700) == 0);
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

    // Another user made the first of the user's folders in the temp folder (and, in one row,
    // every name tried), or the runtime folder cannot be trusted: one instance still runs, a later
    // launch still reaches it, and nothing is put in a folder that someone else could change.
    void squattedFoldersKeepOneInstance_data() {
        QTest::addColumn<int>("runtime");
        QTest::addColumn<int>("squatted"); // names taken in the temp folder
        QTest::newRow("no runtime folder") << int(Runtime::None) << 1;
        QTest::newRow("runtime folder too deep") << int(Runtime::TooDeep) << 1;
        QTest::newRow("runtime folder of another user") << int(Runtime::Foreign) << 1;
        QTest::newRow("runtime folder open to others") << int(Runtime::OpenToOthers) << 1;
        QTest::newRow("every name in the temp folder taken") << int(Runtime::None) << 16;
    }
    void squattedFoldersKeepOneInstance() {
        QFETCH(int, runtime);
        QFETCH(int, squatted);
        if (::geteuid() != 0)
            QSKIP("needs root, to make folders that belong to another user");
        QTemporaryDir top;
        QVERIFY(top.isValid());
        const QString temp = top.filePath(QStringLiteral("tmp"));
        QVERIFY(QDir().mkpath(temp));
        QVERIFY(::chmod(QFile::encodeName(temp).constData(), 01777) == 0);
        QStringList foreign; // folders another user made: nothing of ours may land in them
        for (int i = 0; i < squatted; ++i) {
            QString taken = temp + QStringLiteral("/ondrelle-%1").arg(::getuid());
            if (i > 0)
                taken += QStringLiteral("-%1").arg(i);
            QVERIFY(QDir().mkdir(taken));
            QVERIFY(::chown(QFile::encodeName(taken).constData(), kNobody, kNobody) == 0);
            QVERIFY(::chmod(QFile::encodeName(taken).constData(), 0700) == 0);
            foreign << taken;
        }

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("TMPDIR"), temp);
        env.insert(QStringLiteral("XDG_CACHE_HOME"), top.filePath(QStringLiteral("cache")));
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":5"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QString runtimeFolder = top.filePath(QStringLiteral("run"));
        if (runtime == int(Runtime::TooDeep))
            runtimeFolder += QLatin1Char('/') + QString(120, QLatin1Char('r'));
        QVERIFY(QDir().mkpath(runtimeFolder));
        const QByteArray runtimeBytes = QFile::encodeName(runtimeFolder);
        QVERIFY(::chmod(runtimeBytes.constData(),
                        runtime == int(Runtime::OpenToOthers) ? 0755 : 0700) == 0);
        if (runtime == int(Runtime::Foreign)) {
            QVERIFY(::chown(runtimeBytes.constData(), kNobody, kNobody) == 0);
            foreign << runtimeFolder;
        }
        if (runtime == int(Runtime::OpenToOthers))
            foreign << runtimeFolder;
        if (runtime == int(Runtime::None))
            env.remove(QStringLiteral("XDG_RUNTIME_DIR"));
        else
            env.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtimeFolder);

        const QString name = freshName();
        QProcess first;
        QProcess second;
        const auto stopBoth = qScopeGuard([&] {
            stop(first);
            stop(second);
        });
        startHolder(first, name, false, env);
        QCOMPARE(firstLine(first), QByteArray("acquired"));
        startHolder(second, name, false, env);
        QCOMPARE(firstLine(second), QByteArray("refused"));
        QProcess later;
        later.setProcessEnvironment(env);
        later.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--ask"), name});
        QVERIFY(later.waitForFinished(20000));
        QCOMPARE(later.exitCode(), 0);
        QCOMPARE(firstLine(first), QByteArray("show"));
        for (const QString& folder : std::as_const(foreign))
            QVERIFY2(QDir(folder).isEmpty(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System |
                                          QDir::Hidden),
                     qPrintable(folder));
    }

    // A program of another user listening where ours would: the later launch does not talk to it.
    void anotherUsersSocketIsNotAsked() {
        if (::geteuid() != 0)
            QSKIP("needs root, to listen as another user");
        QTemporaryDir runtime;
        QVERIFY(runtime.isValid());
        const QByteArray runtimeBytes = QFile::encodeName(runtime.path());
        const QByteArray before = qgetenv("XDG_RUNTIME_DIR");
        const auto back = qScopeGuard([&] { qputenv("XDG_RUNTIME_DIR", before); });
        qputenv("XDG_RUNTIME_DIR", runtimeBytes);
        const QString name = freshName();
        SingleInstance instance(name);
        QVERIFY(instance.socketPath().startsWith(runtime.path() + QLatin1Char('/')));

        // The other user may write into the folder only while it starts listening.
        QVERIFY(::chmod(runtimeBytes.constData(), 0777) == 0);
        QProcess other;
        const auto stopOther = qScopeGuard([&] { stop(other); });
        other.start(QCoreApplication::applicationFilePath(),
                    {QStringLiteral("--serve-as-another-user"), instance.socketPath()});
        QCOMPARE(firstLine(other), QByteArray("listening"));
        QVERIFY(::chmod(runtimeBytes.constData(), 0700) == 0);

        QVERIFY(!instance.askRunningInstanceToShow());
        QCOMPARE(firstLine(other), QByteArray("closed 0"));
    }

    // Requests from another process, sent without an application object, reach the handler with
    // their values unchanged, and its answer comes back; with no display named the sender finds
    // the instance of the user's display session. No instance: "not-running".
    void requestsFromAnotherProcess_data() {
        QTest::addColumn<QStringList>("words");
        QTest::addColumn<bool>("holderRuns");
        QTest::addColumn<QString>("senderDisplay"); // "-": DISPLAY unset
        QTest::addColumn<QString>("answer");
        const QString odd = QStringLiteral("Früh & spät = 100% /tmp/a b?c#d+e");
        QTest::newRow("plain verb") << QStringList{QStringLiteral("status")} << true
                                    << QStringLiteral(":71") << QStringLiteral("ok status");
        QTest::newRow("spaces, non-ASCII, separators")
            << QStringList{QStringLiteral("add"), QStringLiteral("location=") + odd,
                           QStringLiteral("name=Ünïcode Näme")}
            << true << QStringLiteral(":71")
            << QStringLiteral("ok add location=%1 name=Ünïcode Näme").arg(odd);
        QTest::newRow("empty value")
            << QStringList{QStringLiteral("activate"), QStringLiteral("name=")} << true
            << QStringLiteral(":71") << QStringLiteral("ok activate name=");
        QTest::newRow("sender without a display")
            << QStringList{QStringLiteral("next")} << true << QStringLiteral("-")
            << QStringLiteral("ok next");
        QTest::newRow("no instance")
            << QStringList{QStringLiteral("status")} << false << QStringLiteral(":71")
            << QStringLiteral("error not-running Ondrelle is not running");
    }
    void requestsFromAnotherProcess() {
        QFETCH(QStringList, words);
        QFETCH(bool, holderRuns);
        QFETCH(QString, senderDisplay);
        QFETCH(QString, answer);
        const QString name = freshName();
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), QStringLiteral(":71"));
        env.remove(QStringLiteral("WAYLAND_DISPLAY"));
        QProcess holder;
        const auto stopHolder = qScopeGuard([&] { stop(holder); });
        if (holderRuns) {
            holder.setProcessEnvironment(env);
            holder.start(QCoreApplication::applicationFilePath(), {QStringLiteral("--echo"), name});
            QCOMPARE(firstLine(holder), QByteArray("acquired"));
        }
        if (senderDisplay == QLatin1String("-"))
            env.remove(QStringLiteral("DISPLAY"));
        else
            env.insert(QStringLiteral("DISPLAY"), senderDisplay);
        QProcess sender;
        sender.setProcessEnvironment(env);
        sender.start(QCoreApplication::applicationFilePath(),
                     QStringList{QStringLiteral("--send"), name} + words);
        QVERIFY(sender.waitForFinished(20000));
        QCOMPARE(QString::fromUtf8(sender.readAllStandardOutput()).trimmed(), answer);
    }

    // What is not a request, or is too long to be one, gets one line and the end of the
    // connection, and never reaches the handler.
    void hostileTalkGetsABoundedAnswer_data() {
        QTest::addColumn<QByteArray>("sent");
        QTest::addColumn<QByteArray>("answer");
        const QByteArray badRequest("error bad-request ");
        QTest::newRow("garbage line") << QByteArray("hello there\n") << badRequest;
        QTest::newRow("garbage without a line break") << QByteArray(300, 'x') << badRequest;
        QTest::newRow("binary") << QByteArray("\0\xff\xfe\x01\n", 5) << badRequest;
        QTest::newRow("overlong request")
            << QByteArray("ondrelle/1 add location=") + QByteArray(40000, 'a') + '\n'
            << QByteArray("error bad-request request too long");
        QTest::newRow("overlong, no line break")
            << QByteArray("ondrelle/1 add location=") + QByteArray(40000, 'a')
            << QByteArray("error bad-request request too long");
        QTest::newRow("not UTF-8") << QByteArray("ondrelle/1 activate name=%ff%fe\n") << badRequest;
        QTest::newRow("line break encoded")
            << QByteArray("ondrelle/1 activate name=a%0Ab\n") << badRequest;
        QTest::newRow("unknown protocol version")
            << QByteArray("ondrelle/9 status\n") << badRequest;
        QTest::newRow("unknown verb")
            << QByteArray("ondrelle/1 dance\n") << QByteArray("error unknown-verb ");
    }
    void hostileTalkGetsABoundedAnswer() {
        QFETCH(QByteArray, sent);
        QFETCH(QByteArray, answer);
        SingleInstance instance(freshName());
        QVERIFY(instance.acquire());
        int handled = 0;
        instance.setRequestHandler([&handled](const InstanceRequest& request) {
            if (request.verb == QLatin1String("ping")) {
                ++handled;
                return InstanceAnswer::success();
            }
            return InstanceAnswer::failure(QStringLiteral("unknown-verb"), QStringLiteral("no"));
        });
        QLocalSocket peer;
        peer.connectToServer(instance.socketPath());
        QVERIFY(peer.waitForConnected(5000));
        peer.write(sent);
        QByteArray got;
        QVERIFY(QTest::qWaitFor(
            [&] {
                got += peer.readAll();
                return peer.state() == QLocalSocket::UnconnectedState;
            },
            20000));
        got += peer.readAll();
        QVERIFY2(got.startsWith(answer), got.constData());
        QVERIFY(got.endsWith('\n'));
        QCOMPARE(got.count('\n'), 1);
        QCOMPARE(handled, 0);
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
    if (argc >= 3 && qstrcmp(argv[1], "--echo") == 0)
        return echo(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc >= 4 && qstrcmp(argv[1], "--send") == 0) {
        QStringList words;
        for (int i = 3; i < argc; ++i)
            words << QString::fromUtf8(argv[i]);
        return send(QString::fromLocal8Bit(argv[2]), words);
    }
    if (argc >= 3 && qstrcmp(argv[1], "--ask") == 0)
        return ask(argc, argv, QString::fromLocal8Bit(argv[2]));
    if (argc >= 3 && qstrcmp(argv[1], "--serve-as-another-user") == 0)
        return serveAsAnotherUser(argc, argv, QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    TestSingleInstance test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_singleinstance.moc"
