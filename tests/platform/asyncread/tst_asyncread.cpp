// The real asynchronous read against a real HTTP server on loopback: revalidation, progress, the
// failures a user meets, local files, and reads that are replaced or cancelled.

#include "platform/asyncread/AsyncRead.h"
#include "platform/asyncread/NetworkAsyncReader.h"
#include "platform/drive/Drive.h"
#include "platform/picture/Picture.h"
#include "tests/platform/picture/TestPictures.h"
#include "tests/support/http/HttpTestServer.h"

#include <ondrelle/BuildInfo.h>

#include <QDir>
#include <QFile>
#include <QImageReader>
#include <QLocale>
#include <QProcess>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest>

#include <sys/stat.h>

using namespace platform;
using ondrelle::testhttp::HttpRoute;
using ondrelle::testhttp::HttpTestServer;

namespace {

constexpr int kWaitMs = 20000;

// Every notification of a reader, in the order it arrived.
struct Event {
    bool complete = false;
    QString name;
    qint32 received = 0;
    qint32 expected = 0;
    AsyncReadResult result;
};

struct Capture {
    QList<Event> events;

    explicit Capture(AsyncReader* reader) {
        QObject::connect(reader, &AsyncReader::AsyncReadProgress, reader,
                         [this](const QString& name, qint32 received, qint32 expected) {
                             events.append({false, name, received, expected, {}});
                         });
        QObject::connect(reader, &AsyncReader::AsyncReadComplete, reader,
                         [this](const QString& name, const AsyncReadResult& result) {
                             events.append({true, name, 0, 0, result});
                         });
    }
    QList<Event> completions(const QString& name) const {
        QList<Event> found;
        for (const Event& e : events) {
            if (e.complete && e.name == name)
                found.append(e);
        }
        return found;
    }
    QList<Event> progress(const QString& name) const {
        QList<Event> found;
        for (const Event& e : events) {
            if (!e.complete && e.name == name)
                found.append(e);
        }
        return found;
    }
    bool waitForCompletions(const QString& name, int count = 1) const {
        return QTest::qWaitFor([&] { return completions(name).size() >= count; }, kWaitMs);
    }
};

// `data` as a gzip stream (RFC 1952): the deflate stream of qCompress between a gzip header and
// trailer.
QByteArray gzip(const QByteArray& data) {
    quint32 table[256];
    for (quint32 n = 0; n < 256; ++n) {
        quint32 c = n;
        for (int k = 0; k < 8; ++k)
            c = (c & 1) ? 0xEDB88320U ^ (c >> 1) : c >> 1;
        table[n] = c;
    }
    quint32 crc = 0xFFFFFFFFU;
    for (const char byte : data)
        crc = table[(crc ^ quint8(byte)) & 0xFF] ^ (crc >> 8);
    crc ^= 0xFFFFFFFFU;
    // qCompress: a 4-byte length, then a zlib stream (2-byte header, deflate, 4-byte Adler-32).
    const QByteArray zlib = qCompress(data, 9);
    QByteArray out("\x1F\x8B\x08\x00\x00\x00\x00\x00\x02\x03", 10);
    out += zlib.mid(6, zlib.size() - 6 - 4);
    const quint32 size = quint32(data.size());
    for (const quint32 word : {crc, size}) {
        for (int k = 0; k < 4; ++k)
            out += char((word >> (8 * k)) & 0xFF);
    }
    return out;
}

QByteArray jpeg(int width, int height) {
    return testpictures::encode(testpictures::quarters(width, height), "JPEG", 90);
}

} // namespace

class TestAsyncRead : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void init();
    void cleanup();

    void revalidationUsesCachedCopyOn304_data();
    void revalidationUsesCachedCopyOn304();
    void newestVersionSendsNoConditionalHeaders();
    void followsRedirect();
    void requestsSayWhoAsksAndWhatItTakes_data();
    void requestsSayWhoAsksAndWhatItTakes();
    void progressWithAndWithoutLength_data();
    void progressWithAndWithoutLength();
    void failuresCarryDescription_data();
    void failuresCarryDescription();
    void retryAfterOfABusyServer_data();
    void retryAfterOfABusyServer();
    void parsesRetryAfter_data();
    void parsesRetryAfter();
    void credentialsNeverInTheError_data();
    void credentialsNeverInTheError();
    void readsLocalFiles_data();
    void readsLocalFiles();
    void newReadOfSameNameAbandonsOld();
    void cancelStopsNotifications();
    void cancelFromInsideProgressHandler_data();
    void cancelFromInsideProgressHandler();
    void readsFromServerProgram();
    void readerDestroyedDuringDecode();
    void compressedBodies_data();
    void compressedBodies();

private:
    // Starts a slow read of `path` under `name` and waits for its first progress notification.
    void startSlowRead(Capture& capture, const QString& path, const QString& name);
    // Runs a second slow read, as long as the first, to completion: any late notification of an
    // abandoned read would have arrived by then.
    void outlastSlowRead(Capture& capture);

    std::unique_ptr<HttpTestServer> m_server;
    std::unique_ptr<AsyncReader> m_reader;
    QByteArray m_slowBody;
    QByteArray m_smallBody; // a 20 x 10 picture
};

