// The resource editor as its user drives it: New, Edit, Add/Update, Cancel, Delete and Browse, the
// messages they show, what the catalogue, both lists, the control and the settings file hold
// afterwards, and the Up and Down keys of the two spinner boxes.

#include "tests/app/ProgramFixture.h"

#include "app/window/Widgets.h"
#include "platform/dialogs/FakeDialogs.h"
#include "platform/profile/Profile.h"
#include "tests/support/lock/HeldLock.h"

#include <QCheckBox>
#include <QFileInfo>
#include <QGroupBox>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>

#include <unistd.h>

#include <algorithm>

using namespace ondrelle;
using namespace testprogram;
using platform::FakeDialogs;

namespace {

const QByteArray twoPlain = "[RES1]\nFNAME=Zeta\nURL=http://z/z.jpg\nUF=5\n"
                            "[RES2]\nFNAME=Alpha\nURL=/pictures/a.jpg\nUF=30\n";
const QByteArray twoEntries = twoPlain + "[LastUsed]\nLastUsed=Zeta\n[FirstRun]\nValue=No\n";
const QByteArray cycleBoth = "[CycleChoices]\nListSelections=,Alpha,Zeta\n";
const QByteArray harbours = "[RES1]\nFNAME=Harbour\nURL=h1\nUF=3\n[RES2]\nFNAME=Harbour\nURL=h2\n"
                            "UF=4\n[RES3]\nFNAME=Meadow\nURL=m\nUF=9\n"
                            "[LastUsed]\nLastUsed=Meadow\n[FirstRun]\nValue=No\n";

QStringList items(QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

QStringList selected(QListWidget* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        if (list->item(i)->isSelected())
            out << list->item(i)->text();
    }
    return out;
}

QStringList entries(const ondrelle::Catalogue& catalogue) {
    QStringList out;
    for (const ResourceEntry& e : catalogue)
        out << QStringLiteral("%1 %2 %3").arg(e.FriendlyName, e.Location).arg(e.UpdateFrequency);
    return out;
}

QStringList messages(const FakeDialogs& dialogs) {
    QStringList out;
    for (const FakeDialogs::Call& call : dialogs.calls) {
        if (call.kind == FakeDialogs::Kind::MsgBox)
            out << QStringLiteral("%1|%2|%3").arg(call.title, call.prompt).arg(call.buttons);
    }
    return out;
}

// The editor as "open|closed caption name|location|frequency".
QString editorState(const frmConfiguration& w) {
    return QStringLiteral("%1 %2 %3|%4|%5")
        .arg(w.Frame3->isHidden() ? "closed" : "open", w.cmdAdd->text(), w.txtFriendlyName->text(),
             w.txtURLLocation->text(), w.txtFreq->text());
}

} // namespace

