/*
 * Helpers for tests that play a StatusNotifierItem host. Every D-Bus call goes through call(),
 * which sends asynchronously and runs the event loop until the reply arrives, so an item exported
 * by the test process itself can answer. Property reads use org.freedesktop.DBus.Properties.Get
 * and unwrap the returned variant. IconPixmap is decoded into its widest image, which
 * countOpaqueNear then measures by colour.
 */
#include "tests/support/session/StatusNotifierHost.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QtEndian>

namespace test::sni {

QDBusMessage call(const QDBusMessage& message) {
    // The D-Bus timeout of 10 s is shorter than the 15 s loop deadline, so a call that times out
    // still finishes with its error reply.
    QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(message, 10000);
    QDeadlineTimer deadline(15000);
    while (!pending.isFinished() && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    return pending.reply();
}

QVariant watcherProperty(const QString& name) {
    QDBusMessage get = QDBusMessage::createMethodCall(
        kWatcher, QStringLiteral("/StatusNotifierWatcher"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get.setArguments({kWatcher, name});
    // On an error reply the argument list is empty, so value(0) yields an invalid QVariant and the
    // result is invalid too.
    return call(get).arguments().value(0).value<QDBusVariant>().variant();
}

Item Item::fromRegistration(const QString& registration) {
    // ":1.42/StatusNotifierItem" gives service ":1.42" and path "/StatusNotifierItem"; the slash
    // stays with the path.
    const qsizetype slash = registration.indexOf(QLatin1Char('/'));
    return {registration.left(slash), registration.mid(slash)};
}

QDBusMessage Item::call(const QString& interface, const QString& method,
                        const QVariantList& arguments) const {
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    return sni::call(message);
}

QVariant Item::property(const QString& name) const {
    return call(QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"),
                {kItemInterface, name})
        .arguments()
        .value(0)
        .value<QDBusVariant>()
        .variant();
}

QImage Item::iconPixmap() const {
    return largestPixmap(property(QStringLiteral("IconPixmap")));
}

QImage largestPixmap(const QVariant& value) {
    // The a(iiay) value arrives undemarshalled as a QDBusArgument and is walked by hand.
    const QDBusArgument argument = value.value<QDBusArgument>();
    QImage largest;
    argument.beginArray();
    while (!argument.atEnd()) {
        int width = 0;
        int height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
        // Only strictly wider entries whose byte count matches are kept: a 22x22 entry needs 1936
        // bytes. The null start has width 0, so the first valid entry wins, and of equal widths
        // the earlier one stays.
        if (width <= largest.width() || bytes.size() != width * height * 4)
            continue;
        QImage image(width, height, QImage::Format_ARGB32);
        const auto* data = reinterpret_cast<const uchar*>(bytes.constData());
        for (int y = 0; y < height; ++y)
            for (int x = 0; x < width; ++x)
                image.setPixel(x, y, qFromBigEndian<quint32>(data + 4 * (y * width + x)));
        largest = image;
    }
    argument.endArray();
    return largest;
}

int countOpaqueNear(const QImage& image, const QColor& colour, int tolerance) {
    int count = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = image.pixel(x, y);
            // Opaque means alpha above 200, and each channel is compared on its own: with
            // tolerance 40, (230, 20, 20) counts as near (255, 0, 0).
            if (qAlpha(p) > 200 && qAbs(qRed(p) - colour.red()) <= tolerance &&
                qAbs(qGreen(p) - colour.green()) <= tolerance &&
                qAbs(qBlue(p) - colour.blue()) <= tolerance)
                ++count;
        }
    return count;
}

} // namespace test::sni