void TestAsyncRead::init() {
    setAsyncReadLimits(AsyncReadLimits{});
    m_server = std::make_unique<HttpTestServer>();
    QVERIFY(m_server->listen());
    m_reader = createAsyncReader();
    m_slowBody = jpeg(640, 480);
    // About 16 steps of 30 ms: long enough to act in the middle, short enough to wait out.
    const HttpRoute slow =
        HttpRoute::bytes(m_slowBody, "image/jpeg").withSlowBody(int(m_slowBody.size() / 16), 30);
    m_server->setRoute(QStringLiteral("/slow.jpg"), slow);
    m_server->setRoute(QStringLiteral("/slow-too.jpg"), slow);
    m_smallBody = testpictures::encode(testpictures::quarters(20, 10), "PNG");
    m_server->setRoute(QStringLiteral("/small.png"), HttpRoute::bytes(m_smallBody, "image/png"));
}

void TestAsyncRead::cleanup() {
    m_reader.reset();
    m_server.reset();
    setAsyncReadLimits(AsyncReadLimits{});
}

void TestAsyncRead::revalidationUsesCachedCopyOn304_data() {
    QTest::addColumn<bool>("useEtag");
    QTest::addColumn<QByteArray>("conditionalHeader");
    QTest::newRow("etag") << true << QByteArray("if-none-match");
    QTest::newRow("last-modified") << false << QByteArray("if-modified-since");
}

void TestAsyncRead::revalidationUsesCachedCopyOn304() {
    QFETCH(bool, useEtag);
    QFETCH(QByteArray, conditionalHeader);
    const QString path = QStringLiteral("/picture.jpg");
    const QByteArray body = jpeg(96, 64);
    // A copy that the cache would take as fresh for an hour: revalidation must ask anyway.
    HttpRoute route = HttpRoute::bytes(body, "image/jpeg").withCacheControl("max-age=3600");
    route = useEtag ? route.withEtag("\"v1\"")
                    : route.withLastModified(QDateTime::currentDateTimeUtc().addDays(-2));
    m_server->setRoute(path, route);
    Capture capture(m_reader.get());
    const QString url = m_server->url(path).toString();

    QVERIFY(m_reader->AsyncRead(url, QString(), BINDF_RESYNCHRONIZE));
    QVERIFY(capture.waitForCompletions(QString()));
    const AsyncReadResult first = capture.completions(QString()).at(0).result;
    QVERIFY2(first.ok(), qPrintable(first.error));
    QCOMPARE(first.picture.size(), QSize(96, 64));
    QVERIFY(!m_server->requests(path).at(0).hasHeader(conditionalHeader));

    QVERIFY(m_reader->AsyncRead(url, QString(), BINDF_RESYNCHRONIZE));
    QVERIFY(capture.waitForCompletions(QString(), 2));
    const AsyncReadResult second = capture.completions(QString()).at(1).result;
    QVERIFY2(second.ok(), qPrintable(second.error));
    QCOMPARE(second.picture, first.picture);
    QCOMPARE(m_server->requests(path).size(), 2);
    const auto revalidation = m_server->requests(path).at(1);
    QVERIFY(revalidation.hasHeader(conditionalHeader));
    QCOMPARE(revalidation.status, 304);
    QCOMPARE(revalidation.bodyBytesSent, 0);

    // Once the source changes, revalidation brings the new picture.
    m_server->setRoute(path, HttpRoute::bytes(jpeg(48, 32), "image/jpeg")
                                 .withEtag("\"v2\"")
                                 .withLastModified(QDateTime::currentDateTimeUtc()));
    QVERIFY(m_reader->AsyncRead(url, QString(), BINDF_RESYNCHRONIZE));
    QVERIFY(capture.waitForCompletions(QString(), 3));
    const AsyncReadResult third = capture.completions(QString()).at(2).result;
    QVERIFY2(third.ok(), qPrintable(third.error));
    QCOMPARE(third.picture.size(), QSize(48, 32));
    QCOMPARE(m_server->requests(path).at(2).status, 200);
}

void TestAsyncRead::newestVersionSendsNoConditionalHeaders() {
    const QString path = QStringLiteral("/fresh.png");
    const QByteArray body = testpictures::encode(testpictures::quarters(), "PNG");
    m_server->setRoute(path, HttpRoute::bytes(body, "image/png")
                                 .withEtag("\"same\"")
                                 .withLastModified(QDateTime::currentDateTimeUtc().addDays(-1))
                                 .withCacheControl("max-age=3600"));
    Capture capture(m_reader.get());
    const QString url = m_server->url(path).toString();
    QVERIFY(m_reader->AsyncRead(url, QString(), BINDF_RESYNCHRONIZE));
    QVERIFY(capture.waitForCompletions(QString()));
    QVERIFY(m_reader->AsyncRead(url, QString(), BINDF_GETNEWESTVERSION));
    QVERIFY(capture.waitForCompletions(QString(), 2));

    const AsyncReadResult result = capture.completions(QString()).at(1).result;
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(m_server->requests(path).size(), 2);
    const auto request = m_server->requests(path).at(1);
    QVERIFY(!request.hasHeader("if-none-match"));
    QVERIFY(!request.hasHeader("if-modified-since"));
    QCOMPARE(request.status, 200);
    QCOMPARE(request.bodyBytesSent, body.size());
}

