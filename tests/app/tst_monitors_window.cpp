// The Monitors window and the monitors' own pictures: what the window lists and writes, the
// settings file of a user who changes nothing, the section kept through a catalogue save, and an
// entry chosen for a monitor fetched and shown there, until the program ends.

#include "tests/app/ProgramFixture.h"

#include "app/core/Catalogue.h"
#include "app/core/MonitorChoices.h"
#include "app/window/frmMonitors.h"
#include "platform/drive/Drive.h"
#include "platform/monitors/FakeMonitors.h"
#include "platform/wallpaper/Wallpaper.h"

#include <QComboBox>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QSignalSpy>
#include <QTest>

using namespace testprogram;
using platform::fakeMonitor;
using platform::MonitorInfo;

namespace {

MonitorInfo mainMonitor() {
    return fakeMonitor(QStringLiteral("DP-1"), QRect(0, 0, 1920, 1080), QStringLiteral("A1"), true);
}
MonitorInfo sideMonitor() {
    return fakeMonitor(QStringLiteral("DP-2"), QRect(1920, 0, 1024, 1280), QStringLiteral("B2"));
}

const QByteArray kCatalogue = "; the user's own comment\r\n"
                              "[RES1]\r\nFNAME=Harbour\r\nURL=http://h/h.jpg\r\nUF=5\r\n"
                              "[RES2]\r\nFNAME=Webcam\r\nURL=http://w/w.jpg\r\nUF=1\r\n"
                              "[LastUsed]\r\nLastUsed=Harbour\r\n[FirstRun]\r\nValue=No\r\n";

// Sets the drop-downs of the Monitors window as it opens (`choices`: item text by monitor row;
// the program's fixture then accepts the window).
class ChooseOnOpen : public QObject {
public:
    explicit ChooseOnOpen(const QStringList& choices) : m_choices(choices) {
        qApp->installEventFilter(this);
    }
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show &&
            watched->objectName() == QLatin1String("frmMonitors")) {
            auto* window = static_cast<ondrelle::frmMonitors*>(watched);
            for (qsizetype i = 0; i < m_choices.size() && i < window->cmbPicture.size(); ++i) {
                if (!m_choices.at(i).isEmpty())
                    window->cmbPicture.at(i)->setCurrentText(m_choices.at(i));
            }
            opened = true;
        }
        return false;
    }
    bool opened = false;

private:
    QStringList m_choices;
};

} // namespace