class TestEditor : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(testsupport::registerStandInControl(&error), qPrintable(error));
    }

    // A script of user actions against a settings file, and what follows. Actions: new, edit,
    // add (the Add/Update button), cancel, "delete yes" / "delete no", "menu delete" (File,
    // Delete, answered Yes), name=, url=, "pick NAME" (choose in the resource list), "cycle A,B"
    // (select in the cycle list), "browse PATH" (an empty path cancels), up, down (keys in
    // txtFreq). Navigations are those made after the start.
    void operations_data() {
        QTest::addColumn<QByteArray>("settings");
        QTest::addColumn<QStringList>("script");
        QTest::addColumn<QStringList>("catalogue");
        QTest::addColumn<QStringList>("listItems");
        QTest::addColumn<QString>("listText");
        QTest::addColumn<QStringList>("navigations");
        QTest::addColumn<QStringList>("shownMessages");
        QTest::addColumn<QStringList>("cycleSelection");
        QTest::addColumn<QString>("editor");

        const QString nameMissing = "Error|You Must Enter a Friendly Name|0";
        const QString urlMissing = "Error|You Must Enter a URL or a Local File|0";
        const QString confirm = "Confirm Delete...|Are You Sure You Want to Delete This Item?|4";

        QTest::newRow("first entry of an empty catalogue")
            << QByteArray("[FirstRun]\nValue=No\n")
            << QStringList{"new", "name=Sea", "url=/p/sea.jpg", "up", "add"}
            << QStringList{"Sea /p/sea.jpg 6"} << QStringList{"Sea"} << "Sea"
            << QStringList{"/p/sea.jpg 6 -1 0", "/p/sea.jpg 6 -1 -1"} << QStringList()
            << QStringList() << "closed Add Sea|/p/sea.jpg|6";
        QTest::newRow("empty name: message, nothing stored, typed text kept")
            << twoEntries << QStringList{"new", "url=/p/x.jpg", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "Zeta" << QStringList() << QStringList{nameMissing}
            << QStringList() << "closed Add |/p/x.jpg|5";
        QTest::newRow("empty location")
            << twoEntries << QStringList{"new", "name=Sea", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "Zeta" << QStringList() << QStringList{urlMissing}
            << QStringList() << "closed Add Sea||5";
        QTest::newRow("a name of blanks would read back empty")
            << twoEntries << QStringList{"new", "name=   ", "url=/p/x.jpg", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "Zeta" << QStringList() << QStringList{nameMissing}
            << QStringList() << "closed Add    |/p/x.jpg|5";
        QTest::newRow("a location of blanks")
            << twoEntries << QStringList{"new", "name=Sea", "url= \t ", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "Zeta" << QStringList() << QStringList{urlMissing}
            << QStringList() << "closed Add Sea| \t |5";
        QTest::newRow("a name across two lines")
            << twoEntries << QStringList{"new", "name=Sea\nSide", "url=/p/x.jpg", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "Zeta" << QStringList()
            << QStringList{"Error|The Friendly Name Must Fit on One Line|0"} << QStringList()
            << "closed Add Sea\nSide|/p/x.jpg|5";
        QTest::newRow("a browsed file whose name holds a CR")
            << twoEntries << QStringList{"new", "name=Sea", "browse /p/x\r.jpg", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "Zeta" << QStringList()
            << QStringList{"Error|The URL or Local File Must Fit on One Line|0"} << QStringList()
            << "closed Add Sea|/p/x\r.jpg|5";
        QTest::newRow("browse fills the location, a cancelled browse keeps it")
            << twoEntries << QStringList{"new", "name=Sea", "browse /p/s.bmp", "browse ", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30", "Sea /p/s.bmp 5"}
            << QStringList{"Alpha", "Sea", "Zeta"} << "Sea"
            << QStringList{"/p/s.bmp 5 -1 0", "/p/s.bmp 5 -1 -1"} << QStringList() << QStringList()
            << "closed Add Sea|/p/s.bmp|5";
        QTest::newRow("a second entry of the same name: both listed, the first one activated")
            << twoEntries << QStringList{"new", "name=Zeta", "url=/p/z2.jpg", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30", "Zeta /p/z2.jpg 5"}
            << QStringList{"Alpha", "Zeta", "Zeta"} << "Zeta"
            << QStringList{"http://z/z.jpg 5 -1 0", "http://z/z.jpg 5 -1 -1"} << QStringList()
            << QStringList() << "closed Add Zeta|/p/z2.jpg|5";
        QTest::newRow("edit shows the entry; the spinner steps from the number shown")
            << twoEntries << QStringList{"pick Alpha", "edit", "up", "name=Able", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Able /pictures/a.jpg 31"}
            << QStringList{"Able", "Zeta"} << "Able"
            << QStringList{"/pictures/a.jpg 30 -1 0", "/pictures/a.jpg 31 -1 0",
                           "/pictures/a.jpg 31 -1 -1"}
            << QStringList() << QStringList() << "closed Add Able|/pictures/a.jpg|31";
        QTest::newRow("renaming a cycled entry leaves it unselected")
            << (twoEntries + cycleBoth) << QStringList{"pick Alpha", "edit", "name=Able", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Able /pictures/a.jpg 30"}
            << QStringList{"Able", "Zeta"} << "Able"
            << QStringList{"/pictures/a.jpg 30 -1 0", "/pictures/a.jpg 30 -1 0",
                           "/pictures/a.jpg 30 -1 -1"}
            << QStringList() << QStringList{"Zeta"} << "closed Add Able|/pictures/a.jpg|30";
        QTest::newRow("the selection carries over an add by name")
            << twoEntries << QStringList{"cycle Zeta", "new", "name=Beach", "url=b", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30", "Beach b 5"}
            << QStringList{"Alpha", "Beach", "Zeta"} << "Beach"
            << QStringList{"b 5 -1 0", "b 5 -1 -1"} << QStringList() << QStringList{"Zeta"}
            << "closed Add Beach|b|5";
        QTest::newRow("new after an edit keeps the frequency shown")
            << twoEntries << QStringList{"pick Alpha", "edit", "cancel", "new"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "Alpha" << QStringList{"/pictures/a.jpg 30 -1 0"}
            << QStringList() << QStringList() << "open Add ||30";
        QTest::newRow("cancel stores nothing and keeps the boxes")
            << twoEntries << QStringList{"new", "name=Sea", "url=s", "cancel"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "Zeta" << QStringList() << QStringList()
            << QStringList() << "closed Add Sea|s|5";
        QTest::newRow("edit with no entry of the list's name does nothing")
            << QByteArray("[FirstRun]\nValue=No\n") << QStringList{"edit"} << QStringList()
            << QStringList() << "" << QStringList() << QStringList() << QStringList()
            << "closed &Add ||5";
        QTest::newRow("delete: the list then selects its second item")
            << (twoEntries + "[RES3]\nFNAME=Moor\nURL=mo\nUF=2\n[RES4]\nFNAME=Bay\nURL=by\nUF=1\n")
            << QStringList{"pick Alpha", "delete yes"}
            << QStringList{"Zeta http://z/z.jpg 5", "Moor mo 2", "Bay by 1"}
            << QStringList{"Bay", "Moor", "Zeta"} << "Moor"
            << QStringList{"/pictures/a.jpg 30 -1 0", "mo 2 -1 0"} << QStringList{confirm}
            << QStringList() << "closed &Add ||5";
        QTest::newRow("delete answered No changes nothing")
            << twoEntries << QStringList{"delete no"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "Zeta" << QStringList() << QStringList{confirm}
            << QStringList() << "closed &Add ||5";
        QTest::newRow("delete removes every entry of the name, the list only the selected item")
            << harbours << QStringList{"pick Harbour", "delete yes"} << QStringList{"Meadow m 9"}
            << QStringList{"Harbour", "Meadow"} << "Meadow" << QStringList{"h1 3 -1 0", "m 9 -1 0"}
            << QStringList{confirm} << QStringList() << "closed &Add ||5";
        QTest::newRow("delete of a cycled entry: the others stay selected")
            << (twoEntries + "[RES3]\nFNAME=Moor\nURL=mo\nUF=2\n" + cycleBoth)
            << QStringList{"pick Alpha", "delete yes"}
            << QStringList{"Zeta http://z/z.jpg 5", "Moor mo 2"} << QStringList{"Moor", "Zeta"}
            << "Zeta" << QStringList{"/pictures/a.jpg 30 -1 0", "http://z/z.jpg 5 -1 0"}
            << QStringList{confirm} << QStringList{"Zeta"} << "closed &Add ||5";
        QTest::newRow("delete leaving one item selects nothing and activates nothing")
            << twoEntries << QStringList{"pick Alpha", "delete yes"}
            << QStringList{"Zeta http://z/z.jpg 5"} << QStringList{"Zeta"} << ""
            << QStringList{"/pictures/a.jpg 30 -1 0"} << QStringList{confirm} << QStringList()
            << "closed &Add ||5";
        QTest::newRow("delete of the last entry")
            << QByteArray("[RES1]\nFNAME=Zeta\nURL=z\nUF=5\n[FirstRun]\nValue=No\n")
            << QStringList{"delete yes"} << QStringList() << QStringList() << "" << QStringList()
            << QStringList{confirm} << QStringList() << "closed &Add ||5";
        QTest::newRow("delete with nothing selected")
            << (twoPlain + "[LastUsed]\nLastUsed=Gone\n[FirstRun]\nValue=No\n")
            << QStringList{"delete yes"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30"}
            << QStringList{"Alpha", "Zeta"} << "" << QStringList() << QStringList{confirm}
            << QStringList() << "closed &Add ||5";
        QTest::newRow("File, Delete of the entry open in the editor: Update adds it again")
            << twoEntries << QStringList{"pick Alpha", "edit", "menu delete", "name=Alpine", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Alpine /pictures/a.jpg 30"}
            << QStringList{"Alpine", "Zeta"} << "Alpine"
            << QStringList{"/pictures/a.jpg 30 -1 0", "/pictures/a.jpg 30 -1 0",
                           "/pictures/a.jpg 30 -1 -1"}
            << QStringList{confirm} << QStringList() << "closed Add Alpine|/pictures/a.jpg|30";
        QTest::newRow("File, Delete of another entry: Update keeps to its entry")
            << (twoEntries + "[RES3]\nFNAME=Moor\nURL=mo\nUF=2\n")
            << QStringList{"pick Moor", "edit", "pick Alpha", "menu delete", "url=mo2", "add"}
            << QStringList{"Zeta http://z/z.jpg 5", "Moor mo2 2"} << QStringList{"Moor", "Zeta"}
            << "Moor"
            << QStringList{"mo 2 -1 0", "/pictures/a.jpg 30 -1 0", "http://z/z.jpg 5 -1 0",
                           "mo2 2 -1 0", "mo2 2 -1 -1"}
            << QStringList{confirm} << QStringList() << "closed Add Moor|mo2|2";
    }
    void operations() {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, script);
        QFETCH(QStringList, catalogue);
        QFETCH(QStringList, listItems);
        QFETCH(QString, listText);
        QFETCH(QStringList, navigations);
        QFETCH(QStringList, shownMessages);
        QFETCH(QStringList, cycleSelection);
        QFETCH(QString, editor);
        platform::ScopedFakeDialogs dialogs;
        Program program(settings);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        program.control->clearCalls();
        for (const QString& step : script) {
            const QString arg = step.section(QLatin1Char(' '), 1);
            if (step == QLatin1String("new"))
                w.cmdNew->click();
            else if (step == QLatin1String("edit"))
                w.cmdEdit->click();
            else if (step == QLatin1String("add"))
                w.cmdAdd->click();
            else if (step == QLatin1String("cancel"))
                w.cmdCancel->click();
            else if (step.startsWith(QLatin1String("delete "))) {
                dialogs.fake.msgBoxAnswers.enqueue(arg == QLatin1String("yes") ? platform::vbYes
                                                                               : platform::vbNo);
                w.cmdDelete->click();
                QVERIFY(w.chkCycle->isEnabled());
            } else if (step == QLatin1String("menu delete")) {
                dialogs.fake.msgBoxAnswers.enqueue(platform::vbYes);
                w.mnuDelete->trigger();
            } else if (step.startsWith(QLatin1String("name=")))
                w.txtFriendlyName->setText(step.mid(5));
            else if (step.startsWith(QLatin1String("url=")))
                w.txtURLLocation->setText(step.mid(4));
            else if (step.startsWith(QLatin1String("pick ")))
                w.cmbChoices->setText(arg);
            else if (step.startsWith(QLatin1String("cycle "))) {
                for (int k = 0; k < w.lstCycle->count(); ++k)
                    w.lstCycle->item(k)->setSelected(
                        arg.split(',').contains(w.lstCycle->item(k)->text()));
            } else if (step.startsWith(QLatin1String("browse "))) {
                dialogs.fake.fileAnswers.enqueue(arg);
                w.Command1->click();
            } else if (step == QLatin1String("up"))
                QTest::keyClick(w.txtFreq, Qt::Key_Up);
            else if (step == QLatin1String("down"))
                QTest::keyClick(w.txtFreq, Qt::Key_Down);
            else
                QFAIL(qPrintable(QStringLiteral("unknown step ") + step));
        }
        QCOMPARE(entries(w.Catalogue), catalogue);
        // The file always holds what the catalogue holds.
        QCOMPARE(entries(ReadCatalogue(program.file()).entries), catalogue);
        QCOMPARE(items(w.cmbChoices), listItems);
        QCOMPARE(w.cmbChoices->currentText(), listText);
        QCOMPARE(program.navigateCalls(), navigations);
        QCOMPARE(messages(dialogs.fake), shownMessages);
        QCOMPARE(selected(w.lstCycle), cycleSelection);
        QCOMPARE(editorState(w), editor);
        // The cycle list always shows the catalogue's names.
        QStringList names;
        for (int k = 0; k < w.lstCycle->count(); ++k)
            names << w.lstCycle->item(k)->text();
        QStringList expected = catalogue;
        for (QString& entry : expected)
            entry = entry.section(QLatin1Char(' '), 0, 0);
        std::sort(expected.begin(), expected.end());
        std::sort(names.begin(), names.end());
        QCOMPARE(names, expected);
        QCOMPARE(w.chkCycle->isEnabled(), w.Frame3->isHidden());
    }

    // The settings file after an add and a delete: recreated, catalogue sections numbered without
    // gaps, the cycling keys; LastUsed and FirstRun come back at exit.
    void fileAfterEdits() {
        platform::ScopedFakeDialogs dialogs;
        Program program(twoEntries + cycleBoth + "[Other]\nkey=1\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        w.cmdNew->click();
        w.txtFriendlyName->setText(QStringLiteral("Sea"));
        w.txtURLLocation->setText(QStringLiteral("/p/sea.jpg"));
        w.cmdAdd->click();
        w.cmbChoices->setText(QStringLiteral("Zeta"));
        dialogs.fake.msgBoxAnswers.enqueue(platform::vbYes);
        w.cmdDelete->click();
        QCOMPARE(program.settingsText(),
                 QByteArray("[RES1]\nFNAME=Alpha\nURL=/pictures/a.jpg\nUF=30\n"
                            "[RES2]\nFNAME=Sea\nURL=/p/sea.jpg\nUF=5\n"
                            "[CyclicMode]\nValue=False\nInterval=1\n"
                            "[CycleChoices]\nListSelections=,Alpha,Zeta\n"));
        QCOMPARE(selected(w.lstCycle), QStringList{"Alpha"});
    }

    // A save that cannot replace the settings file (another process holds its folder's lock past
    // the save's wait) is reported, keeps the file as it was, and does not fool the next save into
    // taking the file's old entries for appended ones.
    void failedSaveIsReportedAndRepairedByTheNext() {
        platform::ScopedFakeDialogs dialogs;
        const QByteArray five = "[RES1]\nFNAME=A\nURL=a\nUF=5\n[RES2]\nFNAME=B\nURL=b\nUF=5\n"
                                "[RES3]\nFNAME=C\nURL=c\nUF=5\n[RES4]\nFNAME=D\nURL=d\nUF=5\n"
                                "[RES5]\nFNAME=E\nURL=e\nUF=5\n[FirstRun]\nValue=No\n";
        Program program(five);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        auto otherWriter = std::make_unique<platform::ForeignProfileLock>(program.file());
        QVERIFY(otherWriter->locked());
        w.cmbChoices->setText(QStringLiteral("B"));
        dialogs.fake.msgBoxAnswers.enqueue(platform::vbYes);
        w.cmdDelete->click();
        otherWriter.reset();
        QCOMPARE(program.settingsText(), five);
        const QStringList shown = messages(dialogs.fake);
        QCOMPARE(shown.size(), 2);
        QVERIFY2(
            shown.at(1).startsWith(QLatin1String("Error|Your Changes Could Not Be Saved to ")) &&
                shown.at(1).contains(QFileInfo(program.m_dir.path()).canonicalFilePath()),
            qPrintable(shown.at(1)));
        QCOMPARE(entries(w.Catalogue), (QStringList{"A a 5", "C c 5", "D d 5", "E e 5"}));

        w.cmdNew->click();
        w.txtFriendlyName->setText(QStringLiteral("F"));
        w.txtURLLocation->setText(QStringLiteral("f"));
        w.cmdAdd->click();
        const QStringList expected{"A a 5", "C c 5", "D d 5", "E e 5", "F f 5"};
        QCOMPARE(entries(w.Catalogue), expected);
        QCOMPARE(entries(ReadCatalogue(program.file()).entries), expected);
        QCOMPARE(items(w.cmbChoices), (QStringList{"A", "C", "D", "E", "F"}));
        QCOMPARE(w.lstCycle->count(), 5);
        QCOMPARE(messages(dialogs.fake).size(), 2);
    }

    // Done after a save that failed: the catalogue then differs from the file, and an entry that
    // another host appended meanwhile must come through Done exactly once, neither overwritten by
    // the catalogue's new entry nor doubled by a delete that had not reached the file.
    void doneAfterAFailedSaveKeepsAppendedEntries_data() {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QStringList>("expected");
        const QStringList added{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30", "Sea s 5",
                                "Cam http://127.0.0.1/cam.jpg 5"};
        const QStringList deleted{"Alpha /pictures/a.jpg 30", "Cam http://127.0.0.1/cam.jpg 5"};
        QTest::newRow("added") << "add" << added;
        QTest::newRow("deleted") << "delete" << deleted;
    }
    void doneAfterAFailedSaveKeepsAppendedEntries() {
        QFETCH(QString, edit);
        QFETCH(QStringList, expected);
        platform::ScopedFakeDialogs dialogs;
        Program program(twoEntries);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        {
            testsupport::HeldLock otherWriter;
            QString error;
            QVERIFY2(otherWriter.take(program.file(), &error), qPrintable(error));
            if (edit == QLatin1String("add")) {
                w.cmdNew->click();
                w.txtFriendlyName->setText(QStringLiteral("Sea"));
                w.txtURLLocation->setText(QStringLiteral("s"));
                w.cmdAdd->click();
            } else {
                w.cmbChoices->setText(QStringLiteral("Zeta"));
                dialogs.fake.msgBoxAnswers.enqueue(platform::vbYes);
                w.cmdDelete->click();
            }
        }
        QCOMPARE(program.settingsText(), twoEntries);
        QVERIFY(messages(dialogs.fake)
                    .last()
                    .startsWith(QLatin1String("Error|Your Changes Could Not Be Saved to ")));
        // The add-image host fills the first free section, the third.
        QFile file(program.file());
        QVERIFY(file.open(QIODevice::Append));
        file.write("[RES3]\nFNAME=Cam\nURL=http://127.0.0.1/cam.jpg\nUF=5\n");
        file.close();
        const qsizetype shown = messages(dialogs.fake).size();

        w.cmdDone_Click();

        QCOMPARE(messages(dialogs.fake).size(), shown);
        QCOMPARE(entries(ReadCatalogue(program.file()).entries), expected);
        QCOMPARE(entries(w.Catalogue), expected);
        QCOMPARE(w.cmbChoices->findText(QStringLiteral("Cam")) >= 0, true);
        QCOMPARE(w.lstCycle->findItems(QStringLiteral("Cam"), Qt::MatchExactly).size(), 1);
        // The next save starts from what Done left, taking nothing in twice.
        w.cmdNew->click();
        w.txtFriendlyName->setText(QStringLiteral("Last"));
        w.txtURLLocation->setText(QStringLiteral("l"));
        w.cmdAdd->click();
        QCOMPARE(entries(ReadCatalogue(program.file()).entries),
                 expected + QStringList{"Last l 5"});
    }

    // Handlers that run in the pauses of the save that Add makes: opening the resource list there
    // must not bring back the file's older catalogue, and an exit there must keep its settings.
    void handlersInsideTheSavesPauses_data() {
        QTest::addColumn<QString>("handler");
        QTest::newRow("resource list opened") << "drop-down";
        QTest::newRow("exit") << "exit";
    }
    void handlersInsideTheSavesPauses() {
        QFETCH(QString, handler);
        platform::ScopedFakeDialogs dialogs;
        Program program(twoEntries);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        w.cmdNew->click();
        w.txtFriendlyName->setText(QStringLiteral("Sea"));
        w.txtURLLocation->setText(QStringLiteral("s"));
        bool ranInThePause = false;
        QTimer::singleShot(0, &w, [&] {
            // Only the save's pauses let events run between the click and its end.
            ranInThePause = w.Catalogue.size() == 3;
            if (handler == QLatin1String("drop-down"))
                w.cmbChoices_DropDown();
            else
                w.mnuExit_Click();
        });
        w.cmdAdd->click();
        QVERIFY(ranInThePause);
        const QStringList expected{"Zeta http://z/z.jpg 5", "Alpha /pictures/a.jpg 30", "Sea s 5"};
        QCOMPARE(entries(w.Catalogue), expected);
        QCOMPARE(entries(ReadCatalogue(program.file()).entries), expected);
        if (handler == QLatin1String("drop-down")) {
            QCOMPARE(items(w.cmbChoices), (QStringList{"Alpha", "Sea", "Zeta"}));
        } else {
            QVERIFY(w.unloaded());
            QCOMPARE(ReadIniValue("LastUsed", "LastUsed", program.file()), QStringLiteral("Sea"));
            QCOMPARE(ReadIniValue("FirstRun", "Value", program.file()), QStringLiteral("No"));
        }
    }

    // Values longer than the 254 characters of a profile read buffer stay whole in the program:
    // a signed image address, and a cycle selection of thirty names.
    void longValuesStayWhole() {
        platform::ScopedFakeDialogs dialogs;
        QByteArray thirty = "[FirstRun]\nValue=No\n[CycleChoices]\nListSelections=";
        QStringList names;
        for (int n = 1; n <= 30; ++n)
            names << QStringLiteral("Picture %1").arg(n, 2, 10, QLatin1Char('0'));
        thirty += BuildSelectionString(names).toUtf8() + "\n";
        for (int n = 1; n <= 30; ++n)
            thirty += QStringLiteral("[RES%1]\nFNAME=%2\nURL=u%1\nUF=5\n")
                          .arg(n)
                          .arg(names.at(n - 1))
                          .toUtf8();
        Program program(thirty);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        QCOMPARE(selected(w.lstCycle), names);
        const QString url = QStringLiteral("https://cdn.example.org/cam.jpg?Expires=1&Signature=") +
                            QString(258, QLatin1Char('x'));
        QCOMPARE(url.size(), 310);
        w.cmdNew->click();
        w.txtFriendlyName->setText(QStringLiteral("Signed"));
        w.txtURLLocation->setText(url);
        w.cmdAdd->click();
        QCOMPARE(selected(w.lstCycle), names);
        w.cmbChoices_DropDown();
        QCOMPARE(w.Catalogue.last().Location, url);
        w.cmdNew->click();
        w.txtFriendlyName->setText(QStringLiteral("Other"));
        w.txtURLLocation->setText(QStringLiteral("o"));
        w.cmdAdd->click();
        QCOMPARE(selected(w.lstCycle), names);
        QCOMPARE(ReadCatalogue(program.file()).entries.at(30).Location, url);
        QCOMPARE(ReadIniValue("CycleChoices", "ListSelections", program.file()),
                 BuildSelectionString(names));
    }

    // Names with blanks or quotation marks around them are used as typed and come back as typed
    // after a restart: the resource list, the last used entry and the cycle selection.
    void namesComeBackAsTyped_data() {
        QTest::addColumn<QString>("name");
        QTest::newRow("leading blank") << " Sea";
        QTest::newRow("trailing blank") << "Sea ";
        QTest::newRow("in quotation marks") << "\"Sea\"";
        QTest::newRow("in single quotation marks") << "'Sea'";
    }
    void namesComeBackAsTyped() {
        QFETCH(QString, name);
        platform::ScopedFakeDialogs dialogs;
        QByteArray saved;
        {
            Program program(twoEntries);
            frmConfiguration& w = *program.window;
            QVERIFY(program.load());
            w.cmdNew->click();
            w.txtFriendlyName->setText(name);
            w.txtURLLocation->setText(QStringLiteral("/p/sea.jpg"));
            w.cmdAdd->click();
            QCOMPARE(messages(dialogs.fake), QStringList());
            w.chkCycle->setChecked(true);
            for (int k = 0; k < w.lstCycle->count(); ++k)
                w.lstCycle->item(k)->setSelected(w.lstCycle->item(k)->text() == name);
            w.CycleTouched = True;
            w.cmdDone_Click();
            w.Form_Unload();
            saved = program.settingsText();
        }
        Program again(saved);
        frmConfiguration& w = *again.window;
        QVERIFY(again.load());
        QCOMPARE(w.Catalogue.last().FriendlyName, name);
        QCOMPARE(w.cmbChoices->currentText(), name);
        QCOMPARE(selected(w.lstCycle), QStringList{name});
        QCOMPARE(w.CycleList, QStringList{name});
        QCOMPARE(again.navigateCalls(), QStringList{"/p/sea.jpg 60 -1 -1"});
    }

    // Sections past the readers' last one are never read again: the editor does not add there.
    void fullCatalogueTakesNoMore() {
        platform::ScopedFakeDialogs dialogs;
        QByteArray full = "[FirstRun]\nValue=No\n";
        for (int n = 1; n <= kMaxCatalogueEntries; ++n)
            full += "[RES" + QByteArray::number(n) + "]\nFNAME=N" + QByteArray::number(n) +
                    "\nURL=u\nUF=5\n";
        Program program(full);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        w.cmdNew->click();
        w.txtFriendlyName->setText(QStringLiteral("One More"));
        w.txtURLLocation->setText(QStringLiteral("m"));
        w.cmdAdd->click();
        QCOMPARE(messages(dialogs.fake),
                 QStringList{"Error|The Catalogue Is Full: It Holds 30000 Images. Delete One "
                             "Before Adding Another.|0"});
        QVERIFY(w.Frame3->isHidden());
        QCOMPARE(w.Catalogue.size(), kMaxCatalogueEntries);
        QCOMPARE(program.settingsText(), full);
        // Updating an entry in place still works.
        w.cmbChoices->setText(QStringLiteral("N7"));
        w.cmdEdit->click();
        w.txtURLLocation->setText(QStringLiteral("u7"));
        w.cmdAdd->click();
        QCOMPARE(messages(dialogs.fake).size(), 1);
        QCOMPARE(ReadIniValue("RES7", "URL", program.file()), QStringLiteral("u7"));
        QCOMPARE(ReadIniValue("RES30001", "FNAME", program.file()), QString());
    }

    // The File twins work while their buttons are disabled (cycling on); closing the editor gives
    // the buttons and the list back while the check box stays set.
    void fileMenuWhileCycling_data() {
        QTest::addColumn<QString>("close");
        QTest::newRow("add") << "add";
        QTest::newRow("cancel") << "cancel";
        QTest::newRow("validation message") << "message";
    }
    void fileMenuWhileCycling() {
        QFETCH(QString, close);
        platform::ScopedFakeDialogs dialogs;
        Program program(twoEntries);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        w.chkCycle->setChecked(true);
        QVERIFY(!w.cmdNew->isEnabled());
        w.mnuNew->trigger();
        QVERIFY(!w.Frame3->isHidden());
        QCOMPARE(w.outerHeightTwips(), 6855);
        QVERIFY(!w.chkCycle->isEnabled());
        w.txtFriendlyName->setText(QStringLiteral("Sea"));
        w.txtURLLocation->setText(close == QLatin1String("message") ? QString()
                                                                    : QStringLiteral("s"));
        if (close == QLatin1String("cancel"))
            w.cmdCancel->click();
        else
            w.cmdAdd->click();
        QVERIFY(w.Frame3->isHidden());
        QCOMPARE(w.outerHeightTwips(), 4350);
        for (QWidget* on : {static_cast<QWidget*>(w.cmdNew), static_cast<QWidget*>(w.cmdEdit),
                            static_cast<QWidget*>(w.cmdDelete), static_cast<QWidget*>(w.cmbChoices),
                            static_cast<QWidget*>(w.chkCycle)})
            QVERIFY(on->isEnabled());
        QVERIFY(w.chkCycle->isChecked());
        QCOMPARE(w.CycleMode, True);

        // File, Edit opens the editor in update mode although cmdEdit is disabled again.
        w.EnterCycleMode();
        w.cmbChoices->setText(QStringLiteral("Zeta"));
        w.mnuEdit->trigger();
        QCOMPARE(w.cmdAdd->text(), QStringLiteral("Update"));
        QCOMPARE(w.EditIndex, std::int16_t(1));
        QVERIFY(!w.Frame3->isHidden());
    }

    // The Up and Down keys of the two spinner boxes: one step, never past 1 or 60, never the
    // other box; other keys do nothing.
    void spinnerKeys_data() {
        QTest::addColumn<QString>("box"); // freq or rate
        QTest::addColumn<QString>("start");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QString>("shown");
        QTest::newRow("freq up") << "freq"
                                 << "5" << QList<int>{Qt::Key_Up} << "6";
        QTest::newRow("freq down") << "freq"
                                   << "5" << QList<int>{Qt::Key_Down} << "4";
        QTest::newRow("freq up at 60") << "freq"
                                       << "60" << QList<int>{Qt::Key_Up} << "60";
        QTest::newRow("freq down at 1") << "freq"
                                        << "1" << QList<int>{Qt::Key_Down} << "1";
        QTest::newRow("freq 59 up twice") << "freq"
                                          << "59" << QList<int>{Qt::Key_Up, Qt::Key_Up} << "60";
        QTest::newRow("freq other keys")
            << "freq"
            << "5" << QList<int>{Qt::Key_Left, Qt::Key_PageUp, Qt::Key_7} << "5";
        QTest::newRow("freq 0 from the file steps into the range")
            << "freq"
            << "0" << QList<int>{Qt::Key_Up} << "2";
        QTest::newRow("rate up") << "rate"
                                 << "1" << QList<int>{Qt::Key_Up} << "2";
        QTest::newRow("rate up at 60") << "rate"
                                       << "60" << QList<int>{Qt::Key_Up} << "60";
        QTest::newRow("rate down at 1") << "rate"
                                        << "1" << QList<int>{Qt::Key_Down} << "1";
        QTest::newRow("rate 90 from the file, down") << "rate"
                                                     << "90" << QList<int>{Qt::Key_Down} << "59";
    }
    void spinnerKeys() {
        QFETCH(QString, box);
        QFETCH(QString, start);
        QFETCH(QList<int>, keys);
        QFETCH(QString, shown);
        Program program(twoEntries);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        w.chkCycle->setChecked(true);
        QLineEdit* target = box == QLatin1String("freq") ? w.txtFreq : w.txtCyclicRate;
        QLineEdit* other = box == QLatin1String("freq") ? w.txtCyclicRate : w.txtFreq;
        const QString otherBefore = other->text();
        target->setText(start);
        for (int key : keys)
            QTest::keyClick(target, Qt::Key(key));
        QCOMPARE(target->text(), shown);
        QCOMPARE(other->text(), otherBefore);
        if (box == QLatin1String("rate"))
            QCOMPARE(QString::number(w.CycleRate), shown);
    }
};

QTEST_MAIN(TestEditor)
#include "tst_editor.moc"