void TestAsyncRead::followsRedirect() {
    m_server->setRoute(QStringLiteral("/moved.png"), HttpRoute::redirect("/small.png", 301));
    Capture capture(m_reader.get());
    QVERIFY(m_reader->AsyncRead(m_server->url(QStringLiteral("/moved.png")).toString(), QString(),
                                BINDF_RESYNCHRONIZE));
    QVERIFY(capture.waitForCompletions(QString()));
    const AsyncReadResult result = capture.completions(QString()).at(0).result;
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.picture.size(), QSize(20, 10));
}

// Every request names the program and the picture types it shows, the ones that Qt makes on its
// own (a redirect's, a conditional refresh's) included.
void TestAsyncRead::requestsSayWhoAsksAndWhatItTakes_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<int>("reads");         // of `path`, each a refresh (BINDF_RESYNCHRONIZE)
    QTest::addColumn<QStringList>("asked"); // every path the server must have been asked for
    QTest::addColumn<bool>("notModified");  // the last request was answered 304
    const QString picture = QStringLiteral("/cached.png");
    const QString moved = QStringLiteral("/moved-cached.png");
    QTest::newRow("download") << picture << 1 << QStringList{picture} << false;
    QTest::newRow("redirect") << moved << 1 << QStringList{moved, picture} << false;
    QTest::newRow("conditional refresh") << picture << 2 << QStringList{picture} << true;
    QTest::newRow("conditional refresh through a redirect")
        << moved << 2 << QStringList{moved, picture} << true;
}

void TestAsyncRead::requestsSayWhoAsksAndWhatItTakes() {
    QFETCH(QString, path);
    QFETCH(int, reads);
    QFETCH(QStringList, asked);
    QFETCH(bool, notModified);
    m_server->setRoute(QStringLiteral("/cached.png"), HttpRoute::bytes(m_smallBody, "image/png")
                                                          .withEtag("\"v1\"")
                                                          .withCacheControl("max-age=3600"));
    m_server->setRoute(QStringLiteral("/moved-cached.png"), HttpRoute::redirect("/cached.png"));
    Capture capture(m_reader.get());
    for (int read = 1; read <= reads; ++read) {
        QVERIFY(
            m_reader->AsyncRead(m_server->url(path).toString(), QString(), BINDF_RESYNCHRONIZE));
        QVERIFY(capture.waitForCompletions(QString(), read));
        const AsyncReadResult result = capture.completions(QString()).at(read - 1).result;
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.picture.size(), QSize(20, 10));
    }

    const QByteArray agent = QByteArray("Ondrelle/") + ondrelle::build::Version + " (+" +
                             ondrelle::build::Homepage + ')';
    // What the installed image plug-ins and the picture service's own decoders decode, not a
    // list fixed when the program was built.
    const QByteArray accept = platform::PictureMimeTypes().join(',') + ",*/*;q=0.8";
    for (const QByteArray type :
         {"image/jpeg", "image/png", "image/gif", "image/bmp", "image/webp", "image/tiff",
          "image/svg+xml", "image/avif", "image/jxl", "image/heic", "image/heif"})
        QVERIFY2(accept.split(',').contains(type), type.constData());
    const QList<ondrelle::testhttp::RecordedRequest> requests = m_server->requests();
    QVERIFY(!requests.isEmpty());
    for (const auto& request : requests) {
        QCOMPARE(request.header("user-agent"), agent);
        QCOMPARE(request.header("accept"), accept);
    }
    for (const QString& one : asked)
        QCOMPARE(m_server->requests(one).size(), reads);
    const auto last = requests.last();
    QCOMPARE(last.path, QByteArray("/cached.png"));
    QCOMPARE(last.status, notModified ? 304 : 200);
    QCOMPARE(last.hasHeader("if-none-match"), notModified);
}

void TestAsyncRead::progressWithAndWithoutLength_data() {
    QTest::addColumn<int>("framing");
    QTest::addColumn<bool>("lengthKnown");
    QTest::newRow("content-length") << int(HttpRoute::Framing::ContentLength) << true;
    QTest::newRow("chunked") << int(HttpRoute::Framing::Chunked) << false;
    QTest::newRow("close-delimited") << int(HttpRoute::Framing::CloseDelimited) << false;
}

void TestAsyncRead::progressWithAndWithoutLength() {
    QFETCH(int, framing);
    QFETCH(bool, lengthKnown);
    const QString path = QStringLiteral("/progress.jpg");
    m_server->setRoute(path, HttpRoute::bytes(m_slowBody, "image/jpeg")
                                 .withFraming(HttpRoute::Framing(framing))
                                 .withSlowBody(int(m_slowBody.size() / 4), 150));
    Capture capture(m_reader.get());
    QVERIFY(m_reader->AsyncRead(m_server->url(path).toString(), QString(), BINDF_GETNEWESTVERSION));
    QVERIFY(capture.waitForCompletions(QString()));

    QVERIFY2(capture.events.last().complete, "the completion is the last notification");
    QVERIFY2(capture.events.last().result.ok(), qPrintable(capture.events.last().result.error));
    const QList<Event> progress = capture.progress(QString());
    QVERIFY(progress.size() >= 2);
    qint32 previous = 0;
    for (const Event& e : progress) {
        QVERIFY(e.received >= previous);
        previous = e.received;
        QCOMPARE(e.expected, lengthKnown ? qint32(m_slowBody.size()) : 0);
    }
    QCOMPARE(progress.last().received, qint32(m_slowBody.size()));
}

