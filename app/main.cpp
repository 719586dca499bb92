// Ondrelle: keeps the desktop wallpaper fresh from the web, from the tray.

#include "app/core/CommandLine.h"
#include "app/core/PictureHook.h"
#include "app/core/Settings.h"
#include "app/window/BusService.h"
#include "app/window/ProgramLifetime.h"
#include "app/window/RemoteCommands.h"
#include "app/window/frmConfiguration.h"
#include "platform/com/SelfRegistration.h"
#include "platform/instance/SingleInstance.h"
#include "platform/profile/IniAccess.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QTextStream>

#include <cstdio>
#include <optional>

namespace {

// An address inside this executable, to find the directory it was installed to.
void anchor() {}

} // namespace

int main(int argc, char** argv) {
    // The command line is answered before anything needs a display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const QString directory =
        QFileInfo(platform::besideBinary(reinterpret_cast<const void*>(&anchor), QString()))
            .absolutePath();
    if (const std::optional<int> status = ondrelle::AnswerBeforeStart(arguments, directory))
        return *status;
    if (const std::optional<int> status = ondrelle::AnswerHookOption(arguments))
        return *status;
    // Left over: the program's start, or an add with no program running.
    const ondrelle::CommandLine line = ondrelle::ParseCommandLine(arguments);
    if (line.verb == ondrelle::Verb::Add || (line.verb == ondrelle::Verb::Open && line.keepActive))
        return ondrelle::AddWithNoProgramRunning(argc, argv, line,
                                                 reinterpret_cast<const void*>(&anchor));

    ondrelle::DisplayOpenGuard displayGuard;
    QApplication app(argc, argv);
    displayGuard.opened();
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Ondrelle"));

    // The registry lives in each user's own drive, so no installer can register the control for
    // every user: the first start registers the control library beside the program.
    QString registrationError;
    const platform::HRESULT registered =
        platform::registerIfNeeded(QStringLiteral("prjOndrelle.Ondrelle"),
                                   platform::besideBinary(reinterpret_cast<const void*>(&anchor),
                                                          QStringLiteral("Ondrelle.ocx")),
                                   &registrationError);
    // A start that stays in the tray never measures text: the window's body waits for its show.
    ondrelle::frmConfiguration window(nullptr, ondrelle::frmConfiguration::Body::AtFirstShow);
    if (!window.controlCreated()) {
        QString why = window.controlError();
        if (platform::FAILED(registered))
            why += QLatin1Char('\n') + registrationError;
        QMessageBox::critical(
            nullptr, QStringLiteral("Ondrelle"),
            QStringLiteral("The Ondrelle control could not be started: %1").arg(why));
        return 1;
    }
    platform::SingleInstance instance(QLatin1String(ondrelle::kInstanceName));
    ondrelle::ProgramLifetime lifetime(&window);
    // Scripts' verbs are answered once the socket listens, which the start's lock brings.
    auto* commands = new ondrelle::RemoteCommands(&window);
    instance.setRequestHandler(
        [commands](const platform::InstanceRequest& request) { return commands->handle(request); });
    // Opened with pictures and no program running: they are added, and the last one is what the
    // start makes active.
    if (line.verb == ondrelle::Verb::Open && instance.acquire()) {
        QString last;
        const platform::InstanceAnswer added =
            ondrelle::AddOpenedPictures(window.Ondrelle1Site, line.locations, &last);
        if (added.ok)
            platform::WriteIniValue(QStringLiteral("LastUsed"), QStringLiteral("LastUsed"), last,
                                    ondrelle::SettingsFile());
        else
            QTextStream(stderr) << "ondrelle: " << added.text << Qt::endl;
    }
    if (!window.Form_Load(&instance)) {
        // Another instance runs: it shows its window, and this one ends without a trace.
        if (instance.askRunningInstanceToShow())
            return 0;
        // It runs, yet could not be reached: a second instance would write the same settings.
        std::fputs("ondrelle: Ondrelle is already running for this user and display, but it did "
                   "not answer the request to show its window; this launch ends.\n",
                   stderr);
        return 1;
    }
    QObject::connect(&instance, &platform::SingleInstance::showRequested, &window,
                     &ondrelle::frmConfiguration::mnuConfigure_Click);
    (new ondrelle::BusService(commands))->publish();
    if (window.unloaded())
        return 0;
    return QApplication::exec();
}
