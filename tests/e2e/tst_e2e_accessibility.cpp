// The program as a screen reader meets it: the real program on Xvfb with accessibility switched on
// over a private session bus (at-spi2-core's bus launcher and registry), read through AT-SPI by a
// real client (tests/e2e/atspi-probe.py, python3-pyatspi), and driven from the keyboard alone with
// xdotool. Every control of the configuration window, the resource editor, the About window and the
// first-run notice has a role and a name; Tab follows the layout; the default buttons answer Enter.

#include "tests/support/program/ProgramRun.h"
#include "tests/support/session/SessionBus.h"
#include "tests/support/xvfb/XvfbServer.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace testsupport;

namespace {

constexpr int kWait = 20000;
const QString kConfiguration = QStringLiteral("Ondrelle Configuration");
const QString kNotice = QStringLiteral("Important!  Please Read!");
const QString kAbout = QStringLiteral("About Ondrelle");
const QString kPython = QStringLiteral("/usr/bin/python3");

// Roles that only hold other objects; a screen reader does not read them as controls.
const QStringList kContainerRoles{QStringLiteral("filler"), QStringLiteral("menu bar"),
                                  QStringLiteral("popup menu"), QStringLiteral("separator"),
                                  QStringLiteral("scroll bar")};

// The AT-SPI client, asked one question at a time.
class Probe {
public:
    ~Probe() {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.write("quit\n");
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished();
        }
    }

    bool start(QString* error) {
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.start(kPython, {qEnvironmentVariable("ONDRELLE_SOURCE_DIR") +
                                      QStringLiteral("/tests/e2e/atspi-probe.py"),
                                  QStringLiteral("Ondrelle")});
        const QJsonValue ready = answer();
        if (!ready.toObject().value(QStringLiteral("ready")).toBool()) {
            *error = QStringLiteral("the AT-SPI client did not start: ") + m_process.errorString();
            return false;
        }
        return true;
    }

    // The application's showing windows, each a tree of {role, name, focused, ...}.
    QJsonArray tree() { return ask("tree").toArray(); }
    // The object with the keyboard focus, {role, name, window}; empty when none.
    QJsonObject focus() { return ask("focus").toObject(); }

private:
    QJsonValue ask(const char* command) {
        m_process.write(command);
        m_process.write("\n");
        return answer();
    }
    QJsonValue answer() {
        while (!m_process.canReadLine())
            if (!m_process.waitForReadyRead(kWait))
                return QJsonValue();
        const QByteArray line = m_process.readLine();
        const QJsonDocument document = QJsonDocument::fromJson("[" + line + "]");
        return document.array().at(0);
    }

    QProcess m_process;
};

QJsonObject window(const QJsonArray& windows, const QString& title) {
    for (const QJsonValue& w : windows)
        if (w.toObject().value(QStringLiteral("name")).toString() == title)
            return w.toObject();
    return {};
}

// "role 'name'" of every object below `node` (itself included), and "role 'name' labelled by
// 'label'" for those that have a label; in `unnamed` the controls that a screen reader could not
// name: neither a name nor a label.
void collect(const QJsonObject& node, QStringList* objects, QStringList* unnamed) {
    const QString role = node.value(QStringLiteral("role")).toString();
    const QString name = node.value(QStringLiteral("name")).toString();
    const QString entry = role + QStringLiteral(" '") + name + QLatin1Char('\'');
    objects->append(entry);
    QStringList labels;
    for (const QJsonValue& label : node.value(QStringLiteral("labelled_by")).toArray()) {
        labels << label.toString();
        objects->append(entry + QStringLiteral(" labelled by '") + label.toString() +
                        QLatin1Char('\''));
    }
    labels.removeAll(QString());
    if (!kContainerRoles.contains(role) &&
        ((name.trimmed().isEmpty() && labels.isEmpty()) || role == QLatin1String("unknown")))
        unnamed->append(entry);
    for (const QJsonValue& child : node.value(QStringLiteral("children")).toArray())
        collect(child.toObject(), objects, unnamed);
}

