// The pause of timed downloads in the program: the tray menu's two check items, what they keep in
// the settings file (nothing until the user clicks one), and the cycling step while paused.

#include "tests/app/ProgramFixture.h"

#include "platform/dialogs/FakeDialogs.h"
#include "platform/network/DownloadPause.h"
#include "platform/profile/Profile.h"
#include "tests/support/fakes/FakeWatches.h"

#include <QAction>
#include <QCheckBox>
#include <QLineEdit>
#include <QMenu>
#include <QTest>

using namespace ondrelle;
using namespace testprogram;

namespace {

const QByteArray twoEntries = "[RES1]\nFNAME=Alps\nURL=a\nUF=5\n[RES2]\nFNAME=Bay\nURL=b\nUF=5\n"
                              "[LastUsed]\nLastUsed=Alps\n[FirstRun]\nValue=No\n";

} // namespace

class TestPause : public QObject {
    Q_OBJECT
    fakes::FakeWatches m_watches;

    QAction* item(frmConfiguration& w, const QString& which) {
        return which == QLatin1String("metered") ? w.mnuPauseMetered : w.mnuPauseBattery;
    }

private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(testsupport::registerStandInControl(&error), qPrintable(error));
        m_watches.install();
    }
    void cleanup() {
        if (m_watches.metered != nullptr)
            m_watches.metered->setMetered(false);
        if (m_watches.battery != nullptr)
            m_watches.battery->setOnBattery(false);
        platform::downloadPause().setPauseOnMetered(false);
        platform::downloadPause().setPauseOnBattery(false);
    }

    // Two check items, off until the user chooses.
    void menu() {
        Program program(twoEntries);
        QVERIFY(program.load());
        frmConfiguration& w = *program.window;
        QVERIFY(w.mnuPauseMetered->isCheckable());
        QVERIFY(w.mnuPauseBattery->isCheckable());
        QVERIFY(!w.mnuPauseMetered->isChecked());
        QVERIFY(!w.mnuPauseBattery->isChecked());
    }

    // A user who never touches the choices keeps the file as it was, through a save and the exit.
    void untouchedFileStaysAsItWas() {
        Program program(twoEntries);
        QVERIFY(program.load());
        program.window->SaveCatalogue();
        program.window->Form_Unload();
        QVERIFY2(!program.settingsText().contains("Downloads"), program.settingsText().constData());
        QVERIFY(!platform::downloadPause().pauseOnMetered());
        QVERIFY(!platform::downloadPause().pauseOnBattery());
    }

    void clickKeepsTheChoice_data() {
        QTest::addColumn<QString>("which");
        QTest::addColumn<QByteArray>("key");
        QTest::newRow("metered networks") << "metered" << QByteArray("PauseOnMeteredNetworks");
        QTest::newRow("battery") << "battery" << QByteArray("PauseOnBattery");
    }
    void clickKeepsTheChoice() {
        QFETCH(QString, which);
        QFETCH(QByteArray, key);
        const auto chosen = [&] {
            return which == QLatin1String("metered") ? platform::downloadPause().pauseOnMetered()
                                                     : platform::downloadPause().pauseOnBattery();
        };
        QByteArray file;
        {
            Program program(twoEntries);
            QVERIFY(program.load());
            item(*program.window, which)->trigger();
            QVERIFY(chosen());
            QVERIFY2(program.settingsText().contains("[Downloads]\n" + key + "=True\n"),
                     program.settingsText().constData());
            // A save starts the file over; the choice stays in it.
            program.window->SaveCatalogue();
            QVERIFY2(program.settingsText().contains("[Downloads]\n" + key + "=True\n"),
                     program.settingsText().constData());
            file = program.settingsText();
        }
        platform::downloadPause().setPauseOnMetered(false);
        platform::downloadPause().setPauseOnBattery(false);

        // The next start reads it back, and a second click takes it back.
        Program program(file);
        QVERIFY(program.load());
        QVERIFY(item(*program.window, which)->isChecked());
        QVERIFY(chosen());
        item(*program.window, which)->trigger();
        QVERIFY(!chosen());
        QVERIFY2(program.settingsText().contains(key + "=False\n"),
                 program.settingsText().constData());
    }

    // A click that the settings file did not take (another writer held it) is told, and kept by
    // the next save, as the message says.
    void unsavedChoiceIsKeptByTheNextSave() {
        platform::ScopedFakeDialogs dialogs;
        Program program(twoEntries);
        QVERIFY(program.load());
        {
            const platform::ForeignProfileLock otherWriter(program.file());
            QVERIFY(otherWriter.locked());
            program.window->mnuPauseBattery->trigger();
        }
        QVERIFY(!program.settingsText().contains("PauseOnBattery"));
        QCOMPARE(dialogs.fake.calls.size(), 1);
        program.window->SaveCatalogue();
        QVERIFY2(program.settingsText().contains("PauseOnBattery=True\n"),
                 program.settingsText().constData());
    }

    // A step that falls due while paused waits, and the next image comes when the pause ends.
    void cycleStepWaits_data() {
        QTest::addColumn<QString>("which");
        QTest::newRow("metered connection") << "metered";
        QTest::newRow("on battery") << "battery";
    }
    void cycleStepWaits() {
        QFETCH(QString, which);
        Program program(twoEntries + "[CycleChoices]\nListSelections=,Alps,Bay\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        w.txtCyclicRate->setText(QStringLiteral("1"));
        w.chkCycle->setChecked(true);
        item(w, which)->trigger();
        const auto condition = [&](bool on) {
            if (which == QLatin1String("metered"))
                m_watches.metered->setMetered(on);
            else
                m_watches.battery->setOnBattery(on);
        };
        program.control->clearCalls();
        w.Timer1_Timer();
        QCOMPARE(program.navigateCalls(), QStringList{"a 10 -1 -1"});
        program.control->clearCalls();

        condition(true);
        w.Timer1_Timer();
        w.Timer1_Timer();
        QCOMPARE(program.navigateCalls(), QStringList{});
        condition(false);
        QCOMPARE(program.navigateCalls(), QStringList{"b 10 -1 -1"});
    }
};

QTEST_MAIN(TestPause)
#include "tst_pause.moc"
