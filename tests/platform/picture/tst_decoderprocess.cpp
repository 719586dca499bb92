// AVIF and HEIF decoded in a process of their own: a stop kills the process and reaps it before
// the decode returns, however far into its frame the decoder is; a decoder that crashes, hangs,
// answers nonsense or is missing gives one clear failure and leaves no process behind.

#include "bench/e2e/PhotoLike.h"
#include "platform/picture/DecoderProcess.h"
#include "platform/picture/Picture.h"
#include "tests/platform/picture/DecoderChildren.h"
#include "tests/platform/picture/LargePictures.h"
#include "tests/platform/picture/TestPictures.h"

#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>

using namespace platform;
using testpictures::unreapedChildren;

class TestDecoderProcess : public QObject {
    Q_OBJECT

    QTemporaryDir m_dir;
    QByteArray m_avif;
    QByteArray m_heic;

private slots:
    void initTestCase() {
        QVERIFY(m_dir.isValid());
        // Large enough that the decoder spends well over a tenth of a second in its frame.
        const QImage photo = e2ebench::photoLikePicture(QSize(3840, 2160));
        m_avif = testpictures::encodeAvif(photo);
        m_heic = testpictures::encodeHeic(photo);
        QVERIFY(!m_avif.isEmpty());
        QVERIFY(!m_heic.isEmpty());
    }

    void cleanup() { SetDecoderProgram({}); }

    void killsTheDecoderAtAStop_data() {
        QTest::addColumn<QString>("format");
        QTest::newRow("avif, 3840 x 2160") << QStringLiteral("avif");
        QTest::newRow("heic, 3840 x 2160") << QStringLiteral("heic");
    }

    void killsTheDecoderAtAStop() {
        QFETCH(QString, format);
        const QByteArray& bytes = format == QLatin1String("avif") ? m_avif : m_heic;
        // Stopped once the decoder has worked for a while: inside its library's frame decode.
        std::atomic<bool> sawItWork{false};
        const PictureResult stopped = LoadPicture(bytes, [&] {
            for (const testpictures::Child& child : unreapedChildren()) {
                if (child.cpuTicks >= 5)
                    sawItWork = true;
            }
            return sawItWork.load();
        });
        QVERIFY(sawItWork);
        QVERIFY(!stopped.ok() && stopped.picture.isNull());
        QVERIFY2(stopped.error.contains(QStringLiteral("stopped")), qPrintable(stopped.error));
        // Gone, and reaped, by the time the stop returned.
        QVERIFY(unreapedChildren().isEmpty());

        // Without a stop the same file decodes, and its decoder is gone as well.
        const PictureResult decoded = LoadPicture(bytes);
        QVERIFY2(decoded.ok(), qPrintable(decoded.error));
        QCOMPARE(decoded.picture.size(), QSize(3840, 2160));
        QVERIFY(unreapedChildren().isEmpty());
    }

    // Stand-ins for the decoder program, in a folder whose name has spaces and accents.
    void failsClearlyWhenTheDecoderFails_data() {
        QTest::addColumn<QByteArray>("script"); // empty: there is no program
        QTest::addColumn<QString>("says");
        QTest::newRow("crashes") << QByteArray("kill -SEGV $$")
                                 << QStringLiteral("crashed (signal 11");
        QTest::newRow("ends without an answer")
            << QByteArray("exit 0") << QStringLiteral("ended without an answer");
        QTest::newRow("answers nonsense")
            << QByteArray("head -c 100000 /dev/zero") << QStringLiteral("something else");
        // A header that announces a 64 x 48 picture, and no pixels.
        QTest::newRow("claims a picture it did not give")
            << QByteArray("printf '\\103\\120\\104\\117\\100\\000\\000\\000\\060\\000\\000\\000"
                          "\\000\\001\\000\\000\\000\\000\\000\\000\\000\\000\\000\\000'")
            << QStringLiteral("did not give");
        QTest::newRow("hangs") << QByteArray("exec sleep 600")
                               << QStringLiteral("did not finish within 0.3 seconds");
        QTest::newRow("missing") << QByteArray() << QStringLiteral("could not be started");
    }

    void failsClearlyWhenTheDecoderFails() {
        QFETCH(QByteArray, script);
        QFETCH(QString, says);
        const QString folder = m_dir.filePath(QStringLiteral("décodeur à l'essai"));
        QVERIFY(QDir().mkpath(folder));
        const QString program = folder + QStringLiteral("/") + QTest::currentDataTag();
        if (!script.isEmpty()) {
            QFile file(program);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write("#!/bin/sh\n" + script + '\n');
            file.close();
            QVERIFY(file.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
        }
        SetDecoderProgram(program, 300);
        for (const char* name : {"quarters-8bit.avif", "quarters.heic"}) {
            const PictureResult result = LoadPicture(testpictures::fixture(name));
            QVERIFY(!result.ok() && result.picture.isNull());
            QVERIFY2(result.error.startsWith(QStringLiteral("The picture could not be decoded")),
                     qPrintable(result.error));
            QVERIFY2(result.error.contains(says), qPrintable(result.error));
            QVERIFY(unreapedChildren().isEmpty());
        }
    }
};

QTEST_MAIN(TestDecoderProcess)
#include "tst_decoderprocess.moc"
