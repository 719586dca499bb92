#include "platform/wallpaper/XfceWallpaperBackend.h"

#include "platform/wallpaper/UserWallpaperRecord.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QGuiApplication>
#include <QMap>
#include <QScreen>

#include <utility>

namespace platform {

namespace {

const QString kService = QStringLiteral("org.xfce.Xfconf");
const QString kPath = QStringLiteral("/org/xfce/Xfconf");
const QString kInterface = QStringLiteral("org.xfce.Xfconf");
const QString kChannel = QStringLiteral("xfce4-desktop");
const QString kImageSuffix = QStringLiteral("/last-image");
// A settings daemon that does not answer within this long is taken as absent.
constexpr int kCallLimitMs = 3000;

QDBusMessage request(const QString& method, const QVariantList& args) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, kPath, kInterface, method);
    message.setArguments(args);
    return message;
}

QDBusMessage call(const QString& method, const QVariantList& args) {
    return QDBusConnection::sessionBus().call(request(method, args), QDBus::Block, kCallLimitMs);
}

// Sends every call before waiting for any answer: xfconfd takes them in order, and a change to
// every workspace of every monitor then costs one wait rather than one each. Each call still has
// its time limit, counted from when all were sent.
bool callAll(const QList<QDBusMessage>& messages) {
    QList<QDBusPendingCall> pending;
    for (const QDBusMessage& one : messages)
        pending.append(QDBusConnection::sessionBus().asyncCall(one, kCallLimitMs));
    bool ok = true;
    for (QDBusPendingCall& answer : pending) {
        answer.waitForFinished();
        ok = !answer.isError() && ok;
    }
    return ok;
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

// The picture properties of the monitor `connector` among `existing`: one for each workspace. A
// monitor with none yet (one just plugged in) gets one for each workspace that any monitor has a
// picture for, as xfdesktop lays them down, or the first workspace's. None for a name that
// cannot be part of a property's path.
QStringList monitorProperties(const QString& connector, const QStringList& existing) {
    if (connector.isEmpty() || connector.contains(QLatin1Char('/')))
        return {};
    const QString screen = QStringLiteral("/backdrop/screen0/");
    const QString prefix = screen + QStringLiteral("monitor") + connector + QLatin1Char('/');
    QStringList own;
    QStringList workspaces;
    for (const QString& property : existing) {
        if (!property.startsWith(screen) || !property.endsWith(kImageSuffix))
            continue;
        // .../monitorNAME/workspaceN/last-image
        const QString workspace = property.section(QLatin1Char('/'), -2, -2);
        if (property.startsWith(prefix) && property.count(QLatin1Char('/')) == 5)
            own.append(property);
        else if (workspace.startsWith(QLatin1String("workspace")) &&
                 !workspaces.contains(workspace))
            workspaces.append(workspace);
    }
    if (!own.isEmpty())
        return own;
    if (workspaces.isEmpty())
        workspaces.append(QStringLiteral("workspace0"));
    QStringList made;
    for (const QString& workspace : workspaces)
        made.append(prefix + workspace + kImageSuffix);
    return made;
}

class XfceBackend final : public StoredWallpaperBackend {
public:
    XfceBackend() : StoredWallpaperBackend(QStringLiteral("xfce")) {}

    QString name() const override { return QStringLiteral("xfce"); }
    void forgetReading() { m_justRead.reset(); }

protected:
    std::optional<Stored> readStored() override {
        m_justRead = allImages();
        const std::optional<QMap<QString, QString>>& images = m_justRead;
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
        const std::optional<QMap<QString, QString>> images = imagesJustRead();
        if (!images)
            return false;
        // One value per property; records of earlier versions held them under "images".
        const QJsonObject recorded = setting.contains(QLatin1String("images"))
                                         ? setting.value(QLatin1String("images")).toObject()
                                         : setting;
        QList<QDBusMessage> calls;
        // Pictures we added for monitors the user had none for go again.
        for (auto it = images->cbegin(); it != images->cend(); ++it) {
            if (!recorded.contains(it.key()))
                calls.append(reset(it.key()));
        }
        for (auto it = recorded.begin(); it != recorded.end(); ++it) {
            if (isImageProperty(it.key()))
                calls.append(set(it.key(), it.value().toString()));
        }
        return callAll(calls);
    }

    bool showPicture(const QString& nativePath) override {
        const std::optional<QMap<QString, QString>> images = imagesJustRead();
        if (!images)
            return false;
        const QStringList properties =
            images->isEmpty() ? monitorImageProperties() : images->keys();
        QList<QDBusMessage> calls;
        for (const QString& property : properties)
            calls.append(set(property, nativePath));
        return callAll(calls);
    }

    // xfdesktop keeps a picture for each workspace of each monitor, the monitor named as RandR
    // names its output.
    bool showsMonitorPictures() const override { return true; }

    bool showMonitorPictures(const QList<MonitorPart>& parts) override {
        const std::optional<QMap<QString, QString>> images = imagesJustRead();
        if (!images)
            return false;
        const QStringList existing = images->keys();
        QList<QDBusMessage> calls;
        for (const MonitorPart& part : parts) {
            const QStringList properties = monitorProperties(part.monitor.connector, existing);
            if (properties.isEmpty()) {
                qWarning("Ondrelle: xfdesktop has no picture setting for the monitor %s",
                         qPrintable(part.monitor.connector));
                return false;
            }
            for (const QString& property : properties)
                calls.append(set(property, part.nativePath));
        }
        return callAll(calls);
    }

private:
    // Every change is decided on a reading of the settings made just before it in the same call
    // (readStored); the change uses that reading rather than asking the daemon a second time.
    // Only the reading it was decided on is used: the one made at start-up is gone by then.
    std::optional<QMap<QString, QString>> imagesJustRead() {
        std::optional<QMap<QString, QString>> images = std::exchange(m_justRead, std::nullopt);
        return images ? images : allImages();
    }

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

    static QDBusMessage set(const QString& property, const QString& value) {
        return request(QStringLiteral("SetProperty"),
                       {kChannel, property, QVariant::fromValue(QDBusVariant(value))});
    }

    static QDBusMessage reset(const QString& property) {
        return request(QStringLiteral("ResetProperty"), {kChannel, property, false});
    }

    std::optional<QMap<QString, QString>> m_justRead;
};

} // namespace

std::unique_ptr<WallpaperBackend> createXfceWallpaperBackend() {
    auto backend = std::make_unique<XfceBackend>();
    backend->noteUserSetting();
    backend->forgetReading();
    return backend;
}

} // namespace platform
