// Image cycling: the minute timer's step over many ticks, which presses count as touching the
// cycle settings, and switching cycling off and on.

#include "tests/app/ProgramFixture.h"

#include "app/window/Widgets.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

using namespace ondrelle;
using namespace testprogram;

namespace {

// Catalogue order differs from list order: the list shows Alps, Bay, Cape.
const QByteArray threeEntries = "[RES1]\nFNAME=Cape\nURL=c\nUF=5\n[RES2]\nFNAME=Alps\nURL=a\nUF=5\n"
                                "[RES3]\nFNAME=Bay\nURL=b\nUF=5\n"
                                "[LastUsed]\nLastUsed=Cape\n[FirstRun]\nValue=No\n";

// Returns the texts of the selected items in list order, or an empty list when none is selected.
QStringList selected(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected())
            out << list->item(i)->text();
    }
    return out;
}

} // namespace

// Each test builds a Program from settings text, loads it, and drives the configuration window
// directly, reading back the navigate calls recorded by program.control.
class TestCycling : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Runs once before all tests. If registration fails, the error text is reported, and QTest
    // then skips every test.
    void initTestCase() {
        QString error;
        QVERIFY2(testsupport::registerStandInControl(&error), qPrintable(error));
    }

    // The cycling step over ticks. Script: h = a tick with the window hidden, v = a tick with the
    // window shown, D = Done after a mouse press on the cycle list, s = only the first selected
    // name stays selected. Expected: "tick: location frequency" for each NavigateNew, "D" for
    // Done's.
    void ticks_data() {
        // stored is written after ListSelections=, with a comma before each name (",Alps,Bay"). An
        // empty text means nothing is selected.
        QTest::addColumn<QString>("stored"); // the stored cycle selection
        QTest::addColumn<int>("rate");
        QTest::addColumn<bool>("checked");
        QTest::addColumn<QString>("script");
        QTest::addColumn<QStringList>("steps");

        // In the expectations, "a" and "b" are the URLs of Alps and Bay. Each expectation is the
        // tick number followed by the first two fields of the navigate call.
        QTest::newRow("rate 1: one step a tick, in list order")
            << ",Alps,Bay" << 1 << true << "hhhh"
            << QStringList{"1: a 10", "2: b 10", "3: a 10", "4: b 10"};
        // Done shows the first selected entry in list order, Alps, although the stored order names
        // Bay first. The count then restarts, so with rate 5 the next steps come at ticks 5 and
        // 10.
        QTest::newRow("rate 5: after Done's image the next comes at the fifth tick")
            << ",Bay,Alps" << 5 << true << "Dhhhhhhhhhh"
            << QStringList{"D: a 60", "5: b 10", "10: a 10"};
        // With rate 2, the step due at tick 2 falls while the window is shown and is skipped. The
        // next comes three ticks later, at tick 5.
        QTest::newRow("window shown when due: skipped, the next comes rate + 1 ticks later")
            << ",Alps,Bay" << 2 << true << "hvhhhh" << QStringList{"5: a 10"};
        QTest::newRow("nothing selected") << "" << 1 << true << "hhh" << QStringList();
        QTest::newRow("check box off") << ",Alps,Bay" << 1 << false << "hhh" << QStringList();
        // Ticks 1 and 2 step to Alps and Bay. Then only Alps stays selected, so the position lies
        // past the one-item list and tick 3 starts again at Alps.
        QTest::newRow("the list shrank below the position: back to the first")
            << ",Alps,Bay,Cape" << 1 << true << "hhsh"
            << QStringList{"1: a 10", "2: b 10", "3: a 10"};
        // With 547 ticks at rate 600, exactly one step comes, at tick 546.
        QTest::newRow("a rate above 546 minutes steps at 546")
            << ",Alps" << 600 << true << QString(547, 'h') << QStringList{"546: a 10"};
        // The step due at tick 546 is skipped because the window is shown then. The next comes 546
        // + 1 ticks later, at tick 546 + 547 = 1093.
        QTest::newRow("rate 546 with a skipped step: the count passes 16 bits safely")
            << ",Alps" << 546 << true << QString(545, 'h') + 'v' + QString(547, 'h')
            << QStringList{"1093: a 10"};
        // The rate field still reads 0, as the check after setup shows, but the ticks step as if
        // it were 1.
        QTest::newRow("a rate of 0 from the file counts as 1")
            << ",Alps,Bay" << 0 << true << "hh" << QStringList{"1: a 10", "2: b 10"};
    }
    void ticks() {
        QFETCH(QString, stored);
        QFETCH(int, rate);
        QFETCH(bool, checked);
        QFETCH(QString, script);
        QFETCH(QStringList, steps);
        // The rows differ only in the stored selection. The three entries and the last-used entry
        // are the same for every row.
        Program program(threeEntries + "[CycleChoices]\nListSelections=" + stored.toUtf8() + "\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // The rate is set through its text field and the check box by setChecked, the way the
        // window would receive them.
        w.txtCyclicRate->setText(QString::number(rate));
        w.chkCycle->setChecked(checked);
        // CycleRate keeps the rate exactly as set, 600 in that row. The 546 limit shows only in
        // when the steps come.
        QCOMPARE(int(w.CycleRate), rate);
        // Calls made while loading and setting up are cleared, so only calls from the script are
        // recorded.
        program.control->clearCalls();
        QStringList seen;
        int tick = 0;
        // Records each navigate call under the current label, then clears the calls so that the
        // next label sees only its own.
        const auto note = [&](const QString& label) {
            for (const QString& call : program.navigateCalls())
                seen << label + QStringLiteral(": ") + call.section(' ', 0, 1);
            program.control->clearCalls();
        };
        for (const QChar c : script) {
            if (c == QLatin1Char('D')) {
                // Sets the flag a mouse press on the cycle controls would set, so Done acts on the
                // cycle selection.
                w.CycleTouched = True;
                w.cmdDone_Click();
                note(QStringLiteral("D"));
                continue;
            }
            if (c == QLatin1Char('s')) {
                // Keeps only the first name that is selected at this moment, in list order.
                const QStringList keep = selected(w.lstCycle).mid(0, 1);
                for (int k = 0; k < w.lstCycle->count(); ++k)
                    w.lstCycle->item(k)->setSelected(keep.contains(w.lstCycle->item(k)->text()));
                continue;
            }
            ++tick;
            // The window is shown only for a 'v' tick and hidden again afterwards, so the next
            // tick starts hidden.
            w.setVisible(c == QLatin1Char('v'));
            w.Timer1_Timer();
            w.hide();
            note(QString::number(tick));
        }
        QCOMPARE(seen, steps);
        // The last location stepped to must also be the one shown in txtURLDisp.
        if (!steps.isEmpty())
            QCOMPARE(w.txtURLDisp->toPlainText(), steps.last().section(' ', 1, 1));
    }

    // Only mouse presses on the check box or the cycle list count as touching the cycle
    // settings; after a keyboard-only change, Done with cycling on only hides the window.
    void touched_data() {
        QTest::addColumn<QString>("how");
        QTest::addColumn<bool>("touched");
        QTest::newRow("mouse on the check box") << "mouse box" << true;
        QTest::newRow("space on the check box") << "space box" << false;
        QTest::newRow("mouse on the cycle list") << "mouse list" << true;
        QTest::newRow("arrow key in the cycle list") << "key list" << false;
    }
    void touched() {
        QFETCH(QString, how);
        QFETCH(bool, touched);
        // The list rows start with cycling on, because the list takes presses only while cycling
        // is on. The box rows start with it off, so the press or key turns it on.
        const bool startOn = how.endsWith(QLatin1String("list"));
        Program program(threeEntries + (startOn ? "[CyclicMode]\nValue=True\n" : "") +
                        "[CycleChoices]\nListSelections=,Alps\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        // The mouse press lands at a point near the left edge of the check box, at half its
        // height.
        if (how == QLatin1String("mouse box"))
            QTest::mouseClick(w.chkCycle, Qt::LeftButton, {}, QPoint(6, w.chkCycle->height() / 2));
        else if (how == QLatin1String("space box"))
            QTest::keyClick(w.chkCycle, Qt::Key_Space);
        else if (how == QLatin1String("mouse list"))
            QTest::mouseClick(w.lstCycle->viewport(), Qt::LeftButton, {},
                              w.lstCycle->visualItemRect(w.lstCycle->item(1)).center());
        else
            QTest::keyClick(w.lstCycle, Qt::Key_Down);
        QVERIFY(w.chkCycle->isChecked());
        // In the list rows the click on item 1 and the down arrow both move the selection from
        // Alps to Bay, since the list reads Alps, Bay, Cape. The box rows keep Alps.
        QCOMPARE(selected(w.lstCycle), QStringList{startOn ? "Bay" : "Alps"});
        QCOMPARE(w.CycleTouched, touched ? True : False);

        // After a touch, Done writes the settings and shows the selected entry with "60 -1 -1".
        // Without a touch it does neither and only hides the window.
        const QByteArray before = program.settingsText();
        program.control->clearCalls();
        w.cmdDone_Click();
        QVERIFY(!w.isVisible());
        QCOMPARE(program.settingsText() != before, touched);
        QCOMPARE(program.navigateCalls(),
                 touched ? QStringList{QStringLiteral("%1 60 -1 -1").arg(startOn ? "b" : "a")}
                         : QStringList());
        // Done clears the flag in both cases.
        QCOMPARE(w.CycleTouched, False);
    }

    // A disabled control takes no press: the cycle list while cycling is off, the check box while
    // the editor is open. Done then only hides the window.
    void pressesOnDisabledControlsDoNotTouch_data() {
        QTest::addColumn<QString>("target");
        QTest::newRow("cycle list, cycling off") << "list";
        QTest::newRow("check box, editor open") << "box";
    }
    void pressesOnDisabledControlsDoNotTouch() {
        QFETCH(QString, target);
        const bool box = target == QLatin1String("box");
        Program program(threeEntries + (box ? "[CyclicMode]\nValue=True\n" : "") +
                        "[CycleChoices]\nListSelections=,Alps\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        w.show();
        QVERIFY(QTest::qWaitForWindowExposed(&w));
        if (box) {
            // Opening the editor disables the check box, and cancelling closes the editor again
            // before Done is pressed.
            w.mnuNew->trigger();
            QVERIFY(!w.chkCycle->isEnabled());
            QTest::mouseClick(w.chkCycle, Qt::LeftButton, {}, QPoint(6, w.chkCycle->height() / 2));
            w.cmdCancel->click();
        } else {
            // Without [CyclicMode] in the settings, cycling is off and the list is disabled, so
            // the click is not taken.
            QVERIFY(!w.lstCycle->isEnabled());
            QTest::mouseClick(w.lstCycle->viewport(), Qt::LeftButton, {},
                              w.lstCycle->visualItemRect(w.lstCycle->item(1)).center());
        }
        QCOMPARE(w.CycleTouched, False);
        if (box) {
            const QByteArray before = program.settingsText();
            w.cmdDone_Click();
            QVERIFY(!w.isVisible());
            QCOMPARE(program.settingsText(), before);
        }
    }

    // Switching off makes the entry the resource list shows active again; the list stays guarded
    // until it is opened. Switching on again without Done shows the stored selection.
    void switchingOffAndOn() {
        // Cycling starts on, with interval 7 and Bay as the only cycle choice, so loading shows b.
        Program program(threeEntries + "[CyclicMode]\nValue=True\nInterval=7\n"
                                       "[CycleChoices]\nListSelections=,Bay\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        QCOMPARE(w.NavigateOnSelect, False);
        QCOMPARE(w.txtURLDisp->toPlainText(), QStringLiteral("b"));
        program.control->clearCalls();
        const QByteArray before = program.settingsText();

        // Alps is picked in the cycle list just before switching off, and this pick does not
        // change what switching off shows.
        w.lstCycle->item(0)->setSelected(true);
        w.chkCycle->setChecked(false);
        // Switching off shows c, the URL of Cape, the last used entry, and not the cycle choice.
        QCOMPARE(program.navigateCalls(), QStringList{"c 5 -1 0"});
        QCOMPARE(w.txtURLDisp->toPlainText(), QStringLiteral("c"));
        QCOMPARE(w.CycleMode, False);
        // NavigateOnSelect stays False after switching off, which is why changing cmbChoices below
        // causes no new call.
        QCOMPARE(w.NavigateOnSelect, False);
        QVERIFY(w.cmdNew->isEnabled() && w.cmbChoices->isEnabled());
        QVERIFY(!w.lstCycle->isEnabled() && !w.txtCyclicRate->isEnabled() &&
                !w.updCyclicRate->isEnabled() && !w.lblCyclicRate->isEnabled());
        w.cmbChoices->setText(QStringLiteral("Alps"));
        QCOMPARE(program.navigateCalls(), QStringList{"c 5 -1 0"});

        // Switching on again brings back the stored selection, Bay, in place of the Alps pick, and
        // the stored interval of 7.
        w.chkCycle->setChecked(true);
        QCOMPARE(w.CycleMode, True);
        QCOMPARE(selected(w.lstCycle), QStringList{"Bay"});
        QCOMPARE(w.CycleRate, std::int16_t(7));
        QVERIFY(!w.cmdNew->isEnabled() && !w.cmbChoices->isEnabled());
        QVERIFY(w.lstCycle->isEnabled() && w.txtCyclicRate->isEnabled() &&
                w.updCyclicRate->isEnabled() && w.lblCyclicRate->isEnabled());
        // Switching shows nothing by itself and writes nothing.
        QCOMPARE(program.navigateCalls(), QStringList{"c 5 -1 0"});
        QCOMPARE(program.settingsText(), before);
    }
};

QTEST_MAIN(TestCycling)
#include "tst_cycling.moc"