class TestMonitorsWindow : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() {
        QString error;
        QVERIFY2(testsupport::registerStandInControl(&error), qPrintable(error));
    }
    void cleanup() { platform::setMonitorService(nullptr); }

    // What the window shows of each monitor, and where its drop-downs start.
    void listsTheMonitors() {
        const QHash<QString, QString> choices{
            {sideMonitor().key.toCaseFolded(), QStringLiteral("Webcam")}};
        ondrelle::frmMonitors window({mainMonitor(), sideMonitor()},
                                     {"Webcam", "Harbour", "Harbour"}, choices);
        QCOMPARE(window.cmbPicture.size(), 2);
        QVERIFY(window.lblMonitor[0]->text().contains(
            QStringLiteral("DP-1 (TST Test Monitor)\n1920 × 1080, primary, landscape")));
        QVERIFY(window.lblMonitor[1]->text().contains(QStringLiteral("1024 × 1280, portrait")));
        QCOMPARE(window.lblMonitor[1]->buddy(), window.cmbPicture[1]);
        QCOMPARE(window.cmbPicture[0]->currentText(), ondrelle::frmMonitors::activeResourceItem());
        QCOMPARE(window.cmbPicture[1]->currentText(), QStringLiteral("Webcam"));
        QStringList items;
        for (int i = 0; i < window.cmbPicture[0]->count(); ++i)
            items << window.cmbPicture[0]->itemText(i);
        QCOMPARE(items, (QStringList{"(the active resource)", "Harbour", "Webcam"}));
        QVERIFY(window.cmbPicture[1]->accessibleName().contains(QStringLiteral("DP-2")));
        QVERIFY(window.changes().isEmpty());
        window.cmbPicture[0]->setCurrentText(QStringLiteral("Harbour"));
        window.cmbPicture[1]->setCurrentIndex(0);
        QCOMPARE(window.changes(), (QHash<QString, QString>{{mainMonitor().key, "Harbour"},
                                                            {sideMonitor().key, ""}}));
    }

    // Through either menu: a choice made is written in the section of its own, every other byte
    // of the file kept; a window left as it opened writes nothing.
    void menusOpenTheWindowAndWriteOnlyChanges_data() {
        QTest::addColumn<bool>("fromTray");
        QTest::addColumn<QStringList>("choose");
        QTest::addColumn<QByteArray>("appended");
        QTest::newRow("file menu, side monitor")
            << false << QStringList{"", "Webcam"}
            << QByteArray("[Monitors]\r\nDP-2/TST/Test Monitor/B2=Webcam\r\n");
        QTest::newRow("tray menu, main monitor")
            << true << QStringList{"Harbour", ""}
            << QByteArray("[Monitors]\r\nDP-1/TST/Test Monitor/A1=Harbour\r\n");
        QTest::newRow("nothing changed") << false << QStringList{} << QByteArray();
    }
    void menusOpenTheWindowAndWriteOnlyChanges() {
        QFETCH(bool, fromTray);
        QFETCH(QStringList, choose);
        QFETCH(QByteArray, appended);
        platform::installFakeMonitorService({mainMonitor(), sideMonitor()});
        Program program(kCatalogue);
        QVERIFY(program.load());
        const QByteArray before = program.settingsText();
        ChooseOnOpen chooser(choose);
        (fromTray ? program.window->mnuMonitorsTray : program.window->mnuMonitors)->trigger();
        QVERIFY(chooser.opened);
        QCOMPARE(program.settingsText(), before + appended);
    }

    // Saving the catalogue recreates the file: the monitors' choices go along.
    void catalogueSaveKeepsTheChoices() {
        QTemporaryDir dir;
        const QString file = dir.filePath(QStringLiteral("Ondrelle.ini"));
        writeText(file, kCatalogue + "[Monitors]\r\nDP-2/TST/Test Monitor/B2=Webcam\r\n");
        ondrelle::Catalogue catalogue{{5, QStringLiteral("Harbour"), QStringLiteral("http://h")}};
        QVERIFY(ondrelle::RecreateSettingsFile(catalogue, {}, file));
        QCOMPARE(ondrelle::ReadMonitorChoices(file),
                 (QHash<QString, QString>{{sideMonitor().key.toCaseFolded(), "Webcam"}}));
    }

    // A monitor's entry is fetched again every UF minutes of its own, and its monitor shows the
    // new picture; an entry that cannot be read leaves the monitor showing what it showed.
    void chosenEntryIsRefreshedAtItsOwnPeriod() {
        QTemporaryDir pictures;
        const QString file = pictures.filePath(QStringLiteral("webcam.png"));
        const auto write = [&file](Qt::GlobalColor colour) {
            QImage image(32, 32, QImage::Format_RGB32);
            image.fill(colour);
            return image.save(file);
        };
        QVERIFY(write(Qt::green));
        QList<platform::FakeWallpaperBackend::Call> calls;
        platform::installFakeWallpaperBackend(&calls, true);
        platform::installFakeMonitorService({mainMonitor(), sideMonitor()});
        ondrelle::MonitorPictures monitors;
        QSignalSpy shown(&monitors, &ondrelle::MonitorPictures::shown);
        QSignalSpy failed(&monitors, &ondrelle::MonitorPictures::failed);
        monitors.setChoices({{sideMonitor().key, {2, QStringLiteral("Webcam"), file}}});
        QVERIFY(shown.wait());
        const QString bitmap =
            platform::nativePath(ondrelle::MonitorPictures::bitmapPath(sideMonitor().key));
        QCOMPARE(QImage(bitmap).pixel(1, 1), QColor(Qt::green).rgb());

        QVERIFY(write(Qt::blue));
        monitors.tick();
        monitors.tick();
        QVERIFY(shown.wait());
        QCOMPARE(QImage(bitmap).pixel(1, 1), QColor(Qt::blue).rgb());

        QFile::remove(file);
        monitors.tick();
        monitors.tick();
        QVERIFY(failed.wait());
        QCOMPARE(QImage(bitmap).pixel(1, 1), QColor(Qt::blue).rgb());
        monitors.stop();
        platform::installFakeWallpaperBackend(nullptr);
        platform::setWallpaperBackend(nullptr);
    }

    // The side monitor's entry is fetched and shown there, the main monitor keeps the installed
    // picture; the end of the program puts the user's wallpaper back everywhere and removes the
    // monitor's bitmap.
    void chosenEntryShowsOnItsMonitorUntilTheEnd() {
        QTemporaryDir pictures;
        const QString side = pictures.filePath(QStringLiteral("side pictüre.png"));
        QImage green(64, 48, QImage::Format_RGB32);
        green.fill(Qt::green);
        QVERIFY(green.save(side));
        platform::installFakeMonitorService({mainMonitor(), sideMonitor()});
        Program program(kCatalogue + "[RES3]\r\nFNAME=Side\r\nURL=" + side.toUtf8() +
                        "\r\nUF=5\r\n[Monitors]\r\nDP-2/TST/Test Monitor/B2=Side\r\n");
        platform::installFakeWallpaperBackend(&program.wallpaper, true);
        QVERIFY(program.load());
        // What the control does when its picture has arrived.
        QVERIFY(platform::SystemParametersInfoA(platform::SPI_SETDESKWALLPAPER, 0,
                                                QStringLiteral("c:\\windows\\Ondrelle.bmp"), 0));
        const QString bitmap =
            platform::nativePath(ondrelle::MonitorPictures::bitmapPath(sideMonitor().key));
        const QString installed = platform::nativePath(QStringLiteral("c:\\windows\\Ondrelle.bmp"));
        QTRY_VERIFY(!program.wallpaper.isEmpty() &&
                    program.wallpaper.last().parts.value(sideMonitor().key) == bitmap);
        QCOMPARE(program.wallpaper.last().parts.value(mainMonitor().key), installed);
        QCOMPARE(QImage(bitmap).pixel(10, 10), QColor(Qt::green).rgb());

        program.window->Form_Unload();
        QCOMPARE(program.wallpaper.last().nativePath, QString());
        QVERIFY(program.wallpaper.last().parts.isEmpty());
        QVERIFY(!QFileInfo::exists(bitmap));
        QVERIFY(platform::monitorPictures().isEmpty());
    }
};

QTEST_MAIN(TestMonitorsWindow)
#include "tst_monitors_window.moc"