void TestAsyncRead::failuresCarryDescription_data() {
    QTest::addColumn<QString>("location"); // a path on the server, or a whole location
    QTest::addColumn<QString>("mentions");
    QTest::addColumn<int>("kind"); // what the program's status and log call it
    QTest::newRow("server error") << QStringLiteral("/error.jpg")
                                  << QStringLiteral("Internal Server Error")
                                  << int(ReadFailure::Refused);
    QTest::newRow("forbidden") << QStringLiteral("/forbidden.jpg")
                               << QStringLiteral("server replied") << int(ReadFailure::Refused);
    QTest::newRow("gone") << QStringLiteral("/gone.jpg") << QStringLiteral("server replied")
                          << int(ReadFailure::NotFound);
    QTest::newRow("no such host") << QStringLiteral("http://no-such-host.invalid/a.jpg")
                                  << QStringLiteral("not found") << int(ReadFailure::NotFound);
    QTest::newRow("404") << QStringLiteral("/missing.jpg") << QStringLiteral("Not Found")
                         << int(ReadFailure::NotFound);
    QTest::newRow("refused") << QStringLiteral("refused") << QStringLiteral("refused")
                             << int(ReadFailure::Refused);
    QTest::newRow("stalled body") << QStringLiteral("/stalled.jpg") << QStringLiteral("timed out")
                                  << int(ReadFailure::TimedOut);
    QTest::newRow("stalled before headers")
        << QStringLiteral("silent") << QStringLiteral("timed out") << int(ReadFailure::TimedOut);
    QTest::newRow("truncated") << QStringLiteral("/truncated.jpg") << QStringLiteral("ended early")
                               << int(ReadFailure::Other);
    QTest::newRow("html") << QStringLiteral("/page.jpg") << QStringLiteral("HTML")
                          << int(ReadFailure::NotAPicture);
    QTest::newRow("decompression bomb")
        << QStringLiteral("/bomb.png") << QStringLiteral("too large") << int(ReadFailure::TooLarge);
    QTest::newRow("oversized with length")
        << QStringLiteral("/big.jpg") << QStringLiteral("too large to download")
        << int(ReadFailure::TooLarge);
    QTest::newRow("oversized chunked")
        << QStringLiteral("/big-chunked.jpg") << QStringLiteral("too large to download")
        << int(ReadFailure::TooLarge);
    QTest::newRow("redirect loop")
        << QStringLiteral("/loop-a") << QStringLiteral("redirect") << int(ReadFailure::Other);
    QTest::newRow("missing file") << QStringLiteral("file:///nonexistent/ondrelle/none.jpg")
                                  << QStringLiteral("none.jpg") << int(ReadFailure::NotFound);
    QTest::newRow("named pipe") << QStringLiteral("fifo") << QStringLiteral("not a regular file")
                                << int(ReadFailure::NotAPicture);
    QTest::newRow("directory") << QStringLiteral("directory")
                               << QStringLiteral("not a regular file")
                               << int(ReadFailure::NotAPicture);
    QTest::newRow("body trickling in")
        << QStringLiteral("/trickle.jpg") << QStringLiteral("took longer")
        << int(ReadFailure::TimedOut);
    QTest::newRow("unsupported scheme") << QStringLiteral("ftp://127.0.0.1/a.jpg")
                                        << QStringLiteral("neither") << int(ReadFailure::Other);
    QTest::newRow("redirect to a local file")
        << QStringLiteral("/to-file.png") << QStringLiteral("protocol") << int(ReadFailure::Other);
}

