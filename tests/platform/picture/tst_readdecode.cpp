// The decode of a picture that was read: it ends as soon as nobody waits for it (when its read is
// cancelled, when a new read of the same name starts, and when its reader goes, as at the
// program's exit), so that neither the next picture nor the exit waits behind it; and a drawing
// is drawn at the size of the largest screen.

#include "bench/e2e/PhotoLike.h"
#include "platform/asyncread/AsyncRead.h"
#include "platform/asyncread/NetworkAsyncReader.h"
#include "tests/platform/picture/DecoderChildren.h"
#include "tests/platform/picture/LargePictures.h"
#include "tests/platform/picture/TestPictures.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QThreadPool>
#include <QtTest>

#include <atomic>

using namespace platform;

class TestReadDecode : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QString m_path;
    QString m_avifPath; // 3840 x 2160: its decoder works for a good while
    std::atomic<int> m_started{0};
    std::atomic<int> m_stopped{0};

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        qputenv("XDG_CACHE_HOME", QFile::encodeName(m_dir.filePath(QStringLiteral("cache"))));
        m_path = m_dir.filePath(QStringLiteral("fond d'écran.png"));
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(testpictures::encode(testpictures::quarters(), "PNG"));
        m_avifPath = m_dir.filePath(QStringLiteral("fond d'écran 4K.avif"));
        QFile avif(m_avifPath);
        QVERIFY(avif.open(QIODevice::WriteOnly));
        avif.write(testpictures::encodeAvif(e2ebench::photoLikePicture(QSize(3840, 2160))));
        avif.close();
        // One thread for decodes, as on a single core: a decode that did not end would hold
        // every later one back.
        QThreadPool::globalInstance()->setMaxThreadCount(1);
    }

    void init() {
        m_started = 0;
        m_stopped = 0;
        // A decode that runs until it is asked to stop (or, should nobody ever ask, for a while).
        setAsyncReadDecoder([this](const QByteArray&, const std::function<bool()>& stopRequested) {
            ++m_started;
            const QDeadlineTimer patience(20000);
            while (!stopRequested() && !patience.hasExpired())
                QThread::msleep(1);
            if (stopRequested())
                ++m_stopped;
            return AsyncReadResult{QImage(), QStringLiteral("not decoded")};
        });
    }

    void cleanup() {
        setAsyncReadDecoder({});
        QThreadPool::globalInstance()->waitForDone();
    }

    void endsTheDecodeOfAnAbandonedRead_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("read cancelled") << QStringLiteral("cancel");
        QTest::newRow("new read of the same name") << QStringLiteral("again");
        QTest::newRow("reader destroyed") << QStringLiteral("destroy");
    }

    void endsTheDecodeOfAnAbandonedRead() {
        QFETCH(QString, how);
        std::unique_ptr<AsyncReader> reader = createAsyncReader();
        int completed = 0;
        connect(reader.get(), &AsyncReader::AsyncReadComplete, this, [&] { ++completed; });
        QVERIFY(reader->AsyncRead(m_path, QStringLiteral("Picture"), 0));
        QTRY_COMPARE(m_started.load(), 1);
        if (how == QLatin1String("cancel")) {
            reader->CancelAsyncRead(QStringLiteral("Picture"));
        } else if (how == QLatin1String("again")) {
            QVERIFY(reader->AsyncRead(m_path, QStringLiteral("Picture"), 0));
            // The new read's decode is not queued behind the old one.
            QTRY_COMPARE(m_started.load(), 2);
            QCOMPARE(m_stopped.load(), 1);
            reader->CancelAsyncRead(QStringLiteral("Picture"));
            QTRY_COMPARE(m_stopped.load(), 2);
        } else {
            reader.reset();
        }
        QTRY_VERIFY(m_stopped.load() == m_started.load());
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QCOMPARE(completed, 0);
    }

    // The same with the real decoder of a large AVIF, which runs in a process of its own: the
    // process is killed and reaped, and the next read of the name is decoded in a process of its
    // own.
    void endsTheDecoderProcessOfAnAbandonedRead_data() { endsTheDecodeOfAnAbandonedRead_data(); }

    void endsTheDecoderProcessOfAnAbandonedRead() {
        QFETCH(QString, how);
        setAsyncReadDecoder({});
        std::unique_ptr<AsyncReader> reader = createAsyncReader();
        int completed = 0;
        connect(reader.get(), &AsyncReader::AsyncReadComplete, this, [&] { ++completed; });
        QVERIFY(reader->AsyncRead(m_avifPath, QStringLiteral("Picture"), 0));
        // The one decoder process, looked at once (it may end between two looks); 0 when there
        // is none, or more than one.
        auto decoder = [] {
            const QList<testpictures::Child> children = testpictures::unreapedChildren();
            return children.size() == 1 ? children.at(0).pid : 0;
        };
        qint64 first = 0;
        QTRY_VERIFY((first = decoder()) != 0);
        if (how == QLatin1String("cancel")) {
            reader->CancelAsyncRead(QStringLiteral("Picture"));
        } else if (how == QLatin1String("again")) {
            QVERIFY(reader->AsyncRead(m_avifPath, QStringLiteral("Picture"), 0));
            // On the one decoding thread: the first process ended, so the second could start.
            qint64 second = 0;
            QTRY_VERIFY((second = decoder()) != 0 && second != first);
            reader->CancelAsyncRead(QStringLiteral("Picture"));
        } else {
            reader.reset();
        }
        QTRY_COMPARE(QThreadPool::globalInstance()->activeThreadCount(), 0);
        QVERIFY(testpictures::unreapedChildren().isEmpty());
        QCOMPARE(completed, 0);
    }

    // The decode of another name goes on, and completes.
    void leavesOtherReadsAlone() {
        std::unique_ptr<AsyncReader> reader = createAsyncReader();
        QList<QPair<QString, AsyncReadResult>> completed;
        connect(reader.get(), &AsyncReader::AsyncReadComplete, this,
                [&](const QString& name, const AsyncReadResult& result) {
                    completed.append({name, result});
                });
        QVERIFY(reader->AsyncRead(m_path, QStringLiteral("Picture"), 0));
        QTRY_COMPARE(m_started.load(), 1);
        setAsyncReadDecoder({});
        QVERIFY(reader->AsyncRead(m_path, QStringLiteral("Other"), 0));
        reader->CancelAsyncRead(QStringLiteral("Picture"));
        QTRY_COMPARE(completed.count(), 1);
        QCOMPARE(completed.at(0).first, QStringLiteral("Other"));
        const AsyncReadResult result = completed.at(0).second;
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.picture.size(), testpictures::quarters().size());
        QCOMPARE(m_stopped.load(), 1);
    }

    void drawsADrawingToCoverTheLargestScreen() {
        setAsyncReadDecoder({});
        QSize largest;
        for (const QScreen* screen : QGuiApplication::screens()) {
            const QSize pixels = screen->size() * screen->devicePixelRatio();
            if (pixels.width() * pixels.height() > largest.width() * largest.height())
                largest = pixels;
        }
        QVERIFY(!largest.isEmpty());
        const QString path = m_dir.filePath(QStringLiteral("dessin é.svg"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(testpictures::quartersSvg(64, 48));
        file.close();
        std::unique_ptr<AsyncReader> reader = createAsyncReader();
        QList<AsyncReadResult> completed;
        connect(reader.get(), &AsyncReader::AsyncReadComplete, this,
                [&](const QString&, const AsyncReadResult& result) { completed.append(result); });
        QVERIFY(reader->AsyncRead(path, QStringLiteral("Picture"), 0));
        QTRY_COMPARE(completed.size(), 1);
        QVERIFY2(completed.at(0).ok(), qPrintable(completed.at(0).error));
        QCOMPARE(completed.at(0).picture.size(),
                 QSize(64, 48).scaled(largest, Qt::KeepAspectRatioByExpanding));
    }
};

QTEST_MAIN(TestReadDecode)
#include "tst_readdecode.moc"
