// Memory of a download whose body has no length and runs past the size limit: the body is served
// close-delimited (no Content-Length, no chunks) by a server in a process of its own, and the
// reader's peak resident growth is set against the limit. The reader may hold about the limit
// and no more; "BENCH asyncread_nolength_memory ratio=<growth / limit> target=1.25".
//
//   bench_asyncread_nolength HTTPD [LIMIT_MIB]   (the default limit is the product's, 256 MiB)

#include "platform/asyncread/AsyncRead.h"
#include "platform/asyncread/NetworkAsyncReader.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QGuiApplication>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <optional>

using namespace platform;

namespace {

// A field of /proc/self/status in bytes (VmRSS: now, VmHWM: the peak since the last reset).
qint64 statusBytes(const char* field) {
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith(field))
            return line.mid(qsizetype(qstrlen(field))).trimmed().split(' ').first().toLongLong() *
                   1024;
    }
    return -1;
}

// Starts the peak over again from the resident size of now.
bool resetPeak() {
    QFile clear(QStringLiteral("/proc/self/clear_refs"));
    return clear.open(QIODevice::WriteOnly) && clear.write("5") == 1;
}

// Writes `size` bytes that look like the start of a JPEG and then nothing in particular.
bool writeBody(const QString& path, qint64 size) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return false;
    QByteArray block(4 * 1024 * 1024, '\x5a');
    block.replace(0, 4, "\xff\xd8\xff\xe0");
    for (qint64 left = size; left > 0; left -= block.size()) {
        const QByteArray piece = block.left(qsizetype(std::min<qint64>(left, block.size())));
        if (file.write(piece) != piece.size())
            return false;
        block[0] = '\x5a';
    }
    return file.flush();
}

// Reads `url` and waits for its completion; the error text, or nothing when it never came.
std::optional<QString> readOnce(AsyncReader& reader, const QString& url, int timeoutMs) {
    std::optional<QString> outcome;
    const auto connection = QObject::connect(
        &reader, &AsyncReader::AsyncReadComplete,
        [&](const QString&, const AsyncReadResult& result) { outcome = result.error; });
    QString error;
    if (!reader.AsyncRead(url, QStringLiteral("bench"), BINDF_GETNEWESTVERSION, &error)) {
        QObject::disconnect(connection);
        return error;
    }
    QElapsedTimer clock;
    clock.start();
    while (!outcome && clock.elapsed() < timeoutMs)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 50);
    QObject::disconnect(connection);
    return outcome;
}

} // namespace

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    if (argc < 2) {
        std::printf("usage: bench_asyncread_nolength HTTPD [LIMIT_MIB]\n");
        return 2;
    }
    AsyncReadLimits limits;
    if (argc > 2)
        limits.maxBytes = qint64(std::max(1, std::atoi(argv[2]))) * 1024 * 1024;
    setAsyncReadLimits(limits);
    const qint64 cap = limits.maxBytes;

    QTemporaryDir root;
    if (!root.isValid() ||
        !writeBody(root.filePath(QStringLiteral("past-the-limit.jpg")), cap + cap / 16) ||
        !writeBody(root.filePath(QStringLiteral("warm-up.jpg")), 64 * 1024)) {
        std::printf("cannot write the bodies to serve\n");
        return 1;
    }
    QProcess server;
    server.start(QString::fromLocal8Bit(argv[1]),
                 {QStringLiteral("--root"), root.path(), QStringLiteral("--close-delimited")});
    if (!server.waitForStarted() || !server.waitForReadyRead(30000)) {
        std::printf("the HTTP server did not start\n");
        return 1;
    }
    const QByteArray line = server.readLine().trimmed();
    if (!line.startsWith("PORT ")) {
        std::printf("the HTTP server said: %s\n", line.constData());
        return 1;
    }
    const QString base = QStringLiteral("http://127.0.0.1:%1/").arg(line.mid(5).toInt());

    const std::unique_ptr<AsyncReader> reader = createAsyncReader();
    // A first small read sets up the network stack, its threads and the cache, which are not the
    // body's memory.
    readOnce(*reader, base + QStringLiteral("warm-up.jpg"), 30000);
    const qint64 before = statusBytes("VmRSS:");
    if (before < 0 || !resetPeak()) {
        std::printf("cannot read this process's resident size from /proc\n");
        return 1;
    }
    // Sampled as well, in case the peak cannot be reset on this kernel.
    qint64 sampledPeak = before;
    QTimer sampler;
    QObject::connect(&sampler, &QTimer::timeout,
                     [&] { sampledPeak = std::max(sampledPeak, statusBytes("VmRSS:")); });
    sampler.start(5);
    const std::optional<QString> error =
        readOnce(*reader, base + QStringLiteral("past-the-limit.jpg"), 10 * 60 * 1000);
    sampler.stop();
    const qint64 peak = std::max(sampledPeak, statusBytes("VmHWM:"));
    server.terminate();
    server.waitForFinished(10000);

    if (!error) {
        std::printf("the read did not finish\n");
        return 1;
    }
    if (error->isEmpty()) {
        std::printf("a body past the limit was accepted\n");
        return 1;
    }
    const double growth = double(peak - before);
    std::printf("limit %.0f MiB, served %.0f MiB without a length; failed with \"%s\"\n",
                double(cap) / 1048576.0, double(cap + cap / 16) / 1048576.0, qPrintable(*error));
    std::printf("resident before %.1f MiB, peak growth %.1f MiB\n", double(before) / 1048576.0,
                growth / 1048576.0);
    std::printf("BENCH asyncread_nolength_memory ratio=%.3f target=1.25\n", growth / double(cap));
    return 0;
}
