// Fetching and applying pictures: the sequences a host sees for a navigation and a forced reload,
// the two flags, progress figures, and every way a fetch can fail.

#include "ControlFixture.h"

#include <QTimer>
#include <QtTest>

using namespace controltest;

class TestControlFetch : public QObject {
    Q_OBJECT
    ControlFixture f;

    static bool tempBitmapExists() {
        return QFileInfo::exists(ControlFixture::native(kTempBitmap));
    }

private slots:
    void init() { f.setUp(); }
    void cleanup() { f.tearDown(); }

    void face() {
        QCOMPARE(f.control->size(), QSize(112, 84));
        QCOMPARE(f.element("Image1")->geometry(), QRect(8, 8, 157, 157));
        QVERIFY(!f.element("Image1")->isHidden());
        QCOMPARE(f.element("Picture1")->geometry(), QRect(16, 16, 45, 33));
        QVERIFY(f.element("Picture1")->isHidden());
        QCOMPARE(f.element("picLoadingImage")->geometry(), QRect(-4, 76, 515, 387));
        QVERIFY(f.element("picLoadingImage")->isHidden());
        QCOMPARE(f.element("picLoadingImage")->picture().size(), QSize(511, 383));
        auto* timer = f.control->findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer != nullptr);
        QVERIFY(timer->isActive());
        QCOMPARE(timer->interval(), 60000);
        QCOMPARE(f.control->GetOriginalPaperPath(), QString());
    }

    void navigateEventOrder() {
        bool savedBeforeDownloading = false;
        connect(f.control.get(), &Ondrelle::StatusChange, this, [&](const QString& name) {
            if (name == QLatin1String("Downloading"))
                savedBeforeDownloading = tempBitmapExists();
        });
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, 0);
        QCOMPARE(f.take(), (QStringList{"status Downloading", "wallpaper tmp",
                                        "read http://127.0.0.1/a.jpg 512"}));
        QVERIFY(savedBeforeDownloading);
        QCOMPARE(f.state().mOriginalRecorded, -1);

        f.reader().progress(QString(), 1, 8);
        f.reader().complete(QString(), testPicture());
        QCOMPARE(f.take(),
                 (QStringList{"progress 12", "wallpaper bmp", "status DownloadComplete"}));
        QCOMPARE(f.element("Image1")->picture(), testPicture());
        // The full-size picture goes once the bitmap holds it.
        QVERIFY(f.element("Picture1")->picture().isNull());
        const QImage written(ControlFixture::native(kWallpaperBitmap), "BMP");
        QCOMPARE(written.size(), testPicture().size());
        QCOMPARE(written.pixelColor(0, 0), QColor(Qt::darkCyan));

        // Later navigations reuse the temporary bitmap.
        QFile::remove(ControlFixture::native(kTempBitmap));
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/b.jpg"), 5, -1, 0);
        QVERIFY(!tempBitmapExists());
    }

    // Smaller and larger than the preview: it shows the whole picture stretched, the bitmap has
    // every pixel, and no full-size copy of a large picture stays behind.
    void previewStretches_data() {
        QTest::addColumn<QSize>("size");
        QTest::newRow("smaller than the preview") << QSize(40, 30);
        QTest::newRow("a large photograph") << QSize(1600, 1200);
    }
    void previewStretches() {
        QFETCH(QSize, size);
        QImage picture(size, QImage::Format_RGB32);
        picture.fill(Qt::red);
        for (int y = 0; y < size.height(); ++y)
            for (int x = size.width() / 2; x < size.width(); ++x)
                picture.setPixelColor(x, y, Qt::blue);
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.png"), 5, -1, 0);
        f.reader().complete(QString(), picture);

        const QImage shown = f.element("Image1")->grab().toImage();
        QCOMPARE(shown.size(), QSize(157, 157));
        QCOMPARE(shown.pixelColor(3, 150), QColor(Qt::red));
        QCOMPARE(shown.pixelColor(153, 3), QColor(Qt::blue));
        QCOMPARE(QImage(ControlFixture::native(kWallpaperBitmap), "BMP").size(), size);
        QVERIFY(f.element("Picture1")->picture().isNull());
        const QSize kept = f.element("Image1")->picture().size();
        QVERIFY(kept.width() <= 157);
        QVERIFY(kept.height() <= 157);
    }

    void forceReloadEventOrder() {
        bool savedBeforeDownloading = true;
        connect(f.control.get(), &Ondrelle::StatusChange, this, [&](const QString& name) {
            if (name == QLatin1String("Downloading"))
                savedBeforeDownloading = tempBitmapExists();
        });
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, -1);
        f.reader().progress(QString(), 4, 10);
        f.take();
        QFile::remove(ControlFixture::native(kTempBitmap));

        // Cycling or not, with a read at 40 %: the loading picture is written after "Downloading"
        // and installed, and the fresh read starts without a cancel.
        f.control->ForceReload(QStringLiteral("/srv/pictures/b.png"));
        QCOMPARE(f.take(), (QStringList{"status Downloading", "wallpaper tmp",
                                        "read /srv/pictures/b.png 16"}));
        QVERIFY(!savedBeforeDownloading);
        QVERIFY(tempBitmapExists());
        QCOMPARE(f.state().mURL, QStringLiteral("http://127.0.0.1/a.jpg"));
        QCOMPARE(f.state().mProgressPercent, 40.0);

        f.reader().complete(QString(), testPicture(Qt::yellow));
        QCOMPARE(f.take(), (QStringList{"wallpaper bmp", "status DownloadComplete"}));
    }

    void forceReloadWithoutNavigation() {
        f.control->ForceReload(QString());
        QCOMPARE(f.take(), (QStringList{"status Downloading", "wallpaper tmp"}));
        QCOMPARE(f.state().mOriginalRecorded, -1);
        QVERIFY(tempBitmapExists());

        // UpdateBackground was never given: the preview changes, the wallpaper does not.
        f.control->ForceReload(QStringLiteral("http://127.0.0.1/c.gif"));
        f.take();
        f.reader().complete(QString(), testPicture());
        QCOMPARE(f.take(), QStringList{"status DownloadComplete"});
        QCOMPARE(f.element("Image1")->picture(), testPicture());
    }

    void flags_data() {
        QTest::addColumn<int>("updateBackground");
        QTest::addColumn<int>("cyclic");
        QTest::addColumn<QStringList>("onNavigate");
        QTest::addColumn<QStringList>("onComplete");

        const QString read = QStringLiteral("read http://127.0.0.1/a.jpg 512");
        const QStringList install{"wallpaper bmp", "status DownloadComplete"};
        const QStringList previewOnly{"status DownloadComplete"};
        QTest::newRow("true, not cycling")
            << -1 << 0 << QStringList{"status Downloading", "wallpaper tmp", read} << install;
        QTest::newRow("UpdateBackground 1 is not true")
            << 1 << 0 << QStringList{"status Downloading", "wallpaper tmp", read} << previewOnly;
        QTest::newRow("false") << 0 << 0 << QStringList{"status Downloading", "wallpaper tmp", read}
                               << previewOnly;
        QTest::newRow("cycling") << -1 << -1 << QStringList{"status Downloading", read} << install;
        QTest::newRow("Cyclic 1 counts as cycling")
            << -1 << 1 << QStringList{"status Downloading", read} << install;
    }
    void flags() {
        QFETCH(int, updateBackground);
        QFETCH(int, cyclic);
        QFETCH(QStringList, onNavigate);
        QFETCH(QStringList, onComplete);

        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5,
                               static_cast<int16_t>(updateBackground),
                               static_cast<int16_t>(cyclic));
        QCOMPARE(f.take(), onNavigate);
        f.reader().complete(QString(), testPicture());
        QCOMPARE(f.take(), onComplete);
        QCOMPARE(f.element("Image1")->picture(), testPicture());
        QCOMPARE(QFileInfo::exists(ControlFixture::native(kWallpaperBitmap)),
                 updateBackground == -1);
    }

    void emptyLocation() {
        f.control->NavigateNew(QString(), 5, -1, 0);
        QCOMPARE(f.take(), (QStringList{"status Downloading", "wallpaper tmp"}));
        QCOMPARE(f.state().mOriginalRecorded, -1);
        QVERIFY(tempBitmapExists());
        const QImage loading(ControlFixture::native(kTempBitmap), "BMP");
        QCOMPARE(loading.size(), QSize(511, 383));
    }

    void progress_data() {
        QTest::addColumn<QList<QPoint>>("notifications"); // x: received, y: expected
        QTest::addColumn<QList<int>>("events");
        QTest::addColumn<double>("percent");

        QTest::newRow("12.5 to the even 12") << QList<QPoint>{{1, 8}} << QList<int>{12} << 12.0;
        QTest::newRow("37.5 to the even 38") << QList<QPoint>{{3, 8}} << QList<int>{38} << 38.0;
        QTest::newRow("62.5 to the even 62") << QList<QPoint>{{5, 8}} << QList<int>{62} << 62.0;
        QTest::newRow("unknown size repeats the last value")
            << QList<QPoint>{{0, 0}, {3, 8}, {9, 0}} << QList<int>{0, 38, 38} << 38.0;
        QTest::newRow("not limited to 100")
            << QList<QPoint>{{300, 100}} << QList<int>{300} << 300.0;
        QTest::newRow("beyond the 16-bit range is clamped")
            << QList<QPoint>{{400000, 1}, {-400000, 1}} << QList<int>{32767, -32768} << -40000000.0;
    }
    void progress() {
        QFETCH(QList<QPoint>, notifications);
        QFETCH(QList<int>, events);
        QFETCH(double, percent);

        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, 0);
        f.take();
        QStringList expected;
        for (const QPoint& n : notifications)
            f.reader().progress(QString(), n.x(), n.y());
        for (int value : events)
            expected.append(QStringLiteral("progress %1").arg(value));
        QCOMPARE(f.take(), expected);
        QCOMPARE(f.state().mProgressPercent, percent);
        QCOMPARE(f.state().mBytes[0], notifications.last().y());
        QCOMPARE(f.state().mBytes[1], notifications.last().x());
    }

    void otherPropertyNamesIgnored() {
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, 0);
        f.take();
        f.reader().progress(QStringLiteral("Picture"), 4, 10);
        f.reader().complete(QStringLiteral("Picture"), testPicture());
        f.reader().fail(QStringLiteral("Picture"), QStringLiteral("gone"));
        QVERIFY(f.take().isEmpty());
        QCOMPARE(f.state().mProgressPercent, 0.0);
        QVERIFY(f.element("Image1")->picture().isNull());
    }

    // --- failures ---------------------------------------------------------------------------

    void loadingPictureCannotBeSaved() {
        const QString temp = ControlFixture::native(QStringLiteral("c:\\windows\\temp"));
        QVERIFY(QDir(temp).removeRecursively());
        // A file in the folder's place; the drive only recreates folders that are missing.
        QFile blocker(temp);
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();

        // The fetch stops silently, yet the first-fetch work counts as done.
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, 0);
        QCOMPARE(f.take(), QStringList{"cancel"});
        QCOMPARE(f.state().mOriginalRecorded, -1);

        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, 0);
        QCOMPARE(f.take(), (QStringList{"status Downloading", "wallpaper tmp",
                                        "read http://127.0.0.1/a.jpg 512"}));

        f.control->ForceReload(QStringLiteral("http://127.0.0.1/b.jpg"));
        QCOMPARE(f.take(), (QStringList{"status Downloading", "cancel"}));
    }

    void readCannotStart() {
        f.hub.failStartsWith = QStringLiteral("Protocol \"gopher\" is unknown");
        f.control->NavigateNew(QStringLiteral("gopher://127.0.0.1/a.jpg"), 5, -1, 0);
        QCOMPARE(f.take(), (QStringList{"status Downloading", "wallpaper tmp",
                                        "read gopher://127.0.0.1/a.jpg 512", "cancel"}));
        f.control->ForceReload(QStringLiteral("gopher://127.0.0.1/a.jpg"));
        QCOMPARE(f.take(), (QStringList{"status Downloading", "wallpaper tmp",
                                        "read gopher://127.0.0.1/a.jpg 16", "cancel"}));
    }

    // A failed download never leaves the loading picture on the desktop: the last picture shown
    // (the wallpaper bitmap) comes back, or the user's own wallpaper when there is none. In
    // cycling mode the loading picture was never put up, and nothing changes.
    void downloadFails_data() {
        QTest::addColumn<bool>("earlierPicture");
        QTest::addColumn<int>("cyclic");
        QTest::addColumn<QStringList>("expected");
        const QString error = QStringLiteral("error Host 127.0.0.1 refused the connection");
        QTest::newRow("no earlier picture") << false << 0 << QStringList{"wallpaper ", error};
        QTest::newRow("an earlier picture") << true << 0 << QStringList{"wallpaper bmp", error};
        QTest::newRow("cycling") << true << -1 << QStringList{error};
    }
    void downloadFails() {
        QFETCH(bool, earlierPicture);
        QFETCH(int, cyclic);
        QFETCH(QStringList, expected);
        if (earlierPicture)
            ControlFixture::writeFile(kWallpaperBitmap, "BM earlier");
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, int16_t(cyclic));
        f.take();
        f.reader().fail(QString(), QStringLiteral("Host 127.0.0.1 refused the connection"));
        QCOMPARE(f.take(), expected);
        QVERIFY(f.element("Image1")->picture().isNull());
        QCOMPARE(QFileInfo::exists(ControlFixture::native(kWallpaperBitmap)), earlierPicture);
    }

    void pictureCannotBeSaved() {
        QVERIFY(QDir().mkpath(ControlFixture::native(kWallpaperBitmap)));
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, 0);
        f.take();
        f.reader().complete(QString(), testPicture());
        const QStringList done = f.take();
        // The loading picture gives way to the user's own wallpaper, then the failure is told.
        QCOMPARE(done.size(), 2);
        QCOMPARE(done.first(), QStringLiteral("wallpaper "));
        QVERIFY2(done.last().startsWith(QLatin1String("error ")) &&
                     done.last().size() > QStringLiteral("error ").size(),
                 qPrintable(done.last()));
        // The preview was updated before the save failed.
        QCOMPARE(f.element("Image1")->picture(), testPicture());
    }

    // Memory running out while the picture is installed ends as the failure event; nothing
    // crosses into the event loop that delivered the completion.
    void failureThrownWhileApplyingIsReported() {
        struct ThrowingWallpaper : platform::WallpaperBackend {
            QString name() const override { return QStringLiteral("throwing"); }
            bool setWallpaper(const QString&, unsigned) override { throw std::bad_alloc(); }
        };
        platform::setWallpaperBackend(std::make_unique<ThrowingWallpaper>());
        f.control->NavigateNew(QStringLiteral("http://127.0.0.1/a.jpg"), 5, -1, -1);
        f.take();
        f.reader().complete(QString(), testPicture());
        QCOMPARE(f.take(), QStringList{"error Out of memory"});
    }
};

QTEST_MAIN(TestControlFetch)
#include "tst_control_fetch.moc"
