// The wallpaper steps on one real desktop, the one this test program was built for.

#include "tests/support/desktops/Desktops.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const auto desktop = testsupport::createDesktop(QStringLiteral(ONDRELLE_DESKTOP));
    return testsupport::runDesktopSteps(*desktop, argc, argv);
}
