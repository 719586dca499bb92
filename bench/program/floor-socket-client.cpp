// The floor of `ondrelle --status`: a bare Qt program that connects to the local socket named on
// its command line, sends one line and prints the one line it gets back.

#include <QCoreApplication>
#include <QLocalSocket>

#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc != 2)
        return 2;
    QLocalSocket socket;
    socket.connectToServer(QString::fromLocal8Bit(argv[1]));
    if (!socket.waitForConnected(5000))
        return 3;
    socket.write("ondrelle/1 status\n");
    while (!socket.canReadLine())
        if (!socket.waitForReadyRead(5000))
            return 3;
    const QByteArray line = socket.readLine();
    std::fwrite(line.constData(), 1, size_t(line.size()), stdout);
    return 0;
}
