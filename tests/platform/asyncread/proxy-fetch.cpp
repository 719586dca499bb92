// ondrelle-test-proxy-fetch URL
//
// Reads URL with the program's real network reader, in a process of its own so that the proxy
// settings it meets (the environment, the desktop's) are read fresh, and prints one line:
// "ok WIDTHxHEIGHT" or "error TEXT".

#include "platform/asyncread/AsyncRead.h"

#include <QCoreApplication>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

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
    const int code = app.exec();
    // Ends here, its line written: after a proxy refused it, Qt's HTTP thread may still hold the
    // refused connection and the calls queued to it, which the toolkit's own teardown then leaves
    // behind, and a leak report at exit would turn this reader's answer into a crash.
    std::fflush(stdout);
    std::_Exit(code);
}