void TestAsyncRead::failuresCarryDescription() {
    QFETCH(QString, location);
    QFETCH(QString, mentions);
    QFETCH(int, kind);
    AsyncReadLimits limits;
    limits.transferTimeoutMs = 700;
    limits.totalTimeoutMs = 1500;
    limits.maxBytes = 64 * 1024;
    setAsyncReadLimits(limits);

    const QByteArray picture = jpeg(320, 240);
    const QByteArray big(200 * 1024, 'x');
    m_server->setRoute(QStringLiteral("/stalled.jpg"), HttpRoute::stalled(5000));
    m_server->setRoute(QStringLiteral("/truncated.jpg"),
                       HttpRoute::truncated(picture.left(picture.size() / 2), picture.size()));
    m_server->setRoute(QStringLiteral("/page.jpg"), HttpRoute::html());
    HttpRoute error = HttpRoute::html();
    error.status = 500;
    m_server->setRoute(QStringLiteral("/error.jpg"), error);
    error.status = 403;
    m_server->setRoute(QStringLiteral("/forbidden.jpg"), error);
    error.status = 410;
    m_server->setRoute(QStringLiteral("/gone.jpg"), error);
    m_server->setRoute(QStringLiteral("/bomb.png"),
                       HttpRoute::bytes(testpictures::pngDeclaring(100000, 100000), "image/png"));
    m_server->setRoute(QStringLiteral("/big.jpg"), HttpRoute::bytes(big, "image/jpeg"));
    m_server->setRoute(QStringLiteral("/big-chunked.jpg"),
                       HttpRoute::bytes(big, "image/jpeg")
                           .withFraming(HttpRoute::Framing::Chunked)
                           .withSlowBody(16 * 1024, 5));
    // Never silent for as long as the transfer timeout, never done.
    m_server->setRoute(QStringLiteral("/trickle.jpg"),
                       HttpRoute::bytes(picture, "image/jpeg").withSlowBody(1, 100));
    m_server->setRoute(QStringLiteral("/loop-a"), HttpRoute::redirect("/loop-b"));
    m_server->setRoute(QStringLiteral("/loop-b"), HttpRoute::redirect("/loop-a"));
    // A real picture on this machine: only a redirect that is refused keeps it from loading.
    QTemporaryDir local;
    QVERIFY(local.isValid());
    QFile localPicture(local.filePath(QStringLiteral("local.png")));
    QVERIFY(localPicture.open(QIODevice::WriteOnly));
    localPicture.write(m_smallBody);
    localPicture.close();
    m_server->setRoute(
        QStringLiteral("/to-file.png"),
        HttpRoute::redirect(QUrl::fromLocalFile(localPicture.fileName()).toEncoded()));

    // A server that accepts the connection and never answers.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));

    QString url = location;
    if (location == QLatin1String("refused")) {
        HttpTestServer gone;
        QVERIFY(gone.listen());
        url = gone.url(QStringLiteral("/a.jpg")).toString();
        gone.close();
    } else if (location == QLatin1String("silent")) {
        url = QStringLiteral("http://127.0.0.1:%1/a.jpg").arg(silent.serverPort());
    } else if (location == QLatin1String("fifo")) {
        url = local.filePath(QStringLiteral("pipe.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(url).constData(), 0600), 0);
    } else if (location == QLatin1String("directory")) {
        url = local.path();
    } else if (location == QLatin1String("fifo")) {
        url = local.filePath(QStringLiteral("pipe.jpg"));
        QCOMPARE(::mkfifo(QFile::encodeName(url).constData(), 0600), 0);
    } else if (location == QLatin1String("directory")) {
        url = local.path();
    } else if (location.startsWith(QLatin1Char('/'))) {
        url = m_server->url(location).toString();
    }

    Capture capture(m_reader.get());
    QVERIFY(m_reader->AsyncRead(url, QString(), BINDF_RESYNCHRONIZE));
    QVERIFY(capture.events.isEmpty()); // never from inside the call
    QVERIFY(capture.waitForCompletions(QString()));
    const AsyncReadResult result = capture.completions(QString()).at(0).result;
    QVERIFY(!result.ok());
    QVERIFY(result.picture.isNull());
    QVERIFY2(result.error.contains(mentions, Qt::CaseInsensitive), qPrintable(result.error));
    QCOMPARE(int(result.failure), kind);
    QVERIFY(!result.retryAfter.isValid());
    QCOMPARE(capture.completions(QString()).size(), 1);
}

// A busy server's Retry-After, in seconds or as a date, comes with the failure of a 429 or 503
// answer; other answers' are not taken.
void TestAsyncRead::retryAfterOfABusyServer_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("retryAfter");
    QTest::addColumn<int>("expectedS"); // -1: none
    const QByteArray inTenMinutes = QLocale::c()
                                        .toString(QDateTime::currentDateTimeUtc().addSecs(600),
                                                  QStringLiteral("ddd, dd MMM yyyy HH:mm:ss 'GMT'"))
                                        .toLatin1();
    QTest::newRow("503, seconds") << 503 << QByteArray("120") << 120;
    QTest::newRow("429, a date") << 429 << inTenMinutes << 600;
    QTest::newRow("503 without it") << 503 << QByteArray() << -1;
    QTest::newRow("503, garbage") << 503 << QByteArray("soon") << -1;
    QTest::newRow("500 with it") << 500 << QByteArray("120") << -1;
}

void TestAsyncRead::retryAfterOfABusyServer() {
    QFETCH(int, status);
    QFETCH(QByteArray, retryAfter);
    QFETCH(int, expectedS);
    HttpRoute busy = HttpRoute::html();
    busy.status = status;
    if (!retryAfter.isEmpty())
        busy = busy.withHeader("Retry-After", retryAfter);
    m_server->setRoute(QStringLiteral("/busy.jpg"), busy);
    Capture capture(m_reader.get());
    const QDateTime asked = QDateTime::currentDateTimeUtc();
    QVERIFY(m_reader->AsyncRead(m_server->url(QStringLiteral("/busy.jpg")).toString(), QString(),
                                BINDF_RESYNCHRONIZE));
    QVERIFY(capture.waitForCompletions(QString()));
    const AsyncReadResult result = capture.completions(QString()).at(0).result;
    QCOMPARE(result.failure, ReadFailure::Refused);
    if (expectedS < 0) {
        QVERIFY(!result.retryAfter.isValid());
        return;
    }
    QVERIFY(result.retryAfter.isValid());
    QVERIFY2(qAbs(asked.secsTo(result.retryAfter) - expectedS) <= 2,
             qPrintable(result.retryAfter.toString(Qt::ISODate)));
}

// Retry-After in each form HTTP allows, and what is not one.
void TestAsyncRead::parsesRetryAfter_data() {
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<qint64>("expectedS"); // -1: invalid
    QTest::newRow("seconds") << QByteArray("120") << qint64(120);
    QTest::newRow("zero") << QByteArray("0") << qint64(0);
    QTest::newRow("spaces around") << QByteArray(" 30 ") << qint64(30);
    QTest::newRow("IMF date") << QByteArray("Sun, 01 Mar 2026 09:00:00 GMT") << qint64(3600);
    QTest::newRow("RFC 850 date") << QByteArray("Sunday, 01-Mar-26 08:30:00 GMT") << qint64(1800);
    QTest::newRow("asctime date") << QByteArray("Sun Mar  1 08:00:10 2026") << qint64(10);
    QTest::newRow("date in the past") << QByteArray("Sat, 28 Feb 2026 09:00:00 GMT") << qint64(0);
    QTest::newRow("huge") << QByteArray("99999999999999999999") << qint64(999999999);
    QTest::newRow("negative") << QByteArray("-5") << qint64(-1);
    QTest::newRow("fraction") << QByteArray("1.5") << qint64(-1);
    QTest::newRow("empty") << QByteArray() << qint64(-1);
    QTest::newRow("words") << QByteArray("later please") << qint64(-1);
}

void TestAsyncRead::parsesRetryAfter() {
    QFETCH(QByteArray, value);
    QFETCH(qint64, expectedS);
    const QDateTime now(QDate(2026, 3, 1), QTime(8, 0), Qt::UTC);
    const QDateTime when = parseRetryAfter(value, now);
    if (expectedS < 0) {
        QVERIFY2(!when.isValid(), qPrintable(when.toString(Qt::ISODate)));
        return;
    }
    QCOMPARE(now.secsTo(when), expectedS);
    QCOMPARE(when.timeSpec(), Qt::UTC);
}

// The failure text reaches the user: a password written into a location never shows in it.
void TestAsyncRead::credentialsNeverInTheError_data() {
    QTest::addColumn<QString>("location"); // a path on the server, or a whole location
    QTest::newRow("404") << QStringLiteral("/missing.jpg");
    QTest::newRow("not a picture") << QStringLiteral("/page.jpg");
    QTest::newRow("refused") << QStringLiteral("refused");
    QTest::newRow("invalid port") << QStringLiteral("http://u:s3cret@127.0.0.1:99999/a.jpg");
    QTest::newRow("unsupported scheme") << QStringLiteral("ftp://u:s3cret@127.0.0.1/a.jpg");
    // Characters that end the user information for a URL parser, typed into a password.
    QTest::newRow("slash in the password")
        << QStringLiteral("http://u:s3cret/x@127.0.0.1:99999/a.jpg");
    QTest::newRow("hash in the password") << QStringLiteral("http://u:s3cret#x@127.0.0.1/a.jpg");
    QTest::newRow("question mark in the password")
        << QStringLiteral("http://u:s3cret?x@127.0.0.1:99999/a.jpg");
    QTest::newRow("at sign in the password")
        << QStringLiteral("http://u:s3cret@x@127.0.0.1:99999/a.jpg");
}

void TestAsyncRead::credentialsNeverInTheError() {
    QFETCH(QString, location);
    QTest::failOnWarning(QRegularExpression(QStringLiteral("FullyDecoded")));
    m_server->setRoute(QStringLiteral("/page.jpg"), HttpRoute::html());
    QUrl url;
    if (location == QLatin1String("refused")) {
        HttpTestServer gone;
        QVERIFY(gone.listen());
        url = gone.url(QStringLiteral("/a.jpg"));
        gone.close();
    } else if (location.startsWith(QLatin1Char('/'))) {
        url = m_server->url(location);
    }
    if (url.isValid()) {
        url.setUserName(QStringLiteral("u"));
        url.setPassword(QStringLiteral("s3cret"));
        location = url.toString();
    }
    Capture capture(m_reader.get());
    QVERIFY(m_reader->AsyncRead(location, QString(), BINDF_GETNEWESTVERSION));
    QVERIFY(capture.waitForCompletions(QString()));
    const AsyncReadResult result = capture.completions(QString()).at(0).result;
    QVERIFY(!result.ok());
    QVERIFY2(!result.error.contains(QLatin1String("s3cret")), qPrintable(result.error));
}

void TestAsyncRead::readsLocalFiles_data() {
    QTest::addColumn<QString>("form");
    QTest::newRow("native path") << QStringLiteral("native");
    QTest::newRow("DOS path in drive C") << QStringLiteral("dos");
    QTest::newRow("file URL") << QStringLiteral("url");
}

void TestAsyncRead::readsLocalFiles() {
    QFETCH(QString, form);
    // A PNG under a JPEG's name: the content decides.
    const QByteArray png = testpictures::encode(testpictures::quarters(40, 30), "PNG");
    QTemporaryDir dir;
    QString location;
    QString file;
    if (form == QLatin1String("dos")) {
        QDir().mkpath(nativePath(QStringLiteral("c:\\windows\\Pics")));
        file = nativePath(QStringLiteral("c:\\windows\\Pics\\Wall.JPG"));
        location = QStringLiteral("C:\\WINDOWS\\pics\\wall.jpg");
    } else {
        file = dir.filePath(QStringLiteral("holiday photo.jpg"));
        location = form == QLatin1String("url") ? QUrl::fromLocalFile(file).toString() : file;
    }
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(png);
    out.close();

    Capture capture(m_reader.get());
    QVERIFY(m_reader->AsyncRead(location, QString(), BINDF_RESYNCHRONIZE));
    QVERIFY(capture.events.isEmpty()); // never from inside the call
    QVERIFY(capture.waitForCompletions(QString()));
    QVERIFY(capture.events.size() >= 2);
    QVERIFY(!capture.events.first().complete); // progress first...
    QCOMPARE(capture.progress(QString()).last().received, qint32(png.size()));
    const AsyncReadResult result = capture.events.last().result; // ...completion last
    QVERIFY2(result.ok(), qPrintable(result.error));
    QCOMPARE(result.picture.size(), QSize(40, 30));
}

void TestAsyncRead::startSlowRead(Capture& capture, const QString& path, const QString& name) {
    QVERIFY(m_reader->AsyncRead(m_server->url(path).toString(), name, BINDF_GETNEWESTVERSION));
    QVERIFY(QTest::qWaitFor([&] { return !capture.progress(name).isEmpty(); }, kWaitMs));
}

void TestAsyncRead::outlastSlowRead(Capture& capture) {
    const QString other = QStringLiteral("other");
    QVERIFY(m_reader->AsyncRead(m_server->url(QStringLiteral("/slow-too.jpg")).toString(), other,
                                BINDF_GETNEWESTVERSION));
    QVERIFY(capture.waitForCompletions(other));
    QVERIFY(capture.completions(other).at(0).result.ok());
}

void TestAsyncRead::newReadOfSameNameAbandonsOld() {
    Capture capture(m_reader.get());
    const QString name = QStringLiteral("Picture");
    startSlowRead(capture, QStringLiteral("/slow.jpg"), name);

    const qsizetype before = capture.events.size();
    QVERIFY(m_reader->AsyncRead(m_server->url(QStringLiteral("/small.png")).toString(), name,
                                BINDF_GETNEWESTVERSION));
    outlastSlowRead(capture);

    // After the second call only the new read speaks for the name.
    const QList<Event> after = capture.events.mid(before);
    int completions = 0;
    for (const Event& e : after) {
        if (e.name != name)
            continue;
        if (e.complete) {
            ++completions;
            QVERIFY2(e.result.ok(), qPrintable(e.result.error));
            QCOMPARE(e.result.picture.size(), QSize(20, 10));
        } else {
            QCOMPARE(e.expected, qint32(m_smallBody.size()));
        }
    }
    QCOMPARE(completions, 1);
    // The old transfer stopped instead of running on unseen.
    QVERIFY(m_server->bodyBytesServed(QStringLiteral("/slow.jpg")) < m_slowBody.size());
}

void TestAsyncRead::cancelStopsNotifications() {
    Capture capture(m_reader.get());
    const QString name = QStringLiteral("Picture");
    startSlowRead(capture, QStringLiteral("/slow.jpg"), name);
    const qsizetype before = capture.events.size();
    m_reader->CancelAsyncRead(name);
    m_reader->CancelAsyncRead(QStringLiteral("never started")); // harmless
    outlastSlowRead(capture);

    for (const Event& e : capture.events.mid(before))
        QVERIFY2(e.name != name, "a cancelled read still notified");
    QVERIFY(m_server->bodyBytesServed(QStringLiteral("/slow.jpg")) < m_slowBody.size());

    // A read cancelled before any data leaves nothing either, and the name is usable again.
    QVERIFY(m_reader->AsyncRead(m_server->url(QStringLiteral("/slow.jpg")).toString(), name,
                                BINDF_GETNEWESTVERSION));
    m_reader->CancelAsyncRead(name);
    QVERIFY(m_reader->AsyncRead(m_server->url(QStringLiteral("/small.png")).toString(), name,
                                BINDF_GETNEWESTVERSION));
    QVERIFY(capture.waitForCompletions(name));
    outlastSlowRead(capture);
    QCOMPARE(capture.completions(name).size(), 1);
    QCOMPARE(capture.completions(name).at(0).result.picture.size(), QSize(20, 10));
}

void TestAsyncRead::cancelFromInsideProgressHandler_data() {
    QTest::addColumn<bool>("localFile");
    QTest::newRow("local file") << true;
    QTest::newRow("slow download") << false;
}

void TestAsyncRead::cancelFromInsideProgressHandler() {
    QFETCH(bool, localFile);
    QTemporaryDir dir;
    QString location = m_server->url(QStringLiteral("/slow.jpg")).toString();
    if (localFile) {
        location = dir.filePath(QStringLiteral("a.png"));
        QFile out(location);
        QVERIFY(out.open(QIODevice::WriteOnly));
        out.write(m_smallBody);
    }
    const QString name = QStringLiteral("Picture");
    Capture capture(m_reader.get());
    connect(m_reader.get(), &AsyncReader::AsyncReadProgress, this,
            [this, name](const QString& which) {
                if (which == name)
                    m_reader->CancelAsyncRead(name);
            });
    QVERIFY(m_reader->AsyncRead(location, name, BINDF_GETNEWESTVERSION));
    QVERIFY(QTest::qWaitFor([&] { return !capture.progress(name).isEmpty(); }, kWaitMs));
    outlastSlowRead(capture);
    QCOMPARE(capture.progress(name).size(), 1);
    QVERIFY(capture.completions(name).isEmpty());
}

// The same server as a program, as tests and benchmarks in other processes use it.
void TestAsyncRead::readsFromServerProgram() {
    QTemporaryDir root;
    const QByteArray png = testpictures::encode(testpictures::quarters(30, 20), "PNG");
    QFile file(root.filePath(QStringLiteral("wall.png")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(png);
    file.close();

    QProcess server;
    server.start(QStringLiteral(ONDRELLE_TEST_HTTPD), {QStringLiteral("--root"), root.path()});
    QVERIFY(server.waitForStarted());
    QVERIFY(QTest::qWaitFor([&] { return server.canReadLine(); }, kWaitMs));
    const QByteArray line = server.readLine().trimmed();
    QVERIFY2(line.startsWith("PORT "), line.constData());
    const QString base = QStringLiteral("http://127.0.0.1:%1").arg(line.mid(5).toInt());

    Capture capture(m_reader.get());
    QVERIFY(
        m_reader->AsyncRead(base + QStringLiteral("/wall.png"), QString(), BINDF_RESYNCHRONIZE));
    QVERIFY(m_reader->AsyncRead(base + QStringLiteral("/wall.png"), QStringLiteral("again"),
                                BINDF_RESYNCHRONIZE));
    QVERIFY(m_reader->AsyncRead(base + QStringLiteral("/.hidden"), QStringLiteral("hidden"), 0));
    QVERIFY(capture.waitForCompletions(QString()));
    QVERIFY(capture.waitForCompletions(QStringLiteral("again")));
    QVERIFY(capture.waitForCompletions(QStringLiteral("hidden")));
    QCOMPARE(capture.completions(QString()).at(0).result.picture.size(), QSize(30, 20));
    QCOMPARE(capture.completions(QStringLiteral("again")).at(0).result.picture.size(),
             QSize(30, 20));
    QVERIFY(capture.completions(QStringLiteral("hidden"))
                .at(0)
                .result.error.contains(QStringLiteral("Not Found")));

    server.terminate();
    QVERIFY(server.waitForFinished(kWaitMs));
}

// A reader destroyed while its picture is being decoded on a pool thread: the decode's end must
// not reach the destroyed reader (the address sanitizer build sees it if it does).
void TestAsyncRead::readerDestroyedDuringDecode() {
    QTest::failOnWarning(QRegularExpression(QStringLiteral(".*")));
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("4k.jpg"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(jpeg(3840, 2160));
    out.close();
    for (int round = 0; round < 8; ++round) {
        std::unique_ptr<AsyncReader> reader = createAsyncReader();
        bool decoding = false;
        // The last progress of a read comes just before its decode starts.
        connect(reader.get(), &AsyncReader::AsyncReadProgress, this,
                [&decoding] { decoding = true; });
        QVERIFY(reader->AsyncRead(file, QString(), BINDF_RESYNCHRONIZE));
        QVERIFY(QTest::qWaitFor([&] { return decoding; }, kWaitMs));
        QCoreApplication::processEvents(); // lets the decode start
        reader.reset();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::processEvents();
    }
}

// A body the server compressed is unpacked on the way; one that unpacks to far more than it
// holds is refused, and the failure says so.
void TestAsyncRead::compressedBodies_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("mentions"); // empty: the picture arrives
    QTest::newRow("a picture") << gzip(testpictures::encode(testpictures::quarters(20, 10), "PNG"))
                               << QString();
    QTest::newRow("a bomb of 64 MiB of zeros") << gzip(QByteArray(64 * 1024 * 1024, '\0'))
                                               << QStringLiteral("unpacks to more than 10 MiB");
}

void TestAsyncRead::compressedBodies() {
    QFETCH(QByteArray, body);
    QFETCH(QString, mentions);
    m_server->setRoute(QStringLiteral("/packed.png"),
                       HttpRoute::bytes(body, "image/png").withHeader("Content-Encoding", "gzip"));
    Capture capture(m_reader.get());
    QVERIFY(m_reader->AsyncRead(m_server->url(QStringLiteral("/packed.png")).toString(), QString(),
                                BINDF_RESYNCHRONIZE));
    QVERIFY(capture.waitForCompletions(QString()));
    const AsyncReadResult result = capture.completions(QString()).at(0).result;
    if (mentions.isEmpty()) {
        QVERIFY2(result.ok(), qPrintable(result.error));
        QCOMPARE(result.picture.size(), QSize(20, 10));
    } else {
        QVERIFY(!result.ok());
        QVERIFY2(result.error.contains(mentions), qPrintable(result.error));
    }
}

QTEST_GUILESS_MAIN(TestAsyncRead)
#include "tst_asyncread.moc"