QString describe(const QJsonObject& focus) {
    return focus.value(QStringLiteral("role")).toString() + QStringLiteral(" '") +
           focus.value(QStringLiteral("name")).toString() + QLatin1Char('\'');
}

} // namespace

class TestE2eAccessibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QVERIFY2(QFile::exists(QStringLiteral("/usr/libexec/at-spi-bus-launcher")),
                 qPrintable(test::installLine(QStringLiteral("at-spi2-core"))));
        QVERIFY2(QProcess::execute(kPython,
                                   {QStringLiteral("-c"), QStringLiteral("import pyatspi")}) == 0,
                 qPrintable(test::installLine(QStringLiteral("python3-pyatspi"))));
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QString error;
        QVERIFY2(m_x.start(QSize(1024, 768), &error), qPrintable(error));

        // What a screen reader does when it starts: switch accessibility on for the session.
        QDBusMessage enable = QDBusMessage::createMethodCall(
            QStringLiteral("org.a11y.Bus"), QStringLiteral("/org/a11y/bus"),
            QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"));
        enable << QStringLiteral("org.a11y.Status") << QStringLiteral("IsEnabled")
               << QVariant::fromValue(QDBusVariant(true));
        const QDBusMessage reply = QDBusConnection::sessionBus().call(enable, QDBus::Block, kWait);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(reply.errorMessage()));

        // A first run with a catalogue: the configuration window and the first-run notice.
        QVERIFY2(m_program.prepare(&error), qPrintable(error));
        const QString assets = qEnvironmentVariable("ONDRELLE_SOURCE_DIR") + "/assets/";
        m_program.writeSettings("[RES1]\nFNAME=Lagoon\nURL=" + assets.toUtf8() +
                                "sample-lagoon.png\nUF=5\n[RES2]\nFNAME=Meadow\nURL=" +
                                assets.toUtf8() + "sample-meadow.png\nUF=5\n");
        QVERIFY(m_program.start(m_x.displayName()));
        QVERIFY2(m_probe.start(&error), qPrintable(error));
    }

    void firstRunNoticeIsReadAndAnswersEnter() {
        QTRY_VERIFY_WITH_TIMEOUT(!window(m_probe.tree(), kNotice).isEmpty(), kWait);
        const QJsonObject notice = window(m_probe.tree(), kNotice);
        QStringList objects, unnamed;
        collect(notice, &objects, &unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
        QCOMPARE(objects.value(0), QStringLiteral("dialog '") + kNotice + QLatin1Char('\''));
        QVERIFY2(objects.contains(QStringLiteral("push button 'OK'")),
                 qPrintable(objects.join('\n')));
        QVERIFY2(objects.filter(QRegularExpression(QStringLiteral(
                                    "^label 'This is the first time that you have run Ondrelle")))
                         .size() == 1,
                 qPrintable(objects.join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(describe(m_probe.focus()), QStringLiteral("push button 'OK'"),
                                  kWait);

        pressIn(kNotice, QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(window(m_probe.tree(), kNotice).isEmpty(), kWait);
    }

    void everyControlOfTheWindowIsNamed() {
        const QJsonObject frame = window(m_probe.tree(), kConfiguration);
        QVERIFY(!frame.isEmpty());
        QStringList objects, unnamed;
        collect(frame, &objects, &unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
        for (const char* expected :
             {"frame 'Ondrelle Configuration'", "push button 'New'", "push button 'Edit'",
              "push button 'Delete'", "push button 'Done'",
              "combo box 'Lagoon' labelled by 'Active resource'", "check box 'Cycle Images'",
              "list 'Images to cycle'", "text 'Cyclic rate (minutes)'",
              "label 'Cyclic Rate (Minutes)'", "text 'Location of the current background'",
              "image 'Current background'", "menu item 'File'", "menu item 'Help'"})
            QVERIFY2(objects.contains(QLatin1String(expected)),
                     qPrintable(QLatin1String(expected) + QStringLiteral(" not in:\n") +
                                objects.join(QLatin1Char('\n'))));
    }

    // Tab walks the enabled controls in the order of the layout and comes round again; Shift+Tab
    // walks back.
    void tabFollowsTheLayout() {
        focusWindow(kConfiguration);
        QVERIFY(tabUntil(QStringLiteral("push button 'New'")));
        const QStringList expected{
            QStringLiteral("push button 'Edit'"),
            QStringLiteral("push button 'Delete'"),
            QStringLiteral("push button 'Done'"),
            QStringLiteral("combo box 'Lagoon'"),
            QStringLiteral("check box 'Cycle Images'"),
            QStringLiteral("text 'Location of the current background'"),
            QStringLiteral("push button 'New'"),
        };
        QCOMPARE(walk(QStringLiteral("Tab"), expected.size()), expected);
        QCOMPARE(walk(QStringLiteral("shift+Tab"), 1),
                 QStringList{QStringLiteral("text 'Location of the current background'")});
        QCOMPARE(walk(QStringLiteral("Tab"), 1), QStringList{QStringLiteral("push button 'New'")});
    }

    // New pressed with the space bar opens the editor with the focus in its first box; every
    // control in it is named; Tab goes through it in order; Cancel takes the focus back to New.
    void resourceEditorFromTheKeyboard() {
        QCOMPARE(describe(m_probe.focus()), QStringLiteral("push button 'New'"));
        press(QStringLiteral("space"));
        QTRY_COMPARE_WITH_TIMEOUT(describe(m_probe.focus()), QStringLiteral("text 'Friendly name'"),
                                  kWait);

        QStringList objects, unnamed;
        collect(window(m_probe.tree(), kConfiguration), &objects, &unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
        for (const char* expected :
             {"panel 'Resource Editor'", "text 'Friendly name' labelled by 'Friendly Name:'",
              "push button 'Browse local images'",
              "text 'URL or local image' labelled by 'URL / Local Image:'",
              "text 'Update frequency (minutes)' labelled by 'Update Frequency (Minutes)'",
              "push button 'Add'", "push button 'Cancel'"})
            QVERIFY2(objects.contains(QLatin1String(expected)),
                     qPrintable(QLatin1String(expected) + QStringLiteral(" not in:\n") +
                                objects.join(QLatin1Char('\n'))));

        // New, Edit, Delete, the list and the check box are disabled while the editor is open.
        const QStringList expected{
            QStringLiteral("push button 'Browse local images'"),
            QStringLiteral("text 'URL or local image'"),
            QStringLiteral("text 'Update frequency (minutes)'"),
            QStringLiteral("push button 'Add'"),
            QStringLiteral("push button 'Cancel'"),
            QStringLiteral("push button 'Done'"),
            QStringLiteral("text 'Location of the current background'"),
            QStringLiteral("text 'Friendly name'"),
        };
        QCOMPARE(walk(QStringLiteral("Tab"), expected.size()), expected);

        QVERIFY(tabUntil(QStringLiteral("push button 'Cancel'")));
        press(QStringLiteral("space"));
        QTRY_COMPARE_WITH_TIMEOUT(describe(m_probe.focus()), QStringLiteral("push button 'New'"),
                                  kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!window(m_probe.tree(), kConfiguration).isEmpty() &&
                                     !QJsonDocument(window(m_probe.tree(), kConfiguration))
                                          .toJson()
                                          .contains("Resource Editor"),
                                 kWait);
    }

    // Help, About from the menu's keys: the window is read, OK is the default button, Escape
    // does not close it (there is no cancel button), Enter on OK does.
    void aboutWindowFromTheKeyboard() {
        press(QStringLiteral("alt+h"));
        // The menu's own key only once the menu is open.
        QTRY_VERIFY_WITH_TIMEOUT(QJsonDocument(window(m_probe.tree(), kConfiguration))
                                     .toJson(QJsonDocument::Compact)
                                     .contains("\"name\":\"About Ondrelle\""),
                                 kWait);
        press(QStringLiteral("a"));
        QTRY_VERIFY_WITH_TIMEOUT(!window(m_probe.tree(), kAbout).isEmpty(), kWait);
        QStringList objects, unnamed;
        collect(window(m_probe.tree(), kAbout), &objects, &unnamed);
        QVERIFY2(unnamed.isEmpty(), qPrintable(unnamed.join(QLatin1Char('\n'))));
        for (const char* expected :
             {"dialog 'About Ondrelle'", "label 'Ondrelle'", "label 'Version " ONDRELLE_VERSION "'",
              "push button 'OK'", "push button 'System Info'"})
            QVERIFY2(objects.contains(QLatin1String(expected)),
                     qPrintable(QLatin1String(expected) + QStringLiteral(" not in:\n") +
                                objects.join(QLatin1Char('\n'))));
        QVERIFY2(objects.filter(QStringLiteral("label 'Ondrelle is a")).size() == 1,
                 qPrintable(objects.join('\n')));
        QVERIFY2(objects.filter(QStringLiteral("label 'Warning:")).size() == 1,
                 qPrintable(objects.join('\n')));
        QTRY_COMPARE_WITH_TIMEOUT(describe(m_probe.focus()), QStringLiteral("push button 'OK'"),
                                  kWait);

        // Escape first: the Tab after it is answered only once Escape has been handled.
        pressIn(kAbout, QStringLiteral("Escape"));
        QCOMPARE(walk(QStringLiteral("Tab"), 2),
                 (QStringList{QStringLiteral("push button 'System Info'"),
                              QStringLiteral("push button 'OK'")}));
        QCOMPARE(m_probe.focus().value(QStringLiteral("window")).toString(), kAbout);
        press(QStringLiteral("Return"));
        QTRY_VERIFY_WITH_TIMEOUT(window(m_probe.tree(), kAbout).isEmpty(), kWait);
        QVERIFY2(m_program.running(), qPrintable(m_program.output()));
    }

private:
    void press(const QString& keys) {
        QVERIFY(xdotool(m_x.displayName(), {QStringLiteral("key"), keys}));
    }
    void focusWindow(const QString& title) {
        unsigned long id = 0;
        QTRY_VERIFY_WITH_TIMEOUT((id = findWindow(m_x.displayName(), title)) != 0, kWait);
        QVERIFY(xdotool(m_x.displayName(), {QStringLiteral("windowfocus"), QStringLiteral("--sync"),
                                            QString::number(id)}));
    }
    void pressIn(const QString& title, const QString& keys) {
        focusWindow(title);
        press(keys);
    }
    // Presses `keys` `times` times, and after each press what has the focus once it moved.
    QStringList walk(const QString& keys, int times) {
        QStringList seen;
        QString now = describe(m_probe.focus());
        for (int i = 0; i < times; ++i) {
            if (!xdotool(m_x.displayName(), {QStringLiteral("key"), keys}))
                return seen << QStringLiteral("xdotool failed");
            const QString before = now;
            QDeadlineTimer deadline(kWait);
            // Between two windows nothing has the focus for a moment: wait for where it lands.
            while (((now = describe(m_probe.focus())) == before || now == QStringLiteral(" ''")) &&
                   !deadline.hasExpired())
                QTest::qWait(20);
            seen << now;
        }
        return seen;
    }
    bool tabUntil(const QString& wanted) {
        for (int i = 0; i < 20; ++i) {
            if (describe(m_probe.focus()) == wanted)
                return true;
            walk(QStringLiteral("Tab"), 1);
        }
        return false;
    }

    test::SessionBus m_bus;
    XvfbServer m_x;
    ProgramRun m_program;
    Probe m_probe;
};

QTEST_MAIN(TestE2eAccessibility)
#include "tst_e2e_accessibility.moc"
