#pragma once
// What a StatusNotifierItem host does on the session bus, for tests that play the host: read the
// watcher's and an item's properties and call the item's methods. Calls let the event loop run,
// so an item of the calling process itself can answer.

#include <QColor>
#include <QDBusMessage>
#include <QImage>
#include <QString>
#include <QVariant>

namespace test::sni {

inline const QString kWatcher = QStringLiteral("org.kde.StatusNotifierWatcher");
inline const QString kItemInterface = QStringLiteral("org.kde.StatusNotifierItem");

// Sends `message` on the session bus and waits for the reply (at most 15 s).
QDBusMessage call(const QDBusMessage& message);

// A property of the watcher (RegisteredStatusNotifierItems, ...).
QVariant watcherProperty(const QString& name);

// A registered item, "service/path" as the watcher lists it.
struct Item {
    QString service;
    QString path;
    static Item fromRegistration(const QString& registration);
    QDBusMessage call(const QString& interface, const QString& method,
                      const QVariantList& arguments) const;
    QVariant property(const QString& name) const;
    // The largest image of IconPixmap; null when there is none.
    QImage iconPixmap() const;
};

// IconPixmap, a(iiay) of ARGB32 in network byte order: its largest image.
QImage largestPixmap(const QVariant& value);

// How many opaque pixels of `image` are within `tolerance` of `colour`.
int countOpaqueNear(const QImage& image, const QColor& colour, int tolerance = 40);

} // namespace test::sni
