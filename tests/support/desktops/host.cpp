// A small host of the control for the desktop tests, standing in for the program where a test
// needs only the wallpaper: it hands the control one location (refresh period one minute,
// wallpaper on, no cycling), and ends the way the program ends, with the restore call.
//
//   ondrelle-desktop-host URL
// Standard input, one command a line: "refresh" runs the control's timer tick that is due after a
// minute; "navigate URL" hands the control another location; "monitors KEY<tab>PATH..." gives
// those monitors pictures of their own, as the program does for a monitor with an entry of its
// own; "exit" (or end of input, or SIGTERM) restores the user's wallpaper and ends.
// Standard output, one line each: "status <EventName>", "error <Message>", "monitors shown" or
// "monitors failed", "restored".
//
//   ondrelle-desktop-host --monitors
// Prints the monitors as the program sees them, one a line: "monitor X Y WIDTH HEIGHT KEY".

#include "control/Ondrelle.h"
#include "platform/monitors/Monitors.h"
#include "platform/wallpaper/Wallpaper.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int g_signalPipe[2] = {-1, -1};

extern "C" void onTerminate(int) {
    const char byte = 1;
    [[maybe_unused]] const ssize_t written = ::write(g_signalPipe[1], &byte, 1);
}

void say(const QString& line) {
    std::fputs(qPrintable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}

// "KEY<tab>PATH<tab>KEY<tab>PATH...": a path may hold spaces, a key may too.
QHash<QString, QString> monitorPictures(const QByteArray& line) {
    const QStringList fields = QString::fromUtf8(line).split(QLatin1Char('\t'));
    QHash<QString, QString> pictures;
    for (qsizetype i = 0; i + 1 < fields.size(); i += 2)
        pictures.insert(fields[i], fields[i + 1]);
    return pictures;
}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.value(1) == QLatin1String("--monitors")) {
        for (const platform::MonitorInfo& m : platform::monitorService().monitors())
            say(QStringLiteral("monitor %1 %2 %3 %4 %5")
                    .arg(m.geometry.x())
                    .arg(m.geometry.y())
                    .arg(m.geometry.width())
                    .arg(m.geometry.height())
                    .arg(m.key));
        return 0;
    }
    if (args.size() != 2) {
        std::fputs("usage: ondrelle-desktop-host URL\n", stderr);
        return 2;
    }

    ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_signalPipe);
    ::fcntl(g_signalPipe[1], F_SETFL, O_NONBLOCK);
    struct sigaction action = {};
    action.sa_handler = onTerminate;
    ::sigaction(SIGTERM, &action, nullptr);

    Ondrelle control;
    QObject::connect(&control, &Ondrelle::StatusChange,
                     [](const QString& name) { say(QStringLiteral("status ") + name); });
    QObject::connect(&control, &Ondrelle::ErrorMessage,
                     [](const QString& message) { say(QStringLiteral("error ") + message); });

    bool ended = false;
    const auto end = [&] {
        if (ended)
            return;
        ended = true;
        platform::SystemParametersInfoA(platform::SPI_SETDESKWALLPAPER, 0, QString(), 0);
        say(QStringLiteral("restored"));
        app.quit();
    };

    QSocketNotifier terminations(g_signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&terminations, &QSocketNotifier::activated, end);

    QByteArray pending;
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, [&] {
        char buffer[256];
        const ssize_t got = ::read(STDIN_FILENO, buffer, sizeof buffer);
        if (got <= 0) {
            input.setEnabled(false);
            end();
            return;
        }
        pending.append(buffer, got);
        qsizetype newline;
        while ((newline = pending.indexOf('\n')) >= 0) {
            const QByteArray command = pending.left(newline).trimmed();
            pending.remove(0, newline + 1);
            if (command == "refresh")
                control.OnTimerTick();
            else if (command.startsWith("navigate "))
                control.NavigateNew(QString::fromUtf8(command.mid(9)), 1, -1, 0);
            else if (command.startsWith("monitors "))
                say(platform::setMonitorPictures(monitorPictures(command.mid(9)))
                        ? QStringLiteral("monitors shown")
                        : QStringLiteral("monitors failed"));
            else if (command == "exit")
                end();
        }
    });

    control.NavigateNew(args.at(1), 1, -1, 0);
    return app.exec();
}
