// The wallpaper configured in win.ini before the control's first change, as GetOriginalPaperPath
// reports it.

#include "ControlFixture.h"

#include <QtTest>

using namespace controltest;

class TestControlLookup : public QObject {
    Q_OBJECT
    ControlFixture f;

    static void writeWinIni(const QByteArray& content) {
        ControlFixture::writeFile(kWinIni, content);
    }

private slots:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void recorded_data() {
        QTest::addColumn<QByteArray>("winIni"); // null: no win.ini at all
        QTest::addColumn<QString>("recorded");

        const QByteArray longPath = "c:\\pictures\\" + QByteArray(188, 'x') + ".bmp";
        QTest::newRow("a path") << QByteArray("[Desktop]\r\nwallpaper=c:\\windows\\Forest.bmp\r\n")
                                << QStringLiteral("c:\\windows\\Forest.bmp");
        QTest::newRow("(None) means no wallpaper")
            << QByteArray("[Desktop]\r\nTileWallpaper=0\r\nwallpaper=(None)\r\n") << QString();
        QTest::newRow("(none) in other capitals is a path")
            << QByteArray("[Desktop]\r\nwallpaper=(none)\r\n") << QStringLiteral("(none)");
        QTest::newRow("(NONE)") << QByteArray("[desktop]\r\nWallPaper=(NONE)\r\n")
                                << QStringLiteral("(NONE)");
        QTest::newRow("no key") << QByteArray("[Desktop]\r\nTileWallpaper=1\r\n") << QString();
        QTest::newRow("key in another section")
            << QByteArray("[Display]\r\nwallpaper=c:\\a.bmp\r\n") << QString();
        QTest::newRow("empty value") << QByteArray("[Desktop]\r\nwallpaper=\r\n") << QString();
        QTest::newRow("no win.ini") << QByteArray() << QString();
        QTest::newRow("200 characters cut to 127")
            << QByteArray("[Desktop]\r\nwallpaper=" + longPath + "\r\n")
            << QString::fromLatin1(longPath.left(127));
    }
    void recorded() {
        QFETCH(QByteArray, winIni);
        QFETCH(QString, recorded);
        if (!winIni.isNull())
            writeWinIni(winIni);

        QCOMPARE(f.control->GetOriginalPaperPath(), QString());
        f.control->NavigateNew(QString(), 5, -1, 0);
        QCOMPARE(f.control->GetOriginalPaperPath(), recorded);
        QCOMPARE(f.state().mOriginalRecorded, -1);
    }

    void recordedOnce() {
        writeWinIni("[Desktop]\r\nwallpaper=c:\\first.bmp\r\n");
        f.control->ForceReload(QString());
        QCOMPARE(f.control->GetOriginalPaperPath(), QStringLiteral("c:\\first.bmp"));

        // Later fetches do not look again, even though the user changed the wallpaper.
        writeWinIni("[Desktop]\r\nwallpaper=c:\\second.bmp\r\n");
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, 0);
        f.control->ForceReload(QStringLiteral("http://127.0.0.1/a.jpg"));
        QCOMPARE(f.control->GetOriginalPaperPath(), QStringLiteral("c:\\first.bmp"));
    }
};

QTEST_MAIN(TestControlLookup)
#include "tst_control_lookup.moc"
