// ondrelle-native-host as a browser runs it: the real binary beside a registered copy of the real
// control, one framed message written to its stdin, one framed answer read from its stdout. The
// friendly name is typed into the real input box on a private Xvfb with xdotool. Beside it
// ondrelle-add-image, as a file manager runs it, for the same refusals of the settings file.

#include "tests/support/lock/HeldLock.h"
#include "tests/support/program/ProgramRun.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <cstdint>
#include <cstring>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace testsupport;

namespace {

constexpr int kWait = 30000;

// Root writes read-only files all the same: a host meant to meet one runs as this user then.
constexpr uid_t kUnprivileged = 65534;

QByteArray fullCatalogue() {
    QByteArray content;
    for (int n = 1; n <= 30000; ++n)
        content += "[RES" + QByteArray::number(n) + "]\nFNAME=Image " + QByteArray::number(n) +
                   "\nURL=http://127.0.0.1/" + QByteArray::number(n) + ".jpg\nUF=5\n";
    return content;
}

const QByteArray kOneEntry = "[RES1]\nFNAME=Harbour\nURL=http://127.0.0.1/h.jpg\nUF=10\n";

QByteArray frame(const QByteArray& json) {
    const auto length = static_cast<std::uint32_t>(json.size());
    return QByteArray(reinterpret_cast<const char*>(&length), sizeof length) + json;
}

QByteArray lengthOnly(std::uint32_t length) {
    return QByteArray(reinterpret_cast<const char*>(&length), sizeof length);
}

QByteArray urlMessage(const QString& url) {
    return frame(
        QJsonDocument(QJsonObject{{QStringLiteral("url"), url}}).toJson(QJsonDocument::Compact));
}

} // namespace

class TestNativeHost : public QObject {
    Q_OBJECT

    XvfbServer m_x;
    QTemporaryDir m_dir;   // the application directory: host, control, platform library
    QTemporaryDir m_alone; // the host and the platform library without the control
    QString m_host;

