// The background commands for sway against the real sway: each path and output name, however it
// is spelt (blanks, quotes, backslashes, letters beyond ASCII, what a shell would expand), reaches
// sway's own swaybg exactly as it was.

#include "platform/wallpaper/SwayWallpaperBackend.h"
#include "tests/support/desktops/Desktops.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace testsupport {

namespace {

struct Shown {
    QString picture;
    QString mode;
    QString colour;
};

// What sway handed its swaybg for each output (its -o, -i, -m and -c options).
QMap<QString, Shown> shownBySwaybg(const QString& swaySocket) {
    QMap<QString, Shown> shown;
    const QByteArray mark = "SWAYSOCK=" + QFile::encodeName(swaySocket);
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.isEmpty() || !args.first().endsWith("swaybg"))
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(mark))
            continue;
        QString output;
        for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
            const QString value = QFile::decodeName(args.at(i + 1));
            if (args.at(i) == "-o")
                output = value;
            else if (args.at(i) == "-i")
                shown[output].picture = value;
            else if (args.at(i) == "-m")
                shown[output].mode = value;
            else if (args.at(i) == "-c")
                shown[output].colour = value;
        }
    }
    return shown;
}

} // namespace

class SwayCommands : public QObject {
    Q_OBJECT

    std::unique_ptr<Desktop> m_desktop = createSwayDesktop();
    QTemporaryDir m_work;
    QTemporaryDir m_pictures;
    std::unique_ptr<ProcessSet> m_processes;
    QString m_identifier; // the headless output's "make model serial"

private Q_SLOTS:
    void initTestCase() {
        QVERIFY(m_work.isValid());
        QVERIFY(m_pictures.isValid());
        QFile::setPermissions(m_pictures.path(), QFile::ReadOwner | QFile::WriteOwner |
                                                     QFile::ExeOwner | QFile::ReadOther |
                                                     QFile::ExeOther);
        m_processes = std::make_unique<ProcessSet>(m_work.filePath(QStringLiteral("logs")));
        QString error;
        QVERIFY2(m_desktop->start(*m_processes, m_work.path(), &error), qPrintable(error));
        QString outputs;
        QVERIFY(m_processes->run(
            QStringLiteral("swaymsg"),
            {QStringLiteral("-r"), QStringLiteral("-t"), QStringLiteral("get_outputs")},
            m_desktop->clientEnvironment(), &outputs));
        const QJsonObject first =
            QJsonDocument::fromJson(outputs.toUtf8()).array().at(0).toObject();
        m_identifier = QStringList{first.value(QLatin1String("make")).toString(),
                                   first.value(QLatin1String("model")).toString(),
                                   first.value(QLatin1String("serial")).toString()}
                           .join(QLatin1Char(' '));
        QVERIFY2(m_identifier.contains(QLatin1Char(' ')), qPrintable(outputs));
        // A variable of the user's, which sway replaces in the words of every command.
        QVERIFY(m_processes->run(QStringLiteral("swaymsg"),
                                 {QStringLiteral("set $pictures /nowhere")},
                                 m_desktop->clientEnvironment()));
    }

    void cleanupTestCase() {
        if (m_processes) {
            m_desktop->stop(*m_processes);
            m_processes->stopAll();
        }
    }

    void pathReachesSwaybgUnchanged_data() {
        QTest::addColumn<bool>("byIdentifier");
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("mode");
        QTest::newRow("plain") << false << "plain.png"
                               << "fill";
        QTest::newRow("blanks, letters beyond ASCII") << false << "playa  del año.png"
                                                      << "fit";
        QTest::newRow("quotes") << false << "it's \"here\" 'now'.png"
                                << "center";
        QTest::newRow("backslashes") << false << "a\\\\b\\ c\\"
                                     << "stretch";
        QTest::newRow("what a shell or sway expands")
            << false << "$(touch x)`id`$HOME${HOME}$$*?[a]$pictures\\$pictures.png"
            << "tile";
        QTest::newRow("command separators") << false << "a;exec x,kill [b].png"
                                            << "fill";
        QTest::newRow("output by identifier") << true << "Imágenes del año.png"
                                              << "fill";
    }
    void pathReachesSwaybgUnchanged() {
        QFETCH(bool, byIdentifier);
        QFETCH(QString, name);
        QFETCH(QString, mode);
        const QString picture = m_pictures.filePath(name);
        QVERIFY(writeSolidPicture(picture, Qt::darkCyan));
        const QString output = byIdentifier ? m_identifier : QStringLiteral("*");
        const QString command = platform::swayBackgroundCommand(output, picture, mode);
        QVERIFY(!command.isEmpty());
        QString reply;
        QVERIFY2(m_processes->run(QStringLiteral("swaymsg"), {command},
                                  m_desktop->clientEnvironment(), &reply),
                 qPrintable(command + QStringLiteral(": ") + reply));
        const QString socket = m_desktop->clientEnvironment().value(QStringLiteral("SWAYSOCK"));
        QTRY_COMPARE(shownBySwaybg(socket).value(output).picture, picture);
        QCOMPARE(shownBySwaybg(socket).value(output).mode, mode);
    }

    void colourAndFallbackReachSwaybg() {
        const QString picture = m_pictures.filePath(QStringLiteral("fallback.png"));
        QVERIFY(writeSolidPicture(picture, Qt::darkCyan));
        const QString socket = m_desktop->clientEnvironment().value(QStringLiteral("SWAYSOCK"));
        for (const auto& [mode, shown, colour] :
             {std::tuple{QStringLiteral("center"), picture, QStringLiteral("#102030")},
              std::tuple{QStringLiteral("solid_color"), QStringLiteral("#405060"), QString()}}) {
            const QString command =
                platform::swayBackgroundCommand(m_identifier, shown, mode, colour);
            QString reply;
            QVERIFY2(m_processes->run(QStringLiteral("swaymsg"), {command},
                                      m_desktop->clientEnvironment(), &reply),
                     qPrintable(command + QStringLiteral(": ") + reply));
            if (colour.isEmpty()) {
                QTRY_COMPARE(shownBySwaybg(socket).value(m_identifier).colour, shown);
            } else {
                QTRY_COMPARE(shownBySwaybg(socket).value(m_identifier).picture, shown);
                QCOMPARE(shownBySwaybg(socket).value(m_identifier).colour, colour);
            }
        }
    }
};

} // namespace testsupport

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    testsupport::SwayCommands commands;
    return QTest::qExec(&commands, argc, argv);
}

#include "tst_sway_commands.moc"
