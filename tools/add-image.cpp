// ondrelle-add-image <location>: adds an image location to the wallpaper catalogue through the
// registered control's AddNewImage, which asks the user for a name. A file manager's "add this
// image" command runs it (ondrelle-add-image.desktop).

#include "platform/com/ControlSite.h"
#include "platform/com/SelfRegistration.h"

#include <QApplication>
#include <QMessageBox>
#include <QTextStream>

using namespace platform;

namespace {

constexpr const char* kProgId = "prjOndrelle.Ondrelle";

int fail(const QString& message) {
    QTextStream(stderr) << message << Qt::endl;
    QMessageBox box(QMessageBox::NoIcon, QStringLiteral("Ondrelle"), message, QMessageBox::Ok);
    box.exec();
    return 1;
}

// An address inside this executable, to find the directory it was installed to.
void anchor() {}

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || args.at(1).isEmpty()) {
        QTextStream(stderr) << "Usage: ondrelle-add-image <image URL or file>" << Qt::endl;
        return 2;
    }

    // Like the program, the first use registers the control library beside this host.
    ControlSite site;
    QString failure;
    if (!createRegisteringIfNeeded(site, QLatin1String(kProgId),
                                   reinterpret_cast<const void*>(&anchor),
                                   QStringLiteral("Ondrelle.ocx"), &failure))
        return fail(failure);
    EXCEPINFO info;
    const HRESULT hr =
        site.invoke(QStringLiteral("AddNewImage"), {VARIANT::fromBstr(args.at(1))}, nullptr, &info);
    if (hr == DISP_E_EXCEPTION)
        return fail(QStringLiteral("The image could not be added: %1").arg(info.bstrDescription));
    if (FAILED(hr))
        return fail(QStringLiteral("The image could not be added: %1").arg(errorMessage(hr)));
    return 0;
}