    QString settingsFile() const { return m_dir.filePath(QStringLiteral("Ondrelle.ini")); }
    QByteArray settings() const {
        QFile file(settingsFile());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

private slots:
    void initTestCase() {
        if (QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty())
            QFAIL("xdotool is missing: apt-get install -y xdotool");
        QString error;
        QVERIFY2(m_x.start(QSize(800, 600), &error), qPrintable(error));
        for (const char* name : {"ondrelle-native-host", "Ondrelle.ocx", "libondrelle-platform.so",
                                 "ondrelle-regsvr", "ondrelle-add-image"}) {
            const QString from =
                qEnvironmentVariable("ONDRELLE_BIN_DIR") + QLatin1Char('/') + QLatin1String(name);
            QVERIFY2(QFile::copy(from, m_dir.filePath(QLatin1String(name))), qPrintable(from));
        }
        QProcess regsvr;
        regsvr.setProcessChannelMode(QProcess::MergedChannels);
        regsvr.start(m_dir.filePath(QStringLiteral("ondrelle-regsvr")),
                     {m_dir.filePath(QStringLiteral("Ondrelle.ocx"))});
        QVERIFY(regsvr.waitForFinished(kWait));
        QVERIFY2(regsvr.exitCode() == 0, regsvr.readAll().constData());
        m_host = m_dir.filePath(QStringLiteral("ondrelle-native-host"));
        for (const char* name : {"ondrelle-native-host", "libondrelle-platform.so"})
            QVERIFY(QFile::copy(m_dir.filePath(QLatin1String(name)),
                                m_alone.filePath(QLatin1String(name))));
    }

    void init() { QFile::remove(settingsFile()); }

    // The settings file's refusals, as the browser hears them: nothing is written and the
    // answer says why. Each row's settings file is laid down first and must stay as it was.
    void settingsRefused_data() {
        QTest::addColumn<QString>("obstacle");
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QString>("message");
        QTest::newRow("folder locked by another writer")
            << "locked" << kOneEntry
            << "The image could not be added: Another Program Kept the Settings File %1 Locked. "
               "Try Again Later.";
        QTest::newRow("read-only settings file")
            << "read-only" << kOneEntry
            << "The image could not be added: The Settings File %1 Could Not Be Written. Check "
               "That the File and Its Folder Can Be Written.";
        QTest::newRow("full catalogue")
            << "full" << fullCatalogue()
            << "The image could not be added: The Catalogue Is Full: It Holds 30000 Images. "
               "Delete One Before Adding Another.";
    }
    void settingsRefused() {
        QFETCH(QString, obstacle);
        QFETCH(QByteArray, settings);
        QFETCH(QString, message);
        HeldLock lock;
        QProcessEnvironment env;
        QTemporaryDir registry;
        QVERIFY(prepareRefusal(obstacle, settings, &lock, &env, &registry));
        const auto restore = qScopeGuard([&] { undoRefusal(); });

        QProcess host;
        host.setProcessEnvironment(env);
        if (obstacle == QLatin1String("read-only"))
            dropRootFor(&host);
        host.start(m_host,
                   {QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop/")});
        QVERIFY(host.waitForStarted(kWait));
        host.write(urlMessage(QStringLiteral("http://127.0.0.1/bridge.jpg")));
        QVERIFY(host.waitForBytesWritten(kWait));
        host.closeWriteChannel();
        answerInputBox(QStringLiteral("Bridge"));
        const bool finished = host.waitForFinished(kWait);
        const QByteArray errors = host.readAllStandardError();
        QVERIFY2(finished, errors.constData());

        const QByteArray out = host.readAllStandardOutput();
        QVERIFY2(out.size() >= 4, errors.constData());
        QJsonParseError error{};
        const QJsonObject answer = QJsonDocument::fromJson(out.mid(4), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(answer.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        QCOMPARE(answer.value(QStringLiteral("message")).toString(), shown(message));
        QVERIFY2(host.exitCode() == 1, errors.constData());
        QCOMPARE(this->settings(), settings);
    }

    // ondrelle-add-image for the same refusals: exit status 1 and the reason as one line on
    // stderr, besides the message box that a file manager's user sees.
    void addImageRefused_data() { settingsRefused_data(); }
    void addImageRefused() {
        QFETCH(QString, obstacle);
        QFETCH(QByteArray, settings);
        QFETCH(QString, message);
        HeldLock lock;
        QProcessEnvironment env;
        QTemporaryDir registry;
        QVERIFY(prepareRefusal(obstacle, settings, &lock, &env, &registry));
        const auto restore = qScopeGuard([&] { undoRefusal(); });

        QProcess tool;
        tool.setProcessEnvironment(env);
        if (obstacle == QLatin1String("read-only"))
            dropRootFor(&tool);
        tool.start(m_dir.filePath(QStringLiteral("ondrelle-add-image")),
                   {QStringLiteral("/srv/pictures/bridge.jpg")});
        QVERIFY(tool.waitForStarted(kWait));
        answerInputBox(QStringLiteral("Bridge"));
        QVERIFY(focusWindow(QStringLiteral("Ondrelle")));
        QVERIFY(xdotool(m_x.displayName(), {QStringLiteral("key"), QStringLiteral("Return")}));
        const bool finished = tool.waitForFinished(kWait);
        const QByteArray errors = tool.readAllStandardError();
        QVERIFY2(finished, errors.constData());
        QCOMPARE(tool.exitStatus(), QProcess::NormalExit);
        QCOMPARE(tool.exitCode(), 1);
        QCOMPARE(QString::fromUtf8(errors), shown(message) + QLatin1Char('\n'));
        QCOMPARE(this->settings(), settings);
    }

    // The same command with nothing in the way writes the entry and says nothing.
    void addImageWrites() {
        QProcess tool;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        tool.setProcessEnvironment(env);
        tool.start(m_dir.filePath(QStringLiteral("ondrelle-add-image")),
                   {QStringLiteral("/srv/pictures/bridge.jpg")});
        QVERIFY(tool.waitForStarted(kWait));
        answerInputBox(QStringLiteral("Bridge"));
        QVERIFY(tool.waitForFinished(kWait));
        QCOMPARE(tool.exitCode(), 0);
        QCOMPARE(tool.readAllStandardError(), QByteArray());
        QCOMPARE(settings(),
                 QByteArray("[RES1]\nFNAME=Bridge\nURL=/srv/pictures/bridge.jpg\nUF=5\n"));
    }

    // `name`: null when no input box may appear; "" to cancel it (and dismiss the refusal that
    // follows); otherwise the name typed into it.
    void protocol_data() {
        QTest::addColumn<QByteArray>("input");
        QTest::addColumn<QStringList>("environment");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("result");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QByteArray>("settings");

        const QString none;
        const QString url = QStringLiteral("http://127.0.0.1:8080/cam.jpg?a=1&b=2");
        QTest::newRow("http, named")
            << urlMessage(url) << QStringList() << QStringLiteral("Harbour cam") << "added"
            << "\"Harbour cam\" is in the Ondrelle catalogue."
            << QByteArray("[RES1]\nFNAME=Harbour cam\nURL=" + url.toUtf8() + "\nUF=5\n");
        QTest::newRow("file, named")
            << urlMessage(QStringLiteral("file:///home/u/Pictures/sea.png")) << QStringList()
            << QStringLiteral("Sea") << "added"
            << "\"Sea\" is in the Ondrelle catalogue."
            << QByteArray("[RES1]\nFNAME=Sea\nURL=file:///home/u/Pictures/sea.png\nUF=5\n");
        QTest::newRow("cancelled")
            << urlMessage(url) << QStringList() << QString(QLatin1String("")) << "cancelled"
            << "No name was given." << QByteArray();
        QTest::newRow("not registered: registered on first use")
            << urlMessage(url) << QStringList{QStringLiteral("XDG_DATA_HOME=@empty")}
            << QStringLiteral("Cam") << "added"
            << "\"Cam\" is in the Ondrelle catalogue."
            << QByteArray("[RES1]\nFNAME=Cam\nURL=" + url.toUtf8() + "\nUF=5\n");
        QTest::newRow("not registered, no control beside the host")
            << urlMessage(url)
            << QStringList{QStringLiteral("XDG_DATA_HOME=@empty"), QStringLiteral("@alone")} << none
            << "failed"
            << "The Ondrelle control is not registered" << QByteArray();

        QTest::newRow("no desktop session")
            << urlMessage(url)
            << QStringList{QStringLiteral("DISPLAY="), QStringLiteral("WAYLAND_DISPLAY="),
                           QStringLiteral("QT_QPA_PLATFORM=")}
            << none << "failed"
            << "There is no desktop session to ask for a name on." << QByteArray();
        QTest::newRow("no input") << QByteArray() << QStringList() << none << "failed"
                                  << "No message arrived." << QByteArray();
        QTest::newRow("length cut short")
            << QByteArray("\x05\x00", 2) << QStringList() << none << "failed"
            << "The message's length is cut short." << QByteArray();
        QTest::newRow("over 1 MiB")
            << lengthOnly(1024 * 1024 + 1) + "{" << QStringList() << none << "failed"
            << "The message is longer than 1 MiB (1048577 bytes)." << QByteArray();
        QTest::newRow("body cut short")
            << lengthOnly(40) + "{\"url\": \"http://a/b.jpg\"" << QStringList() << none << "failed"
            << "The message is cut short: 24 of 40 bytes arrived." << QByteArray();
        QTest::newRow("invalid JSON") << frame("{\"url\": ") << QStringList() << none << "failed"
                                      << "The message is not valid JSON" << QByteArray();
        QTest::newRow("not an object")
            << frame("[\"http://a/b.jpg\"]") << QStringList() << none << "failed"
            << "The message is not a JSON object." << QByteArray();
        QTest::newRow("url missing")
            << frame("{\"href\": \"http://a/b.jpg\"}") << QStringList() << none << "failed"
            << "The message has no \"url\"." << QByteArray();
        QTest::newRow("url not a string")
            << frame("{\"url\": 42}") << QStringList() << none << "failed"
            << "The message's \"url\" is not a string." << QByteArray();
        QTest::newRow("ftp") << urlMessage(QStringLiteral("ftp://a/b.jpg")) << QStringList() << none
                             << "failed"
                             << "Only http, https and file addresses" << QByteArray();
        QTest::newRow("javascript") << urlMessage(QStringLiteral("javascript:alert(1)"))
                                    << QStringList() << none << "failed"
                                    << "Only http, https and file addresses" << QByteArray();
        QTest::newRow("no scheme")
            << urlMessage(QStringLiteral("/home/u/sea.png")) << QStringList() << none << "failed"
            << "Only http, https and file addresses" << QByteArray();
        QTest::newRow("no host") << urlMessage(QStringLiteral("https:///b.jpg")) << QStringList()
                                 << none << "failed"
                                 << "The address names no host." << QByteArray();
        QTest::newRow("line break forging a section")
            << urlMessage(QStringLiteral("http://a/b.jpg\r\n[RES9]\r\nFNAME=x")) << QStringList()
            << none << "failed"
            << "The address holds a line break or control character." << QByteArray();
        QTest::newRow("empty url")
            << urlMessage(QString(QLatin1String(""))) << QStringList() << none << "failed"
            << "The address is not a valid URL." << QByteArray();
    }

    void protocol() {
        QFETCH(QByteArray, input);
        QFETCH(QStringList, environment);
        QFETCH(QString, name);
        QFETCH(QString, result);
        QFETCH(QString, message);
        QFETCH(QByteArray, settings);

        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("DISPLAY"), m_x.displayName());
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        // "NAME=value" replaces a variable, "NAME=" removes it, "@empty" is an empty directory;
        // "@alone" runs the copy of the host that has no control beside it.
        QTemporaryDir empty;
        QString program = m_host;
        for (const QString& pair : environment) {
            if (pair == QLatin1String("@alone")) {
                program = m_alone.filePath(QStringLiteral("ondrelle-native-host"));
                continue;
            }
            const QString variable = pair.section(QLatin1Char('='), 0, 0);
            const QString value = pair.section(QLatin1Char('='), 1);
            if (value.isEmpty())
                env.remove(variable);
            else
                env.insert(variable, value == QLatin1String("@empty") ? empty.path() : value);
        }
        QProcess host;
        host.setProcessEnvironment(env);
        host.setProcessChannelMode(QProcess::SeparateChannels);
        // The arguments Chromium passes; the host must not take them for the address.
        host.start(program,
                   {QStringLiteral("chrome-extension://abcdefghijklmnopabcdefghijklmnop/")});
        QVERIFY(host.waitForStarted(kWait));
        host.write(input);
        // Delivered now: the xdotool calls below block without running this process's writes.
        QVERIFY(input.isEmpty() || host.waitForBytesWritten(kWait));
        host.closeWriteChannel();

        if (!name.isNull())
            answerInputBox(name);
        const bool finished = host.waitForFinished(kWait);
        const QByteArray errors = host.readAllStandardError();
        QVERIFY2(finished, errors.constData());

        const QByteArray out = host.readAllStandardOutput();
        QVERIFY2(out.size() >= 4, errors.constData());
        std::uint32_t length = 0;
        std::memcpy(&length, out.constData(), sizeof length);
        QCOMPARE(qsizetype(length), out.size() - 4); // one answer and nothing else
        QJsonParseError error{};
        const QJsonObject answer = QJsonDocument::fromJson(out.mid(4), &error).object();
        QCOMPARE(error.error, QJsonParseError::NoError);
        QCOMPARE(answer.value(QStringLiteral("result")).toString(), result);
        QVERIFY2(answer.value(QStringLiteral("message")).toString().startsWith(message),
                 qPrintable(answer.value(QStringLiteral("message")).toString()));
        QVERIFY2(host.exitCode() == (result == QLatin1String("failed") ? 1 : 0),
                 errors.constData());
        QCOMPARE(this->settings(), settings);
    }

private:
    // The settings file as the reasons name it.
    QString shownPath() const {
        return QFileInfo(m_dir.path()).canonicalFilePath() + QStringLiteral("/Ondrelle.ini");
    }
    // A row's reason as the user sees it: the settings file's name in place of %1, where it has
    // one.
    QString shown(const QString& message) const {
        return message.contains(QLatin1String("%1")) ? message.arg(shownPath()) : message;
    }

    // The sanitizers' suppression files that `env` names, copied into `folder` and named there: a
    // process run as another user may not reach the build's folder, and a runtime that cannot read
    // its suppressions says so on stderr, which the rows compare.
    static bool shareSanitizerSuppressions(QProcessEnvironment* env, const QString& folder) {
        for (const QString& variable :
             {QStringLiteral("ASAN_OPTIONS"), QStringLiteral("LSAN_OPTIONS"),
              QStringLiteral("UBSAN_OPTIONS")}) {
            if (!env->contains(variable))
                continue;
            QStringList options = env->value(variable).split(QLatin1Char(':'));
            for (QString& option : options) {
                const QLatin1String key("suppressions=");
                if (!option.startsWith(key))
                    continue;
                const QString source = option.mid(key.size());
                const QString copy = folder + QLatin1Char('/') + variable + QStringLiteral(".supp");
                QFile::remove(copy);
                if (!QFile::copy(source, copy) ||
                    ::chmod(QFile::encodeName(copy).constData(), 0644) != 0)
                    return false;
                option = key + copy;
            }
            env->insert(variable, options.join(QLatin1Char(':')));
        }
        return true;
    }

    // Lays down `settings` and puts `obstacle` in the way of writing it: another process holding
    // the writers' lock, a read-only file (the host then runs unprivileged when the test is root,
    // registering the control anew in `registry`), or nothing more (a full catalogue).
    bool prepareRefusal(const QString& obstacle, const QByteArray& settings, HeldLock* lock,
                        QProcessEnvironment* env, QTemporaryDir* registry) {
        QFile file(settingsFile());
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size())
            return false;
        file.close();
        *env = QProcessEnvironment::systemEnvironment();
        env->insert(QStringLiteral("DISPLAY"), m_x.displayName());
        env->insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
        if (obstacle == QLatin1String("locked")) {
            QString error;
            if (!lock->take(settingsFile(), &error)) {
                qWarning("%s", qPrintable(error));
                return false;
            }
        } else if (obstacle == QLatin1String("read-only")) {
            if (::chmod(QFile::encodeName(settingsFile()).constData(), 0444) != 0)
                return false;
            if (::geteuid() == 0) {
                // The unprivileged host owns the application directory and what it holds (any
                // file the writers' lock uses there included) for the row, and has a registry of
                // its own; the file stays read-only to it.
                if (!ownApplicationDirectory(kUnprivileged) ||
                    ::chmod(QFile::encodeName(registry->path()).constData(), 0777) != 0)
                    return false;
                // Its own home, folders and runtime folder, so that nothing warns on stderr.
                const QString runtime = registry->filePath(QStringLiteral("run"));
                if (!QDir().mkdir(runtime) ||
                    ::chown(QFile::encodeName(runtime).constData(), kUnprivileged, kUnprivileged) !=
                        0 ||
                    ::chmod(QFile::encodeName(runtime).constData(), 0700) != 0)
                    return false;
                env->insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
                if (!shareSanitizerSuppressions(env, registry->path()))
                    return false;
                for (const char* variable :
                     {"HOME", "XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME"})
                    env->insert(QLatin1String(variable), registry->path());
            }
        }
        return true;
    }
    void undoRefusal() {
        if (::geteuid() == 0)
            ownApplicationDirectory(0);
        ::chmod(QFile::encodeName(settingsFile()).constData(), 0644);
    }
    bool ownApplicationDirectory(uid_t owner) {
        QStringList paths{m_dir.path()};
        for (const QString& name :
             QDir(m_dir.path())
                 .entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot))
            paths << m_dir.filePath(name);
        bool ok = true;
        for (const QString& path : paths)
            ok = ::lchown(QFile::encodeName(path).constData(), owner, owner) == 0 && ok;
        return ok;
    }
    static void dropRootFor(QProcess* process) {
        if (::geteuid() != 0)
            return;
        process->setChildProcessModifier([] {
            const gid_t group = kUnprivileged;
            if (::setgroups(1, &group) != 0 || ::setgid(kUnprivileged) != 0 ||
                ::setuid(kUnprivileged) != 0)
                ::_exit(120);
        });
    }

    bool focusWindow(const QString& title) {
        return xdotool(m_x.displayName(),
                       {QStringLiteral("search"), QStringLiteral("--sync"),
                        QStringLiteral("--onlyvisible"), QStringLiteral("--name"),
                        QLatin1Char('^') + title + QLatin1Char('$'), QStringLiteral("windowfocus"),
                        QStringLiteral("--sync")});
    }

    // Waits for the input box, types `name` (or cancels it and dismisses the refusal).
    void answerInputBox(const QString& name) {
        const QString display = m_x.displayName();
        const auto focus = [&](const QString& title) { return focusWindow(title); };
        QVERIFY(focus(QStringLiteral("Ondrelle - Add Image")));
        if (name.isEmpty()) {
            QVERIFY(xdotool(display, {QStringLiteral("key"), QStringLiteral("Escape")}));
            QVERIFY(focus(QStringLiteral("Ondrelle Error")));
        } else {
            QVERIFY(xdotool(display, {QStringLiteral("type"), QStringLiteral("--delay"),
                                      QStringLiteral("10"), name}));
        }
        QVERIFY(xdotool(display, {QStringLiteral("key"), QStringLiteral("Return")}));
    }
};

QTEST_GUILESS_MAIN(TestNativeHost)
#include "tst_native_host.moc"
