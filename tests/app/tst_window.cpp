// The configuration window as its user meets it: layout, startup, selection, status display, tray
// notifications, the catalogue file after a save or Done, and the exit steps.

#include "tests/app/ProgramFixture.h"

#include "app/window/Widgets.h"
#include "platform/drive/Drive.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QToolTip>

using namespace ondrelle;
using namespace testprogram;
using platform::FakeTrayService;

namespace {

// Zeta comes first in file order and Alpha first in sorted order, and the two frequencies differ
// (5 and 7). A navigation string therefore shows which entry was taken and by which rule.
const QByteArray twoEntries = "[RES1]\nFNAME=Zeta\nURL=http://z/z.jpg\nUF=5\n"
                              "[RES2]\nFNAME=Alpha\nURL=/pictures/a.jpg\nUF=7\n";

// Checks the window's own name before searching, so a row can name the window itself. Otherwise
// findChild searches every level below it. Returns null when nothing matches, and the caller then
// fails with the name it looked for.
QWidget* child(QWidget* window, const QString& name) {
    if (window->objectName() == name)
        return window;
    return window->findChild<QWidget*>(name);
}

// Item texts of a combo box in display order, so whole lists can be compared at once.
QStringList items(QComboBox* list) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i)
        out << list->itemText(i);
    return out;
}

// With selectedOnly the result still follows list order, not the order in which items were
// selected. For example, selecting Zeta and then Alpha in a sorted list gives {"Alpha", "Zeta"}.
QStringList items(QListWidget* list, bool selectedOnly = false) {
    QStringList out;
    for (int i = 0; i < list->count(); ++i) {
        if (!selectedOnly || list->item(i)->isSelected())
            out << list->item(i)->text();
    }
    return out;
}

} // namespace

