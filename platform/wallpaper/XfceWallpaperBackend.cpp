#include "platform/wallpaper/XfceWallpaperBackend.h"

#include "platform/wallpaper/UserWallpaperRecord.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMap>
#include <QScreen>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.xfce.Xfconf");
const QString kPath = QStringLiteral("/org/xfce/Xfconf");
const QString kInterface = QStringLiteral("org.xfce.Xfconf");
const QString kChannel = QStringLiteral("xfce4-desktop");
const QString kImageSuffix = QStringLiteral("/last-image");
// A settings daemon that does not answer within this long is taken as absent.
constexpr int kCallLimitMs = 3000;

QDBusMessage call(const QString& method, const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(args);
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kCallLimitMs);
}

// Property names of the pictures for the monitors of the display, as the desktop names them;
// without a display to ask, the first monitor's old-style name.
QStringList monitorImageProperties() {
    QStringList properties;
    const QString platform = QGuiApplication::platformName();
    if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) != nullptr &&
        (platform == QLatin1String("xcb") || platform == QLatin1String("wayland"))) {
        for (const QScreen* screen : QGuiApplication::screens()) {
            if (!screen->name().isEmpty() && !screen->name().contains(QLatin1Char('/')))
                properties.append(
                    (QStringLiteral("/backdrop/screen0/monitor%1/workspace0") + kImageSuffix)
                        .arg(screen->name()));
        }
    }
    if (properties.isEmpty())
        properties.append(QStringLiteral("/backdrop/screen0/monitor0/workspace0") + kImageSuffix);
    return properties;
}

class XfceBackend final : public StoredWallpaperBackend {
public:
    XfceBackend() : StoredWallpaperBackend(QStringLiteral("xfce")) {}

    QString name() const override { return QStringLiteral("xfce"); }

protected:
    std::optional<Stored> readStored() override {
        const std::optional<QMap<QString, QString>> images = allImages();
        if (!images)
            return std::nullopt;
        Stored stored;
        for (auto it = images->cbegin(); it != images->cend(); ++it) {
            stored.setting.insert(it.key(), it.value());
            stored.pictures.append(it.value());
            stored.pictureKeys.append(it.key());
        }
        return stored;
    }

    bool writeStored(const QJsonObject& setting) override {
        const std::optional<QMap<QString, QString>> images = allImages();
        if (!images)
            return false;
        // One value per property; records of earlier versions held them under "images".
        const QJsonObject recorded = setting.contains(QLatin1String("images"))
                                         ? setting.value(QLatin1String("images")).toObject()
                                         : setting;
        bool ok = true;
        // Pictures we added for monitors the user had none for go again.
        for (auto it = images->cbegin(); it != images->cend(); ++it) {
            if (!recorded.contains(it.key()))
                ok = reset(it.key()) && ok;
        }
        for (auto it = recorded.begin(); it != recorded.end(); ++it) {
            if (isImageProperty(it.key()))
                ok = set(it.key(), it.value().toString()) && ok;
        }
        return ok;
    }

    bool showPicture(const QString& nativePath) override {
        const std::optional<QMap<QString, QString>> images = allImages();
        if (!images)
            return false;
        const QStringList properties =
            images->isEmpty() ? monitorImageProperties() : images->keys();
        bool ok = true;
        for (const QString& property : properties)
            ok = set(property, nativePath) && ok;
        return ok;
    }

private:
    static bool isImageProperty(const QString& property) {
        return property.startsWith(QLatin1String("/backdrop/")) && property.endsWith(kImageSuffix);
    }

    // Every picture property and its value; empty when the channel has none yet; nullopt when
    // the settings daemon did not answer.
    static std::optional<QMap<QString, QString>> allImages() {
        const QDBusMessage reply =
            call(QStringLiteral("GetAllProperties"), {kChannel, QStringLiteral("/backdrop")});
        QMap<QString, QString> images;
        if (reply.type() == QDBusMessage::ErrorMessage) {
            // The daemon answered that there is nothing (yet) under /backdrop.
            if (reply.errorName().startsWith(QLatin1String("org.xfce.Xfconf.Error")))
                return images;
            return std::nullopt;
        }
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        const QVariantMap all = qdbus_cast<QVariantMap>(reply.arguments().constFirst());
        for (auto it = all.cbegin(); it != all.cend(); ++it) {
            if (isImageProperty(it.key()) && it.value().typeId() == QMetaType::QString)
                images.insert(it.key(), it.value().toString());
        }
        return images;
    }

    static bool set(const QString& property, const QString& value) {
        return call(QStringLiteral("SetProperty"),
                    {kChannel, property, QVariant::fromValue(QDBusVariant(value))})
                   .type() == QDBusMessage::ReplyMessage;
    }

    static bool reset(const QString& property) {
        return call(QStringLiteral("ResetProperty"), {kChannel, property, false}).type() ==
               QDBusMessage::ReplyMessage;
    }
};

} // namespace

std::unique_ptr<WallpaperBackend> createXfceWallpaperBackend() {
    auto backend = std::make_unique<XfceBackend>();
    backend->noteUserSetting();
    return backend;
}

} // namespace platform
