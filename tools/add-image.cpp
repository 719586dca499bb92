// ondrelle-add-image <location>: adds an image location to the wallpaper catalogue through the
// registered control's AddNewImage, which asks the user for a name. A file manager's "add this
// image" command runs it (ondrelle-add-image.desktop).

#include "platform/com/ControlSite.h"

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

} // namespace

int main(int argc, char** argv) {
    QApplication app(argc, argv);
    const QStringList args = QCoreApplication::arguments();
    if (args.size() != 2 || args.at(1).isEmpty()) {
        QTextStream(stderr) << "Usage: ondrelle-add-image <image URL or file>" << Qt::endl;
        return 2;
    }

    ControlSite site;
    const HRESULT created = site.create(QLatin1String(kProgId));
    if (FAILED(created)) {
        if (created == CO_E_CLASSSTRING || created == REGDB_E_CLASSNOTREG)
            return fail(QStringLiteral("The Ondrelle control is not registered (%1). Register it "
                                       "with: ondrelle-regsvr Ondrelle.ocx")
                            .arg(site.errorText()));
        return fail(
            QStringLiteral("The Ondrelle control could not be started: %1").arg(site.errorText()));
    }
    EXCEPINFO info;
    const HRESULT hr =
        site.invoke(QStringLiteral("AddNewImage"), {VARIANT::fromBstr(args.at(1))}, nullptr, &info);
    if (hr == DISP_E_EXCEPTION)
        return fail(QStringLiteral("The image could not be added: %1").arg(info.bstrDescription));
    if (FAILED(hr))
        return fail(QStringLiteral("The image could not be added: %1").arg(errorMessage(hr)));
    return 0;
}
