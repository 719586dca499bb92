// ondrelle-test-proxy-fetch URL
//
// Reads URL with the program's real network reader, in a process of its own so that the proxy
// settings it meets (the environment, the desktop's) are read fresh, and prints one line:
// "ok WIDTHxHEIGHT" or "error TEXT".

#include "platform/asyncread/AsyncRead.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const std::unique_ptr<platform::AsyncReader> reader = platform::createAsyncReader();
    QObject::connect(reader.get(), &platform::AsyncReader::AsyncReadComplete, &app,
                     [&app](const QString&, const platform::AsyncReadResult& result) {
                         if (result.ok())
                             std::printf("ok %dx%d\n", result.picture.width(),
                                         result.picture.height());
                         else
                             std::printf("error %s\n", qUtf8Printable(result.error));
                         app.quit();
                     });
    reader->AsyncRead(app.arguments().value(1), QStringLiteral("picture"),
                      platform::BINDF_GETNEWESTVERSION);
    return app.exec();
}
