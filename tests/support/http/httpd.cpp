// ondrelle-test-httpd: serves a directory on 127.0.0.1 for tests and benchmarks that run in other
// processes. Prints "PORT <n>" on its first line of output once it listens, then serves until it
// is terminated.
//
//   ondrelle-test-httpd --root DIR [--port N] [--no-etag] [--no-last-modified]
//                       [--cache-control VALUE] [--chunked | --close-delimited]
//                       [--slow BYTES:MS]

#include "tests/support/http/HttpTestServer.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Serves a directory over HTTP on 127.0.0.1 for tests."));
    parser.addHelpOption();
    const QCommandLineOption root(QStringLiteral("root"), QStringLiteral("Directory to serve."),
                                  QStringLiteral("dir"));
    const QCommandLineOption port(QStringLiteral("port"),
                                  QStringLiteral("Port to listen on (0: any free one)."),
                                  QStringLiteral("n"), QStringLiteral("0"));
    const QCommandLineOption noEtag(QStringLiteral("no-etag"), QStringLiteral("Send no ETag."));
    const QCommandLineOption noLastModified(QStringLiteral("no-last-modified"),
                                            QStringLiteral("Send no Last-Modified."));
    const QCommandLineOption cacheControl(QStringLiteral("cache-control"),
                                          QStringLiteral("Cache-Control header to send."),
                                          QStringLiteral("value"));
    const QCommandLineOption chunked(QStringLiteral("chunked"),
                                     QStringLiteral("Send bodies chunked, without a length."));
    const QCommandLineOption closeDelimited(
        QStringLiteral("close-delimited"),
        QStringLiteral("Send bodies without a length, ended by closing."));
    const QCommandLineOption slow(QStringLiteral("slow"),
                                  QStringLiteral("Send BYTES of each body every MS milliseconds."),
                                  QStringLiteral("bytes:ms"));
    parser.addOptions(
        {root, port, noEtag, noLastModified, cacheControl, chunked, closeDelimited, slow});
    parser.process(app);

    if (!parser.isSet(root) || !QFileInfo(parser.value(root)).isDir()) {
        std::fprintf(stderr, "ondrelle-test-httpd: --root must name a directory\n");
        return 2;
    }
    ondrelle::testhttp::HttpTestServer::DirectoryOptions options;
    options.etag = !parser.isSet(noEtag);
    options.lastModified = !parser.isSet(noLastModified);
    options.cacheControl = parser.value(cacheControl).toLatin1();
    if (parser.isSet(chunked))
        options.framing = ondrelle::testhttp::HttpRoute::Framing::Chunked;
    else if (parser.isSet(closeDelimited))
        options.framing = ondrelle::testhttp::HttpRoute::Framing::CloseDelimited;
    if (parser.isSet(slow)) {
        const QStringList parts = parser.value(slow).split(QLatin1Char(':'));
        options.chunkBytes = parts.value(0).toInt();
        options.chunkIntervalMs = parts.value(1).toInt();
    }

    ondrelle::testhttp::HttpTestServer server;
    server.setRootDirectory(parser.value(root), options);
    if (!server.listen(quint16(parser.value(port).toUInt()))) {
        std::fprintf(stderr, "ondrelle-test-httpd: cannot listen on 127.0.0.1\n");
        return 1;
    }
    std::printf("PORT %u\n", unsigned(server.port()));
    std::fflush(stdout);
    return app.exec();
}
