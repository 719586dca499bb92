// Ondrelle: keeps the desktop wallpaper fresh from the web, from the tray.

#include "app/window/ProgramLifetime.h"
#include "app/window/frmConfiguration.h"
#include "platform/instance/SingleInstance.h"

#include <QApplication>
#include <QMessageBox>

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);
    QApplication::setApplicationName(QStringLiteral("Ondrelle"));

    ondrelle::frmConfiguration window;
    if (!window.controlCreated()) {
        QMessageBox::critical(nullptr, QStringLiteral("Ondrelle"),
                              QStringLiteral("The Ondrelle control could not be started: %1")
                                  .arg(window.controlError()));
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
