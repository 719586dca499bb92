// Ondrelle: keeps the desktop wallpaper fresh from the web, from the tray.

#include "app/core/CommandLine.h"
#include "app/window/FontWarmup.h"
#include "app/window/ProgramLifetime.h"
#include "app/window/frmConfiguration.h"
#include "platform/com/SelfRegistration.h"
#include "platform/instance/SingleInstance.h"

#include <QApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QScopeGuard>

#include <cstdio>

namespace {

// An address inside this executable, to find the directory it was installed to.
void anchor() {}

void print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toLocal8Bit();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
}

} // namespace

int main(int argc, char** argv) {
    // The command line is answered before anything needs a display.
    QStringList arguments;
    for (int i = 1; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    const ondrelle::CommandLine line = ondrelle::ParseCommandLine(arguments);
    switch (line.action) {
    case ondrelle::CommandLine::Action::Help:
        print(stdout, ondrelle::HelpText(
                          QFileInfo(platform::besideBinary(reinterpret_cast<const void*>(&anchor),
                                                           QStringLiteral("Ondrelle")))
                              .absolutePath()));
        return ondrelle::kExitOk;
    case ondrelle::CommandLine::Action::Version:
        print(stdout, ondrelle::VersionLine() + QLatin1Char('\n'));
        return ondrelle::kExitOk;
    case ondrelle::CommandLine::Action::Unknown:
        print(stderr, ondrelle::UnknownOptionLine(line.unknown) + QLatin1Char('\n'));
        return ondrelle::kExitUsage;
    case ondrelle::CommandLine::Action::Run:
        break;
    }
    const QByteArray display = qgetenv("DISPLAY");
    const QByteArray waylandDisplay = qgetenv("WAYLAND_DISPLAY");
    const QString noDisplay = ondrelle::MissingDisplayLine(display, waylandDisplay,
                                                           qgetenv("QT_QPA_PLATFORM"), arguments);
    if (!noDisplay.isEmpty()) {
        print(stderr, noDisplay + QLatin1Char('\n'));
        return ondrelle::kExitNoDisplay;
    }

    ondrelle::FontWarmup fonts;
    ondrelle::DisplayOpenGuard displayGuard(
        QString::fromLocal8Bit(display.isEmpty() ? waylandDisplay : display));
    QApplication app(argc, argv);
    displayGuard.opened();
    fonts.applicationReady();
    // The thread may be using the application's font database: it ends before the application.
    const auto fontsFinished = qScopeGuard([&fonts] { fonts.finish(); });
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
    ondrelle::frmConfiguration window;
    if (!window.controlCreated()) {
        QString why = window.controlError();
        if (platform::FAILED(registered))
            why += QLatin1Char('\n') + registrationError;
        QMessageBox::critical(
            nullptr, QStringLiteral("Ondrelle"),
            QStringLiteral("The Ondrelle control could not be started: %1").arg(why));
        return 1;
    }
    platform::SingleInstance instance(QStringLiteral("Ondrelle"));
    ondrelle::ProgramLifetime lifetime(&window);
    if (!window.Form_Load(&instance)) {
        // Another instance runs: it shows its window, and this one ends without a trace.
        instance.askRunningInstanceToShow();
        return 0;
    }
    QObject::connect(&instance, &platform::SingleInstance::showRequested, &window,
                     &ondrelle::frmConfiguration::mnuConfigure_Click);
    if (window.unloaded())
        return 0;
    return QApplication::exec();
}
