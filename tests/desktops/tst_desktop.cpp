// The wallpaper steps on one real desktop, the one this test program was built for.

#include "tests/support/desktops/Desktops.h"

#include <QGuiApplication>

int main(int argc, char** argv) {
    QGuiApplication app(argc, argv);
    const auto desktop = testsupport::createDesktop(QStringLiteral(ONDRELLE_DESKTOP));
#ifdef ONDRELLE_DESKTOP_STEP
    // A session that exists for one step runs that step alone, unless told otherwise.
    if (argc == 1) {
        char step[] = ONDRELLE_DESKTOP_STEP;
        char* arguments[] = {argv[0], step, nullptr};
        return testsupport::runDesktopSteps(*desktop, 2, arguments);
    }
#endif
    return testsupport::runDesktopSteps(*desktop, argc, argv);
}