// Each slot builds its own Program. A slot with a _data companion runs once per row that the
// companion adds, and fetches that row's values by column name.
class TestWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(testsupport::registerStandInControl(&error), qPrintable(error));
    }

    // A whole catalogue filled at once comes out in the order that inserting the names one by
    // one keeps: the user's alphabetical order without regard to case, equal names in their
    // catalogue order.
    void fillSortedOrdersAsInsertion_data() {
        // Each row is one list of names, fed to all three widgets in the same order.
        QTest::addColumn<QStringList>("names");
        // Alpha, alpha and ALPHA are equal without regard to case, and "beta" appears twice. The
        // bulk fill must keep such equals in their input order, as repeated insertion does.
        QTest::newRow("cases and equals")
            << QStringList{"beta", "Alpha", "alpha", "ALPHA", "Gamma", "beta", "a"};
        // Accented forms and names with numbers. The row does not state an order itself; it only
        // requires the bulk fill to agree with insertion, whatever the comparison does with
        // accents and digits.
        QTest::newRow("accents and digits") << QStringList{
            "\u00c9t\u00e9", "Ete", "etf", "cam 10", "cam 9", "Cam 1", "\u00e9t\u00e9"};
        // Hyphen, blank, dot, underscore, a leading blank and parentheses around the same letters.
        QTest::newRow("punctuation and blanks")
            << QStringList{"b-c", "b c", "bc", " bc", "b.c", "B_C", "(b)"};
    }

    // oneByOne, built by repeated addSorted, is the reference order. The combo box and the list
    // widget, each filled in one call, must match it item for item.
    void fillSortedOrdersAsInsertion() {
        QFETCH(QStringList, names);
        ondrelle::SortedComboBox oneByOne;
        ondrelle::SortedComboBox combo;
        ondrelle::SortedListWidget list;
        for (const QString& name : names)
            oneByOne.addSorted(name);
        combo.fillSorted(names);
        list.fillSorted(names);
        QCOMPARE(items(&combo), items(&oneByOne));
        QCOMPARE(items(&list), items(&oneByOne));
    }

    // Every control where the layout table puts it (15 twips per pixel), with its texts, tooltip
    // and first enabled state.
    void layout_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("parentName");
        QTest::addColumn<QRect>("pixels");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("tip");
        QTest::addColumn<bool>("enabled");
        // Converts twips to pixels by integer division, so remainders are dropped. Frame2's 120,
        // 180, 4515 × 3375 becomes QRect(8, 12, 301, 225), and cmbChoices' width of 4085 becomes
        // 272.
        const auto row = [](const char* name, const char* parent, int l, int t, int w, int h,
                            const QString& text, const QString& tip, bool enabled) {
            QTest::newRow(name) << QString::fromLatin1(name) << QString::fromLatin1(parent)
                                << QRect(l / 15, t / 15, w / 15, h / 15) << text << tip << enabled;
        };
        // The three frames and the control sit on "client". The controls inside a frame have
        // coordinates relative to that frame, not to the window.
        row("Frame2", "client", 120, 180, 4515, 3375, "Active Resource", "", true);
        row("cmdNew", "Frame2", 240, 360, 990, 315, "&New", "Manually Add a URL or Local Image",
            true);
        row("cmdEdit", "Frame2", 1260, 360, 990, 315, "&Edit", "Edit Selected Resource", true);
        row("cmdDelete", "Frame2", 2280, 360, 990, 315, "&Delete", "Delete Selected Resource",
            true);
        row("cmdDone", "Frame2", 3300, 360, 990, 315, "D&one", "", true);
        row("cmbChoices", "Frame2", 240, 840, 4085, 315, "", "", true);
        row("chkCycle", "Frame2", 240, 1260, 1335, 255, "Cycle Images",
            "Check This Option To Turn On Image Cycling", true);
        // The cycling list and the three rate controls start disabled, because cycling starts off.
        // The tooltip is compared byte for byte, including its double blank.
        row("lstCycle", "Frame2", 240, 1560, 4095, 1230, "", "Use CTRL And  SHIFT to Select Images",
            false);
        // The rate box starts with the text "1", which matches the lowest value of its up-down
        // control.
        row("txtCyclicRate", "Frame2", 240, 2880, 390, 315, "1", "", false);
        row("updCyclicRate", "Frame2", 660, 2880, 195, 315, "", "", false);
        row("lblCyclicRate", "Frame2", 960, 2940, 2055, 255, "Cyclic Rate (Minutes)", "", false);
        row("Ondrelle1", "client", 4800, 480, 2595, 2235, "", "", true);
        row("fraStatus", "client", 4680, 180, 2895, 3375, "Current Background", "", true);
        row("txtURLDisp", "fraStatus", 300, 2640, 2295, 495, "", "", true);
        row("Frame3", "client", 120, 3720, 7455, 2415, "Resource Editor", "", true);
        row("Label1", "Frame3", 480, 420, 1215, 255, "Friendly Name:", "", true);
        row("txtFriendlyName", "Frame3", 2580, 300, 4035, 315, "", "", true);
        row("Label2", "Frame3", 480, 840, 1515, 255, "URL / Local Image:", "", true);
        // A browse button with no caption, only a tooltip.
        row("Command1", "Frame3", 2100, 800, 435, 285, "", "Click To Browse Local Images", true);
        row("txtURLLocation", "Frame3", 2580, 780, 4035, 315, "", "", true);
        // The frequency box starts at "5", the same value the catalogue rows use as UF.
        row("txtFreq", "Frame3", 480, 1380, 420, 315, "5", "", true);
        row("UpDown1", "Frame3", 900, 1380, 195, 315, "", "", true);
        row("Label3", "Frame3", 1200, 1440, 2055, 255, "Update Frequency (Minutes)", "", true);
        row("cmdAdd", "Frame3", 480, 1920, 855, 315, "&Add", "Click To Save", true);
        row("cmdCancel", "Frame3", 1500, 1920, 855, 315, "&Cancel", "", true);
        // The three lamp icons are laid out on the client even though they start hidden; their
        // pictures are used for the tray icon.
        row("imgIcon1", "client", 6060, 3900, 480, 480, "", "", true);
        row("imgIcon2", "client", 7140, 840, 480, 480, "", "", true);
        row("imgIcon3", "client", 7140, 1560, 480, 480, "", "", true);
    }
    // Builds the window without calling load, so every value is the one it has straight after
    // construction.
    void layout() {
        QFETCH(QString, name);
        QFETCH(QString, parentName);
        QFETCH(QRect, pixels);
        QFETCH(QString, text);
        QFETCH(QString, tip);
        QFETCH(bool, enabled);
        Program program;
        QWidget* w = child(program.window.get(), name);
        QVERIFY2(w != nullptr, qPrintable(name));
        QCOMPARE(w->parentWidget()->objectName(), parentName);
        QCOMPARE(w->geometry(), pixels);
        QCOMPARE(w->toolTip(), tip);
        QCOMPARE(w->isEnabled(), enabled);
        // The text read depends on the widget kind: a button's text, a label's text, a line edit's
        // text, or a group box's title. Any other kind, such as a combo box, list, up-down or the
        // control, leaves shown empty, which is why those rows expect "".
        QString shown;
        if (auto* b = qobject_cast<QAbstractButton*>(w))
            shown = b->text();
        else if (auto* l = qobject_cast<QLabel*>(w))
            shown = l->text();
        else if (auto* e = qobject_cast<QLineEdit*>(w))
            shown = e->text();
        else if (auto* g = qobject_cast<QGroupBox*>(w))
            shown = g->title();
        QCOMPARE(shown, text);
    }

    // Checks the window's frame, its fixed size (minimum equal to maximum) and the widgets hidden
    // at start. The rate, frequency and status boxes are read-only, so only their up-downs or the
    // program change them. The timer is already running at construction.
    void windowAndMenus() {
        Program program;
        frmConfiguration& w = *program.window;
        QCOMPARE(w.windowTitle(), QStringLiteral("Ondrelle Configuration"));
        QVERIFY(!w.isVisible());
        QVERIFY(w.windowFlags() & Qt::CustomizeWindowHint);
        QVERIFY(!(w.windowFlags() & Qt::WindowCloseButtonHint));
        QVERIFY(!(w.windowFlags() & Qt::WindowMinMaxButtonsHint));
        QCOMPARE(w.minimumSize(), w.maximumSize());
        for (QWidget* hidden :
             {static_cast<QWidget*>(w.Frame3), static_cast<QWidget*>(w.imgIcon1),
              static_cast<QWidget*>(w.imgIcon2), static_cast<QWidget*>(w.imgIcon3)})
            QVERIFY(hidden->isHidden());
        QVERIFY(w.txtCyclicRate->isReadOnly());
        QVERIFY(w.txtFreq->isReadOnly());
        QVERIFY(w.txtURLDisp->isReadOnly());
        QCOMPARE(w.lstCycle->selectionMode(), QAbstractItemView::ExtendedSelection);
        QCOMPARE(w.updCyclicRate->minimum(), 1);
        QCOMPARE(w.updCyclicRate->maximum(), 60);
        QCOMPARE(w.UpDown1->minimum(), 1);
        QCOMPARE(w.UpDown1->maximum(), 60);
        // 60000 milliseconds is one minute, the unit of both the cycle rate and the update
        // frequency.
        QCOMPARE(w.Timer1->interval(), 60000);
        QVERIFY(w.Timer1->isActive());
        // The status box's small bold fixed-pitch font, from the first time the window shows.
        w.show();
        QVERIFY(w.txtURLDisp->font().bold());
        QCOMPARE(w.txtURLDisp->font().pointSize(), 6);
        QCOMPARE(w.txtURLDisp->font().styleHint(), QFont::TypeWriter);
        // Hidden again so that no later check sees a window left visible.
        w.hide();

        QStringList bar;
        for (QAction* a : w.menuBar()->actions())
            bar << a->text();
        // The menu bar holds only File and Help. The tray's popup menu does not appear in it.
        QCOMPARE(bar, (QStringList{QStringLiteral("&File"), QStringLiteral("&Help")}));
        // Separators become "-", so a whole menu, separators included, compares as one string
        // list.
        const auto captions = [](QMenu* menu) {
            QStringList out;
            for (QAction* a : menu->actions())
                out << (a->isSeparator() ? QStringLiteral("-") : a->text());
            return out;
        };
        QCOMPARE(captions(w.mnuFile), (QStringList{"&New", "&Edit", "&Delete", "D&one",
                                                   "&Monitors…", "-", "E&xit Program"}));
        QCOMPARE(captions(w.mnuHelp), (QStringList{"&About Ondrelle"}));
        QCOMPARE(captions(w.mnuPopUp),
                 (QStringList{"&Configure", "&Force Reload", "&Monitors…", "-",
                              "Pause on &Metered Networks", "Pause on &Battery", "-",
                              "&About Ondrelle", "&Exit"}));
        // The popup's title is compared exactly as it is spelled.
        QCOMPARE(w.mnuPopUp->title(), QStringLiteral("PupUp_Menu"));
    }

    // The editor below 4350 twips is cut off; showing or hiding it twice stays at its height.
    void heights() {
        // Starts at 4350 twips, which is 290 pixels. The client is then 290 − 6 − 19 − 19 = 246
        // pixels high, less than Frame3's top, so the editor lies below the visible area.
        Program program;
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        QCOMPARE(w.outerHeightTwips(), 4350);
        // Client area: outer size less a 3-pixel frame, a 19-pixel title bar and a menu bar.
        QCOMPARE(w.client->height(), 290 - 6 - 19 - 19);
        // The width loses only the two 3-pixel frame edges; the title bar and menu bar take
        // height, not width.
        QCOMPARE(w.client->width(), 514 - 6);
        QVERIFY(w.client->height() < w.Frame3->geometry().top());
        // Runs twice to show that a second ShowResourceEditor does not grow the window again. 6855
        // twips is 457 pixels, and 44 of them are the frame, title bar and menu bar, leaving a
        // client of 413.
        for (int twice = 0; twice < 2; ++twice) {
            w.ShowResourceEditor();
            QCOMPARE(w.outerHeightTwips(), 6855);
            QCOMPARE(w.client->height(), 457 - 44);
            QVERIFY(!w.Frame3->isHidden());
            QVERIFY(w.client->height() >= w.Frame3->geometry().bottom());
            // While the editor is open, New, Edit, Delete and the choice list are disabled, so the
            // entry being edited cannot be changed underneath it.
            for (QWidget* off :
                 {static_cast<QWidget*>(w.cmdNew), static_cast<QWidget*>(w.cmdEdit),
                  static_cast<QWidget*>(w.cmdDelete), static_cast<QWidget*>(w.cmbChoices)})
                QVERIFY(!off->isEnabled());
        }
        // Hiding twice also returns to 4350 twips and enables the controls again.
        for (int twice = 0; twice < 2; ++twice) {
            w.HideResourceEditor();
            QCOMPARE(w.outerHeightTwips(), 4350);
            QVERIFY(w.Frame3->isHidden());
            QVERIFY(w.cmdNew->isEnabled() && w.cmbChoices->isEnabled());
        }
    }

    // What a start does with the settings it finds: which entry the control is given, what the
    // lists and the location box show, and whether the first-run notice appears.
    void startup_data() {
        QTest::addColumn<QByteArray>("settings");
        // Each string is one call the fixture recorded from the control: the location, then the
        // frequency, then two further fields. Rows differ by which entry and frequency reach the
        // control.
        QTest::addColumn<QStringList>("navigations");
        QTest::addColumn<QString>("listText");
        QTest::addColumn<QString>("shownLocation");
        QTest::addColumn<bool>("notice");
        QTest::addColumn<QStringList>("cycleSelection");

        // Without a file nothing is activated and no notice appears.
        QTest::newRow("no settings file") << QByteArray() << QStringList() << ""
                                          << "" << false << QStringList();
        // A file with no FirstRun section but also no entries shows no notice; compare the next
        // row but one, where entries are present.
        QTest::newRow("first run without a catalogue")
            << QByteArray("[CyclicMode]\nValue=False\n") << QStringList() << ""
            << "" << false << QStringList();
        // When LastUsed is absent, the entry activated is the first in file order (Zeta), not
        // Alpha, which the sorted list shows first.
        QTest::newRow("empty LastUsed: entry 1 in file order")
            << (twoEntries + "[FirstRun]\nValue=No\n")
            << QStringList{"http://z/z.jpg 5 -1 0", "http://z/z.jpg 5 -1 -1"} << "Zeta"
            << "http://z/z.jpg" << false << QStringList();
        // Only the absence of a FirstRun section, with entries present, shows the notice. The
        // notice also leaves the window visible.
        QTest::newRow("first run with a catalogue shows the notice")
            << twoEntries << QStringList{"http://z/z.jpg 5 -1 0", "http://z/z.jpg 5 -1 -1"}
            << "Zeta"
            << "http://z/z.jpg" << true << QStringList();
        // FirstRun is not compared with "No"; any value present suppresses the notice.
        QTest::newRow("any FirstRun text suppresses the notice")
            << (twoEntries + "[FirstRun]\nValue=maybe\n")
            << QStringList{"http://z/z.jpg 5 -1 0", "http://z/z.jpg 5 -1 -1"} << "Zeta"
            << "http://z/z.jpg" << false << QStringList();
        // LastUsed=Alpha activates the second file entry, seen by its frequency of 7.
        QTest::newRow("LastUsed picks its entry")
            << (twoEntries + "[LastUsed]\nLastUsed=Alpha\n[FirstRun]\nValue=No\n")
            << QStringList{"/pictures/a.jpg 7 -1 0", "/pictures/a.jpg 7 -1 -1"} << "Alpha"
            << "/pictures/a.jpg" << false << QStringList();
        // The control is given h1 and then h2, the later entry of that name. The location box
        // keeps showing h1.
        QTest::newRow("two entries named like LastUsed: the later one is activated")
            << QByteArray("[RES1]\nFNAME=Harbour\nURL=h1\nUF=3\n[RES2]\nFNAME=Harbour\nURL=h2\n"
                          "UF=4\n[LastUsed]\nLastUsed=Harbour\n[FirstRun]\nValue=No\n")
            << QStringList{"h1 3 -1 0", "h2 4 -1 -1"} << "Harbour"
            << "h1" << false << QStringList();
        // A LastUsed naming no entry activates nothing and leaves the list text empty.
        QTest::newRow("LastUsed naming no entry: nothing is activated")
            << (twoEntries + "[LastUsed]\nLastUsed=Gone\n") << QStringList() << ""
            << "" << false << QStringList();
        // ListSelections begins with an empty field. Gone matches no entry and is dropped. The
        // selection comes out in sorted order (Alpha, Zeta), and Alpha's location is the one
        // navigated, while the list text stays Zeta from LastUsed.
        QTest::newRow("cycling: the first selected name, the list shows LastUsed")
            << (twoEntries + "[LastUsed]\nLastUsed=Zeta\n[FirstRun]\nValue=No\n"
                             "[CyclicMode]\nValue=True\nInterval=15\n"
                             "[CycleChoices]\nListSelections=,Zeta,Alpha,Gone\n")
            << QStringList{"/pictures/a.jpg 60 -1 -1"} << "Zeta"
            << "/pictures/a.jpg" << false << QStringList{"Alpha", "Zeta"};
        // With cycling on and no stored selection, nothing reaches the control and the location
        // box stays empty, yet the list still shows the first entry.
        QTest::newRow("cycling without a stored selection hands nothing over")
            << (twoEntries + "[FirstRun]\nValue=No\n[CyclicMode]\nValue=True\n") << QStringList()
            << "Zeta"
            << "" << false << QStringList();
        // Only "True" with that exact capitalisation turns cycling on; "true" starts the program
        // as if cycling were off.
        QTest::newRow("cycling value in other capitals leaves cycling off")
            << (twoEntries + "[FirstRun]\nValue=No\n[CyclicMode]\nValue=true\n")
            << QStringList{"http://z/z.jpg 5 -1 0", "http://z/z.jpg 5 -1 -1"} << "Zeta"
            << "http://z/z.jpg" << false << QStringList();
        // LastUsed=B, so only B's frequency reaches the control: 99999 does not fit in 16 bits and
        // arrives as 32767. A's "often" is only loaded, never navigated.
        QTest::newRow("hand-edited frequencies: not a number, out of range")
            << QByteArray("[RES1]\nFNAME=A\nURL=a\nUF=often\n[RES2]\nFNAME=B\nURL=b\nUF=99999\n"
                          "[LastUsed]\nLastUsed=B\n[FirstRun]\nValue=No\n")
            << QStringList{"b 32767 -1 0", "b 32767 -1 -1"} << "B"
            << "b" << false << QStringList();
    }
    void startup() {
        QFETCH(QByteArray, settings);
        QFETCH(QStringList, navigations);
        QFETCH(QString, listText);
        QFETCH(QString, shownLocation);
        QFETCH(bool, notice);
        QFETCH(QStringList, cycleSelection);
        Program program(settings);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        QCOMPARE(program.navigateCalls(), navigations);
        QCOMPARE(w.cmbChoices->currentText(), listText);
        QCOMPARE(w.txtURLDisp->toPlainText(), shownLocation);
        // modalTitles records each modal dialog opened during load. The first-run notice must be
        // the only one, and only in the rows that expect it.
        QCOMPARE(program.modalTitles,
                 notice ? QStringList{QStringLiteral("Important!  Please Read!")} : QStringList());
        QCOMPARE(w.isVisible(), notice);
        QCOMPARE(items(w.lstCycle, true), cycleSelection);
        // No start opens the resource editor, so the window stays at its base height.
        QCOMPARE(w.outerHeightTwips(), 4350);
        // The control was asked for the original wallpaper before it was given anything.
        QVERIFY(!program.control->calls().isEmpty());
        QCOMPARE(program.control->calls().first().method, QStringLiteral("GetOriginalPaperPath"));
    }

    // Cycling is on with one stored selection. Both lists come out sorted, the rate comes from
    // Interval, and selecting from the choice list no longer navigates. The choice list is
    // disabled, and the cycling list is enabled in its place.
    void startupFillsListsAndCycleState() {
        Program program(twoEntries + "[FirstRun]\nValue=No\n[CyclicMode]\nValue=True\n"
                                     "Interval=15\n[CycleChoices]\nListSelections=,Alpha\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        QCOMPARE(items(w.cmbChoices), (QStringList{"Alpha", "Zeta"}));
        QCOMPARE(items(w.lstCycle), (QStringList{"Alpha", "Zeta"}));
        QCOMPARE(w.txtCyclicRate->text(), QStringLiteral("15"));
        QCOMPARE(w.CycleRate, std::int16_t(15));
        QCOMPARE(w.CycleMode, True);
        QVERIFY(w.chkCycle->isChecked());
        QCOMPARE(w.NavigateOnSelect, False);
        QCOMPARE(w.CyclePos, std::int16_t(1));
        QVERIFY(w.lstCycle->isEnabled() && !w.cmbChoices->isEnabled());
    }

    // A stored rate becomes the box's text and the rate; a hand-edited one that is not a number
    // is ignored, one beyond 16 bits is clamped.
    void storedInterval_data() {
        // Each row stores only an Interval value, with no entries and no Value key.
        QTest::addColumn<QByteArray>("interval");
        QTest::addColumn<QString>("box");
        QTest::addColumn<int>("rate");
        // An empty value leaves the box at its default "1".
        QTest::newRow("none") << QByteArray() << "1" << 1;
        QTest::newRow("15") << QByteArray("15") << "15" << 15;
        QTest::newRow("not a number") << QByteArray("often") << "1" << 1;
        // 99999 exceeds the 16-bit rate and is clamped to 32767, both in the box and in CycleRate.
        QTest::newRow("beyond 16 bits") << QByteArray("99999") << "32767" << 32767;
    }
    void storedInterval() {
        QFETCH(QByteArray, interval);
        QFETCH(QString, box);
        QFETCH(int, rate);
        Program program("[CyclicMode]\nInterval=" + interval + "\n");
        QVERIFY(program.load());
        QCOMPARE(program.window->txtCyclicRate->text(), box);
        QCOMPARE(int(program.window->CycleRate), rate);
    }

    // The program holds back the controls that measure text until the window is first shown:
    // what the start and the status display gave them meanwhile is what they show, and the
    // window comes out where and as a window built at once does.
    void bodyBuiltAtFirstShow() {
        // Body::AtFirstShow delays building the text-measuring widgets. This start sets a rate and
        // a cycling selection, so the later checks can see them carried over.
        Program program(twoEntries + "[LastUsed]\nLastUsed=Zeta\n[FirstRun]\nValue=No\n"
                                     "[CyclicMode]\nValue=True\nInterval=15\n"
                                     "[CycleChoices]\nListSelections=,Zeta,Alpha\n",
                        frmConfiguration::Body::AtFirstShow);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // Before the first show the body's widgets do not exist. cycleRateText still holds the
        // stored "15", and CycleRate already has it.
        QVERIFY(!w.bodyBuilt());
        QVERIFY(w.txtCyclicRate == nullptr && w.txtURLDisp == nullptr && w.Frame3 == nullptr);
        QCOMPARE(w.cycleRateText(), QStringLiteral("15"));
        QCOMPARE(w.CycleRate, std::int16_t(15));
        // A status event that arrives before the body exists must still show once the body is
        // built.
        w.Ondrelle1_StatusChange(QStringLiteral("DownloadComplete"));
        // Where a dialog opened from the tray centres itself.
        const QPoint unbuiltPosition = w.pos();

        // The first show builds the body. It must apply the rate, the enabled state of the cycling
        // controls, the location and the status title given meanwhile.
        w.show();
        QVERIFY(w.bodyBuilt());
        QCOMPARE(w.txtCyclicRate->text(), QStringLiteral("15"));
        QCOMPARE(w.updCyclicRate->value(), 15);
        for (QWidget* cycling :
             {static_cast<QWidget*>(w.txtCyclicRate), static_cast<QWidget*>(w.updCyclicRate),
              static_cast<QWidget*>(w.lblCyclicRate)})
            QVERIFY2(cycling->isEnabled(), qPrintable(cycling->objectName()));
        QCOMPARE(w.txtURLDisp->toPlainText(), QStringLiteral("/pictures/a.jpg"));
        QCOMPARE(w.fraStatus->title(), QStringLiteral("Download Complete"));
        QCOMPARE(w.Frame2->title(), QStringLiteral("Active Resource"));
        // The box drives the rate once it exists.
        w.txtCyclicRate->setText(QStringLiteral("20"));
        QCOMPARE(w.CycleRate, std::int16_t(20));

        // A window built at once and given the same outer height is the reference. Both windows
        // must land at the same position and size.
        frmConfiguration atOnce;
        atOnce.setOuterHeightTwips(w.outerHeightTwips());
        atOnce.show();
        QCOMPARE(w.pos(), atOnce.pos());
        QCOMPARE(w.size(), atOnce.size());
        // Only the menu bar's measured height can move it, by a pixel or two.
        QCOMPARE(unbuiltPosition.x(), atOnce.pos().x());
        // The window built late may sit up to 2 pixels higher or lower than one built at once; its
        // x must match exactly.
        QVERIFY2(
            qAbs(unbuiltPosition.y() - atOnce.pos().y()) <= 2,
            qPrintable(
                QStringLiteral("%1 against %2").arg(unbuiltPosition.y()).arg(atOnce.pos().y())));
        // Every named widget of the reference must exist in the window built late, with the same
        // geometry and the same parent name.
        const QList<QWidget*> built = atOnce.findChildren<QWidget*>();
        for (QWidget* expected : built) {
            // Qt's own parts (a list's viewport, the scroll bars) follow their content.
            if (expected->objectName().isEmpty() ||
                expected->objectName().startsWith(QLatin1String("qt_")))
                continue;
            auto* shown = w.findChild<QWidget*>(expected->objectName());
            QVERIFY2(shown != nullptr, qPrintable(expected->objectName()));
            QCOMPARE(shown->geometry(), expected->geometry());
            QCOMPARE(shown->parentWidget()->objectName(), expected->parentWidget()->objectName());
        }
        // Stacked as drawn: each parent's children in the same order.
        const auto order = [](QWidget* parent) {
            QStringList names;
            for (QObject* c : parent->children())
                if (c->isWidgetType() && !c->objectName().isEmpty() &&
                    !c->objectName().startsWith(QLatin1String("qt_")))
                    names << c->objectName();
            return names;
        };
        // Compares that order in the client and in all three frames.
        for (const QString& parent : {QStringLiteral("client"), QStringLiteral("Frame2"),
                                      QStringLiteral("fraStatus"), QStringLiteral("Frame3")})
            QCOMPARE(order(w.findChild<QWidget*>(parent)),
                     order(atOnce.findChild<QWidget*>(parent)));
    }

    // beta, Alpha, Gamma and alpha come from four entries. The check requires only that the two
    // alphas lead, in either order, and that beta and Gamma follow, so the order between equal
    // names is not fixed here.
    void listsSortWithoutRegardToCase() {
        Program program("[RES1]\nFNAME=beta\nURL=b\nUF=5\n[RES2]\nFNAME=Alpha\nURL=a\nUF=5\n"
                        "[RES3]\nFNAME=Gamma\nURL=g\nUF=5\n[RES4]\nFNAME=alpha\nURL=a2\nUF=5\n"
                        "[FirstRun]\nValue=No\n");
        QVERIFY(program.load());
        QStringList sorted = items(program.window->cmbChoices);
        QCOMPARE(sorted.mid(2), (QStringList{"beta", "Gamma"}));
        QCOMPARE(QStringList(sorted.mid(0, 2)).join(',').toLower(), QStringLiteral("alpha,alpha"));
        // The cycling list must hold exactly the choice list's order.
        QCOMPARE(items(program.window->lstCycle), sorted);
    }

    // The tray icon record of the start: size 88, the window, id 1, flags 7, callback 512, the
    // green lamp, "Ondrelle" padded with spaces after its NUL.
    void trayIconPlaced() {
        Program program;
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // Loading adds the icon once and makes no other tray call.
        QCOMPARE(program.trayCalls().size(), 1);
        const FakeTrayService::Call add = program.trayCalls().first();
        QCOMPARE(add.dwMessage, platform::NIM_ADD);
        QCOMPARE(add.hWnd, w.hWnd());
        QCOMPARE(add.uID, 1u);
        QCOMPARE(add.uFlags, 7u);
        QCOMPARE(add.uCallbackMessage, 512u);
        QCOMPARE(add.hIcon, w.imgIcon1Picture.handle);
        QCOMPARE(add.tip, QStringLiteral("Ondrelle"));
        const platform::NOTIFYICONDATAA& data = w.tray.TrayIconData;
        QCOMPARE(data.cbSize, 88u);
        // 8 bytes of "Ondrelle", one NUL and 55 blanks fill the 64-byte tip field.
        QCOMPARE(QByteArray(data.szTip, 64), QByteArray("Ondrelle") + '\0' + QByteArray(55, ' '));
        // The tray host must link this window and icon id 1 to the popup menu, so the right button
        // opens it.
        QCOMPARE(program.tray().hostMenu(w.hWnd(), 1), w.mnuPopUp);
    }

    // The tip field holds Windows-1252 bytes, cut to 63, NUL-ended and padded with blanks.
    void tipField_data() {
        QTest::addColumn<QString>("tip");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("plain") << QStringLiteral("Loading Image") << QByteArray("Loading Image");
        // Windows-1252 bytes: é is 0xE9, € is 0x80, and the curly quotes are 0x93 and 0x94.
        QTest::newRow("code page characters") << QStringLiteral("caf\u00e9 \u20ac \u201cq\u201d")
                                              << QByteArray("caf\xe9 \x80 \x93q\x94");
        // A character with no Windows-1252 byte becomes "?".
        QTest::newRow("outside the code page") << QStringLiteral("\u540d x") << QByteArray("? x");
        // 70 letters keep 63, leaving room for the NUL in the 64-byte field.
        QTest::newRow("cut at 63") << QString(70, QLatin1Char('a')) << QByteArray(63, 'a');
    }
    void tipField() {
        QFETCH(QString, tip);
        QFETCH(QByteArray, bytes);
        // writeTip fills all 64 bytes. "Loading Image" is 13 bytes, followed by a NUL and 50
        // blanks.
        char field[64];
        writeTip(field, tip);
        QCOMPARE(QByteArray(field, 64), bytes + '\0' + QByteArray(63 - bytes.size(), ' '));
        // Reading the field back must return the text up to 63 characters. The unmapped-character
        // row is skipped because "?" cannot read back as the original.
        if (!tip.contains(QChar(0x540d)))
            QCOMPARE(tipText(field), tip.left(63));
    }

    // A session without a tray host still shows a way in: the configuration window.
    void noTrayHostShowsTheWindow() {
        // With no tray host to hold the icon, the load must show the window so that the user can
        // still reach the program.
        Program program(twoEntries + "[FirstRun]\nValue=No\n");
        program.tray().hostAvailable = false;
        QVERIFY(program.load());
        QVERIFY(program.window->isVisible());
    }

    // The control's events as the status line, the tray's lamp and tip, and the control's
    // visibility show them. Events: D = "Downloading", C = "DownloadComplete", E = an error,
    // a number = a progress report, other text = StatusChange with that text.
    void statusDisplay_data() {
        QTest::addColumn<QString>("listName");
        QTest::addColumn<QStringList>("events");
        QTest::addColumn<QString>("statusLine");
        QTest::addColumn<QString>("lamp"); // green, red, amber
        QTest::addColumn<QString>("tip");
        QTest::addColumn<bool>("controlVisible");
        // Each change of lamp or tip is counted as one removal followed by one addition in the
        // tray calls.
        QTest::addColumn<int>("trayReplacements");

        // With no events: the frame's own title, the green lamp, the product tip, the control
        // visible and no tray calls.
        QTest::newRow("initial") << "Zeta" << QStringList() << "Current Background"
                                 << "green"
                                 << "Ondrelle" << true << 0;
        // Downloading shows "Loading " + the list text + "...", turns the lamp red, switches the
        // tip and hides the control.
        QTest::newRow("downloading") << "Zeta" << QStringList{"D"} << "Loading Zeta..."
                                     << "red"
                                     << "Loading Image" << false << 1;
        // The list text is cut to its first 20 characters, "A name of twenty-fiv", before the
        // "...".
        QTest::newRow("long name cut at 20")
            << "A name of twenty-five chs" << QStringList{"D"} << "Loading A name of twenty-fiv..."
            << "red"
            << "Loading Image" << false << 1;
        QTest::newRow("empty list text") << "" << QStringList{"D"} << "Loading ..."
                                         << "red"
                                         << "Loading Image" << false << 1;
        // A progress of 50 only updates the line; the lamp stays red.
        QTest::newRow("50 keeps red") << "Zeta" << QStringList{"D", "50"} << "50% Complete"
                                      << "red"
                                      << "Loading Image" << false << 1;
        // The first report above 50 turns the lamp amber. 75 then finds it amber already and adds
        // no replacement, so there are 2 in all.
        QTest::newRow("51 turns amber once")
            << "Zeta" << QStringList{"D", "51", "75"} << "75% Complete"
            << "amber"
            << "Loading Image" << false << 2;
        // A report of 100 changes neither the line nor the lamp; the line keeps showing 37%.
        QTest::newRow("100 changes nothing")
            << "Zeta" << QStringList{"D", "37", "100"} << "37% Complete"
            << "red"
            << "Loading Image" << false << 1;
        // Neither 120 nor −1 turns the lamp amber; the line ends up showing −1.
        QTest::newRow("120 and -1") << "Zeta" << QStringList{"D", "120", "-1"} << "-1% Complete"
                                    << "red"
                                    << "Loading Image" << false << 1;
        // Red at Downloading, amber at 60 and green at completion make 3 replacements. The tip
        // returns to the product name and the control shows again.
        QTest::newRow("complete") << "Zeta" << QStringList{"D", "60", "C"} << "Download Complete"
                                  << "green"
                                  << "Ondrelle" << true << 3;
        // An error changes the status line only. The amber lamp and the loading tip stay, and the
        // control stays hidden.
        QTest::newRow("error keeps the lamp and hides the control")
            << "Zeta" << QStringList{"D", "60", "E"} << "Error - Invalid Image or Unable to Load"
            << "amber"
            << "Loading Image" << false << 2;
        // Progress without a Downloading event turns the lamp amber but keeps the product tip, and
        // the control stays visible.
        QTest::newRow("timed refresh: amber with the product tip")
            << "Zeta" << QStringList{"60"} << "60% Complete"
            << "amber"
            << "Ondrelle" << true << 1;
        // Completion replaces the icon even when the lamp is already green.
        QTest::newRow("complete without downloading")
            << "Zeta" << QStringList{"C"} << "Download Complete"
            << "green"
            << "Ondrelle" << true << 1;
        // Only the exact event names count: other capitals, a blank inside, or any other text
        // leave everything unchanged.
        QTest::newRow("other texts change nothing")
            << "Zeta" << QStringList{"downloading", "Download Complete", "x"}
            << "Current Background"
            << "green"
            << "Ondrelle" << true << 0;
    }
    void statusDisplay() {
        QFETCH(QString, listName);
        QFETCH(QStringList, events);
        QFETCH(QString, statusLine);
        QFETCH(QString, lamp);
        QFETCH(QString, tip);
        QFETCH(bool, controlVisible);
        QFETCH(int, trayReplacements);
        Program program;
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // The default Program has no entries, so the added name is the only item and index 0
        // selects it. An empty name becomes an empty item.
        w.cmbChoices->addSorted(listName);
        w.cmbChoices->setCurrentIndex(0);
        // Clears the tray calls made by the load, so that only the events' replacements are
        // counted.
        program.tray().calls.clear();
        for (const QString& event : events) {
            bool isNumber = false;
            // "-1" also parses as a number, so it is sent as a progress report.
            const int percent = event.toInt(&isNumber);
            if (isNumber)
                program.control->raiseDownloadProgressChange(std::int16_t(percent));
            else if (event == QLatin1String("D"))
                program.control->raiseStatusChange(QStringLiteral("Downloading"));
            else if (event == QLatin1String("C"))
                program.control->raiseStatusChange(QStringLiteral("DownloadComplete"));
            else if (event == QLatin1String("E"))
                program.control->raiseErrorMessage(QStringLiteral("broken"));
            else
                program.control->raiseStatusChange(event);
        }
        QCOMPARE(w.fraStatus->title(), statusLine);
        // After all the replacements, the tray must still hold icon 1 for the window.
        const platform::TrayIconEntry* icon = program.tray().icon(w.hWnd(), 1);
        QVERIFY(icon != nullptr);
        const platform::HICON expected = lamp == QLatin1String("green") ? w.imgIcon1Picture.handle
                                         : lamp == QLatin1String("red") ? w.imgIcon2Picture.handle
                                                                        : w.imgIcon3Picture.handle;
        QCOMPARE(w.tray.TrayIconData.hIcon, expected);
        QCOMPARE(tipText(w.tray.TrayIconData.szTip), tip);
        QCOMPARE(w.Ondrelle1Site.Visible(), controlVisible);
        // Every change of picture is a removal followed by an addition.
        const QList<FakeTrayService::Call> calls = program.trayCalls();
        QCOMPARE(calls.size(), 2 * trayReplacements);
        for (int i = 0; i < calls.size(); ++i)
            QCOMPARE(calls[i].dwMessage, i % 2 == 0 ? platform::NIM_DELETE : platform::NIM_ADD);
    }

    // The program reads what became of the downloads from its control by property name: nothing
    // before a failure, then the reason, the description and the next try the control keeps.
    void downloadStatusReadFromTheControl() {
        // The status is read from properties on the control widget, so setting those properties is
        // enough to stand for the control.
        Program program;
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // Before any failure the reason is empty and the next try is an invalid date-time.
        QVERIFY(w.downloadStatus().failureReason.isEmpty());
        QVERIFY(!w.downloadStatus().nextRetry.isValid());
        // A fixed UTC time, so the value read back compares exactly.
        const QDateTime next(QDate(2026, 3, 1), QTime(8, 2), Qt::UTC);
        w.Ondrelle1->setProperty("lastFailureReason", QStringLiteral("refused"));
        w.Ondrelle1->setProperty("lastFailure", QStringLiteral("Connection refused"));
        w.Ondrelle1->setProperty("nextRetry", next);
        const frmConfiguration::DownloadStatus status = w.downloadStatus();
        QCOMPARE(status.failureReason, QStringLiteral("refused"));
        QCOMPARE(status.failure, QStringLiteral("Connection refused"));
        QCOMPARE(status.nextRetry, next);
    }

    // Choosing a name activates the first entry of that name; opening the list re-reads the file
    // and keeps the position, not the name, without activating anything.
    void selection() {
        // Two entries share the name Harbour, with different locations and frequencies; LastUsed
        // points at Meadow.
        Program program(QByteArray("[RES1]\nFNAME=Harbour\nURL=h1\nUF=3\n[RES2]\nFNAME=Harbour\n"
                                   "URL=h2\nUF=4\n[RES3]\nFNAME=Meadow\nURL=m\nUF=9\n"
                                   "[LastUsed]\nLastUsed=Meadow\n[FirstRun]\nValue=No\n"));
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // Drops the calls made by the start, so only the selections below are counted.
        program.control->clearCalls();
        // Either "Harbour" item activates the first entry of that name.
        w.cmbChoices->setCurrentIndex(1);
        w.cmbChoices->setCurrentIndex(0);
        // Both Harbour items give h1 with frequency 3; h2 is never reached through the list.
        QCOMPARE(program.navigateCalls(), (QStringList{"h1 3 -1 0", "h1 3 -1 0"}));
        QCOMPARE(w.txtURLDisp->toPlainText(), QStringLiteral("h1"));

        // Another host appends an entry that sorts first; the reload keeps position 0.
        program.control->clearCalls();
        // Changes the file behind the window's back, as another process would.
        writeText(program.file(), program.settingsText() + "[RES4]\nFNAME=Anchor\nURL=an\nUF=5\n");
        w.cmbChoices_DropDown();
        // Re-reading on drop-down puts Anchor first. Index 0 is kept, so the shown text changes to
        // Anchor without activating it, and the location box keeps h1.
        QCOMPARE(items(w.cmbChoices), (QStringList{"Anchor", "Harbour", "Harbour", "Meadow"}));
        QCOMPARE(w.cmbChoices->currentText(), QStringLiteral("Anchor"));
        // Selection-driven navigation is on again after the re-read, so the user's next choice
        // will activate its entry.
        QCOMPARE(w.NavigateOnSelect, True);
        QVERIFY(program.navigateCalls().isEmpty());
        QCOMPARE(w.txtURLDisp->toPlainText(), QStringLiteral("h1"));
        QCOMPARE(w.Catalogue.size(), 4);

        // Force Reload fetches the entry the list shows again.
        w.mnuForceReload_Click();
        // Force Reload activates the entry behind the shown text, Anchor, and not the last one
        // activated (h1).
        QCOMPARE(program.navigateCalls(), (QStringList{"an 5 -1 0"}));

        // Entries vanished from the file: a remembered position beyond the list selects nothing.
        program.control->clearCalls();
        // Selecting Meadow at index 3 activates it; those calls are then cleared.
        w.cmbChoices->setCurrentIndex(3);
        program.control->clearCalls();
        writeText(program.file(), "[RES1]\nFNAME=Harbour\nURL=h1\nUF=3\n");
        w.cmbChoices_DropDown();
        // After the re-read only one item is left, so the remembered index 3 cannot be kept and
        // becomes −1.
        QCOMPARE(w.cmbChoices->currentIndex(), -1);
        QVERIFY(program.navigateCalls().isEmpty());
    }

    // Names left from an emptied catalogue, and Force Reload while programmatic selections are
    // guarded, do nothing.
    void selectionWithoutEntryIsQuiet() {
        Program program(twoEntries + "[FirstRun]\nValue=No\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // The file keeps only FirstRun, so the catalogue reads back empty.
        writeText(program.file(), "[FirstRun]\nValue=No\n");
        w.cmbChoices_DropDown(); // the list keeps its names, the catalogue is empty
        QCOMPARE(w.cmbChoices->count(), 2);
        program.control->clearCalls();
        // Picks the other item, so that the current index changes and would activate an entry if
        // any existed.
        w.cmbChoices->setCurrentIndex(w.cmbChoices->currentIndex() == 0 ? 1 : 0);
        w.mnuForceReload_Click();
        QVERIFY(program.navigateCalls().isEmpty());

        // With NavigateOnSelect off, reloading into an empty catalogue and then back into two
        // entries, followed by Force Reload, must still reach the control with nothing.
        w.NavigateOnSelect = False;
        w.LoadCatalogue();
        writeText(program.file(), twoEntries);
        w.LoadCatalogue();
        w.mnuForceReload_Click();
        QVERIFY(program.navigateCalls().isEmpty());
    }

    void urlAddedActivatesTheLastEntry() {
        // LastUsed names no entry, so the start activates nothing and every call below comes from
        // the URLAdded event.
        Program program(twoEntries + "[LastUsed]\nLastUsed=Gone\n[FirstRun]\nValue=No\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        program.control->raiseURLAdded();
        // The new entry is taken to be the last in file order (Alpha, RES2). It reaches the
        // control twice, with the final field differing, and the list then shows its name.
        QCOMPARE(program.navigateCalls(),
                 (QStringList{"/pictures/a.jpg 7 -1 -1", "/pictures/a.jpg 7 -1 0"}));
        QCOMPARE(w.cmbChoices->currentText(), QStringLiteral("Alpha"));
    }

    // The tray's notification arrives as X in twips: 7725 is a double-click (515), 7755 the
    // release of the right button (517); nothing acts while a notification is being handled.
    void trayNotifications_data() {
        QTest::addColumn<float>("x");
        QTest::addColumn<bool>("busy");
        QTest::addColumn<bool>("windowShown");
        QTest::addColumn<bool>("menuShown");
        // 7725 / 15 = 515, the double-click, which shows the window.
        QTest::newRow("double-click") << 7725.0f << false << true << false;
        // 7755 / 15 = 517, the release of the right button, which opens the popup menu.
        QTest::newRow("right button up") << 7755.0f << false << false << true;
        // 7695 / 15 = 513, 7680 / 15 = 512 and 7740 / 15 = 516, as the row names say; none of them
        // acts.
        QTest::newRow("left button down") << 7695.0f << false << false << false;
        QTest::newRow("plain move") << 7680.0f << false << false << false;
        QTest::newRow("right button down") << 7740.0f << false << false << false;
        // A double-click that arrives while TrayBusy is set does nothing.
        QTest::newRow("double-click while busy") << 7725.0f << true << false << false;
    }
    void trayNotifications() {
        QFETCH(float, x);
        QFETCH(bool, busy);
        QFETCH(bool, windowShown);
        QFETCH(bool, menuShown);
        Program program;
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        bool menuSeen = false;
        bool busyInMenu = false;
        // Records whether TrayBusy was set while the menu was showing, then closes the menu at the
        // next turn of the event loop so that it does not stay open.
        QObject::connect(w.mnuPopUp, &QMenu::aboutToShow, &w, [&] {
            menuSeen = true;
            busyInMenu = w.trayNotifications.TrayBusy == True;
            QTimer::singleShot(0, w.mnuPopUp, &QMenu::close);
        });
        // Presets the busy flag that the row asks for.
        w.trayNotifications.TrayBusy = busy ? True : False;
        w.Form_MouseMove(0, 0, x, 0);
        QCOMPARE(w.isVisible(), windowShown);
        QCOMPARE(menuSeen, menuShown);
        if (menuShown)
            QVERIFY(busyInMenu);
        // Afterwards the flag is back to what it was before.
        QCOMPARE(w.trayNotifications.TrayBusy, busy ? True : False);
        // TrayMessage holds X divided by 15 and rounded to the nearest integer, such as 515 for
        // 7725.
        QCOMPARE(w.trayNotifications.TrayMessage, std::int32_t(std::nearbyint(x / 15.0f)));
    }

    // The tray's own delivery reaches the same handling: a double-click on the icon shows the
    // window, and Configure does too.
    void trayDeliveryShowsTheWindow() {
        Program program;
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // The fake tray delivers a real double-click message for icon 1, going through the same
        // path as the X coordinate above.
        QVERIFY(program.tray().click(w.hWnd(), 1, platform::WM_LBUTTONDBLCLK));
        QVERIFY(w.isVisible());
        w.hide();
        w.mnuConfigure_Click();
        QVERIFY(w.isVisible());
    }

    // SaveCatalogue recreates the file: exactly the entries and the cycling keys. Entries another
    // host appended meanwhile are kept and join both lists.
    void saveCatalogue() {
        // The file also holds LastUsed, FirstRun and an [Other] section. None of them survives the
        // save, because the save writes only entries and cycling keys.
        Program program(twoEntries + "[LastUsed]\nLastUsed=Zeta\n[FirstRun]\nValue=No\n"
                                     "[Other]\nkey=1\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // An entry appended after the load must still be in the saved file.
        writeText(program.file(),
                  program.settingsText() + "[RES3]\nFNAME=Added\nURL=http://x/added.jpg\nUF=5\n");
        // Index 1 is Zeta, because the list is sorted and Alpha comes first.
        w.lstCycle->item(1)->setSelected(true); // Zeta
        w.SaveCatalogue();
        // The file is rewritten from scratch: RES1 to RES3 in order, Interval at its default of 1,
        // and ListSelections with its leading empty field.
        QCOMPARE(program.settingsText(),
                 QByteArray("[RES1]\nFNAME=Zeta\nURL=http://z/z.jpg\nUF=5\n"
                            "[RES2]\nFNAME=Alpha\nURL=/pictures/a.jpg\nUF=7\n"
                            "[RES3]\nFNAME=Added\nURL=http://x/added.jpg\nUF=5\n"
                            "[CyclicMode]\nValue=False\nInterval=1\n"
                            "[CycleChoices]\nListSelections=,Zeta\n"));
        // The saved file is read back, so Added joins both lists and the selection of Zeta
        // survives.
        QCOMPARE(items(w.cmbChoices), (QStringList{"Added", "Alpha", "Zeta"}));
        QCOMPARE(items(w.lstCycle), (QStringList{"Added", "Alpha", "Zeta"}));
        QCOMPARE(items(w.lstCycle, true), (QStringList{"Zeta"}));
        QCOMPARE(w.Catalogue.size(), 3);
    }

    // Done writes over the file and removes nothing; with cycling on it starts the cycle with the
    // first catalogue entry among the selected names. Untouched cycling only hides the window.
    void done_data() {
        QTest::addColumn<bool>("cycling");
        QTest::addColumn<bool>("touched");
        QTest::addColumn<bool>("writes");
        QTest::addColumn<QStringList>("navigations");
        // With cycling off, Done still writes the cycling keys, with Value=False.
        QTest::newRow("cycling off") << false << false << true << QStringList();
        QTest::newRow("cycling on, touched")
            << true << true << true << QStringList{"http://z/z.jpg 60 -1 -1"};
        // Cycling turned on but not touched only hides the window: nothing is written and nothing
        // is navigated.
        QTest::newRow("cycling on, untouched: only hides")
            << true << false << false << QStringList();
    }
    void done() {
        QFETCH(bool, cycling);
        QFETCH(bool, touched);
        QFETCH(bool, writes);
        QFETCH(QStringList, navigations);
        const QByteArray before = twoEntries + "[LastUsed]\nLastUsed=Zeta\n[FirstRun]\nValue=No\n";
        Program program(before);
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // Shown first, so that Done's hiding can be checked.
        w.show();
        if (cycling)
            w.chkCycle->setChecked(true);
        w.lstCycle->item(0)->setSelected(true);
        w.lstCycle->item(1)->setSelected(true);
        w.CycleTouched = touched ? True : False;
        // A nonzero elapsed count; Done resets it to 0 only when it writes.
        w.CycleElapsed = 120;
        program.control->clearCalls();
        w.cmdDone_Click();
        QVERIFY(!w.isVisible());
        QCOMPARE(program.navigateCalls(), navigations);
        if (!writes) {
            QCOMPARE(program.settingsText(), before);
            QCOMPARE(w.CycleElapsed, std::int16_t(120));
            // Even without writing, Done clears CycleTouched.
            QCOMPARE(w.CycleTouched, False);
            return;
        }
        // The cycling keys are appended after the sections already in the file. The names come in
        // list order, Alpha then Zeta.
        QCOMPARE(program.settingsText(),
                 before + "[CyclicMode]\nValue=" + (cycling ? "True" : "False") +
                     "\nInterval=1\n[CycleChoices]\nListSelections=,Alpha,Zeta\n");
        QCOMPARE(w.CycleList, (QStringList{"Alpha", "Zeta"}));
        QCOMPARE(w.CycleCount, std::int16_t(2));
        QCOMPARE(w.CycleElapsed, std::int16_t(0));
        QCOMPARE(w.CycleTouched, False);
        // Cycling starts from Zeta, the first catalogue entry among the selected names, which
        // leaves CyclePos at 2. The location box then shows Zeta's location.
        if (cycling) {
            QCOMPARE(w.CyclePos, std::int16_t(2));
            QCOMPARE(w.txtURLDisp->toPlainText(), QStringLiteral("http://z/z.jpg"));
        }
    }

    // The exit steps, once, whatever asks: the icon goes first, LastUsed and FirstRun are
    // written, the user's wallpaper is put back and the temporary bitmap is deleted.
    void exit_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("tray Exit") << "mnuExit";
        QTest::newRow("File Exit Program") << "mnuExitProgram";
        QTest::newRow("window manager close") << "close";
    }
    void exit() {
        QFETCH(QString, how);
        Program program(twoEntries + "[LastUsed]\nLastUsed=Alpha\n");
        frmConfiguration& w = *program.window;
        QVERIFY(program.load());
        // The path of the temporary bitmap that the exit steps delete. Writing two bytes to it
        // lets the deletion be checked.
        const QString temporary =
            platform::nativePath(QStringLiteral("c:\\windows\\temp\\~tmpImg.bmp"));
        writeText(temporary, "BM");
        QVERIFY(QFile::exists(temporary));
        // Only the exit's tray calls are counted.
        program.tray().calls.clear();
        QSignalSpy ended(&w, &frmConfiguration::unloadedProgram);
        if (how == QLatin1String("mnuExit"))
            w.mnuExit->trigger();
        else if (how == QLatin1String("mnuExitProgram"))
            w.mnuExitProgram->trigger();
        else
            w.close();
        w.Form_Unload(); // a second request does nothing more
        // However the exit was asked for, and even when asked twice, the program reports its end
        // only once.
        QCOMPARE(ended.size(), 1);
        // The only tray call of the exit is the removal of the icon, and afterwards the tray holds
        // no icon for the window.
        QCOMPARE(program.trayCalls().size(), 1);
        QCOMPARE(program.trayCalls().first().dwMessage, platform::NIM_DELETE);
        QVERIFY(program.tray().icon(w.hWnd(), 1) == nullptr);
        // LastUsed and FirstRun=No are written at the end of the file.
        QVERIFY(
            program.settingsText().endsWith("[LastUsed]\nLastUsed=Alpha\n[FirstRun]\nValue=No\n"));
        // The wallpaper is set once with an empty path and no flags, which puts back the user's
        // own wallpaper.
        QCOMPARE(program.wallpaper.size(), 1);
        QCOMPARE(program.wallpaper.first().nativePath, QString());
        QCOMPARE(program.wallpaper.first().flags, 0u);
        QVERIFY(!QFile::exists(temporary));
        QVERIFY(!w.isVisible());
    }

    // LastUsed names no entry, so nothing is chosen at start, and the exit writes LastUsed with an
    // empty name.
    void exitAfterAStartWithoutChoiceStoresAnEmptyName() {
        Program program(twoEntries + "[LastUsed]\nLastUsed=Gone\n");
        QVERIFY(program.load());
        program.window->Form_Unload();
        QVERIFY(program.settingsText().contains("[LastUsed]\nLastUsed=\n"));
    }
};

// Generates main, which creates the application object that the widgets need and runs every
// private slot of TestWindow.
QTEST_MAIN(TestWindow)
#include "tst_window.moc"
