#include "platform/wallpaper/KdeWallpaperBackend.h"

#include "platform/wallpaper/UserWallpaperRecord.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QJsonArray>
#include <QJsonDocument>

namespace platform {

namespace {

// Plasma reloads the desktops' configuration while it runs a script; give it a little longer
// than a plain settings call, but never leave the program waiting on a shell that hangs.
constexpr int kCallLimitMs = 5000;

const QString kImagePlugin = QStringLiteral("org.kde.image");

// Reads every desktop's wallpaper plugin and its picture settings, printed as one JSON array.
const QString kReadScript =
    QStringLiteral("var out = [];\n"
                   "var all = desktops();\n"
                   "for (var i = 0; i < all.length; ++i) {\n"
                   "    var d = all[i];\n"
                   "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                   "    out.push({id: d.id, plugin: String(d.wallpaperPlugin),\n"
                   "              image: String(d.readConfig(\"Image\", \"\")),\n"
                   "              fill: String(d.readConfig(\"FillMode\", \"\"))});\n"
                   "}\n"
                   "print(JSON.stringify(out));\n");

// Fill mode 2 scales the picture to cover the screen, cropping what overflows.
const QString kSetScript =
    QStringLiteral("var image = %1;\n"
                   "var all = desktops();\n"
                   "for (var i = 0; i < all.length; ++i) {\n"
                   "    var d = all[i];\n"
                   "    d.wallpaperPlugin = \"org.kde.image\";\n"
                   "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
                   "    d.writeConfig(\"Image\", image);\n"
                   "    d.writeConfig(\"FillMode\", \"2\");\n"
                   "}\n");

// Each desktop on a screen gets the picture of its monitor: the monitor whose connector names
// that screen, else the one with the screen's geometry, else the one it overlaps most (a layout
// that changed between our look and Plasma's), else the first. Desktops on no screen (an
// unplugged monitor's) keep what they have; they are given their picture when it comes back.
// With no desktop on a screen nothing was shown, and the script fails so that the caller knows.
const QString kSetMonitorsScript = QStringLiteral(
    "var parts = [%1];\n"
    "var named = typeof screenForConnector === \"function\";\n"
    "var all = desktops();\n"
    "var shown = 0;\n"
    "for (var i = 0; i < all.length; ++i) {\n"
    "    var d = all[i];\n"
    "    if (d.screen < 0)\n"
    "        continue;\n"
    "    var g = screenGeometry(d.screen);\n"
    "    var part = null;\n"
    "    for (var j = 0; j < parts.length && part === null && named; ++j) {\n"
    "        if (parts[j].connector !== \"\" && screenForConnector(parts[j].connector) === "
    "d.screen)\n"
    "            part = parts[j];\n"
    "    }\n"
    "    for (var j = 0; j < parts.length && part === null; ++j) {\n"
    "        var p = parts[j];\n"
    "        if (p.x === g.x && p.y === g.y && p.width === g.width && p.height === g.height)\n"
    "            part = p;\n"
    "    }\n"
    "    var most = 0;\n"
    "    for (var j = 0; j < parts.length && (part === null || most > 0); ++j) {\n"
    "        var p = parts[j];\n"
    "        var w = Math.min(g.x + g.width, p.x + p.width) - Math.max(g.x, p.x);\n"
    "        var h = Math.min(g.y + g.height, p.y + p.height) - Math.max(g.y, p.y);\n"
    "        if (w > 0 && h > 0 && w * h > most) {\n"
    "            most = w * h;\n"
    "            part = p;\n"
    "        }\n"
    "    }\n"
    "    if (part === null)\n"
    "        part = parts[0];\n"
    "    d.wallpaperPlugin = \"org.kde.image\";\n"
    "    d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
    "    d.writeConfig(\"Image\", part.image);\n"
    "    d.writeConfig(\"FillMode\", \"2\");\n"
    "    ++shown;\n"
    "}\n"
    "if (shown === 0)\n"
    "    throw new Error(\"no desktop is on a screen\");\n");

const QString kRestoreScript = QStringLiteral(
    "var saved = [%1];\n"
    "var all = desktops();\n"
    "for (var i = 0; i < all.length; ++i) {\n"
    "    for (var j = 0; j < saved.length; ++j) {\n"
    "        if (all[i].id != saved[j].id)\n"
    "            continue;\n"
    "        var d = all[i];\n"
    "        d.currentConfigGroup = [\"Wallpaper\", \"org.kde.image\", \"General\"];\n"
    "        d.writeConfig(\"Image\", saved[j].image);\n"
    "        if (saved[j].fill !== \"\")\n"
    "            d.writeConfig(\"FillMode\", saved[j].fill);\n"
    "        if (saved[j].plugin !== \"\")\n"
    "            d.wallpaperPlugin = saved[j].plugin;\n"
    "    }\n"
    "}\n");

QDBusMessage evaluate(const QString& script) {
    QDBusMessage message = QDBusMessage::createMethodCall(
        QStringLiteral("org.kde.plasmashell"), QStringLiteral("/PlasmaShell"),
        QStringLiteral("org.kde.PlasmaShell"), QStringLiteral("evaluateScript"));
    message.setArguments({script});
    return QDBusConnection::sessionBus().call(message, QDBus::Block, kCallLimitMs);
}

class KdeBackend final : public StoredWallpaperBackend {
public:
    KdeBackend() : StoredWallpaperBackend(QStringLiteral("kde")) {}

    QString name() const override { return QStringLiteral("kde"); }

protected:
    std::optional<Stored> readStored() override {
        const QDBusMessage reply = evaluate(kReadScript);
        if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
            return std::nullopt;
        // A shell that does not hand back what the script printed cannot tell us the user's
        // setting, and without it nothing may be changed.
        const QJsonDocument doc =
            QJsonDocument::fromJson(reply.arguments().constFirst().toString().trimmed().toUtf8());
        if (!doc.isArray())
            return std::nullopt;
        Stored stored;
        for (const QJsonValue& value : doc.array()) {
            const QJsonObject in = value.toObject();
            if (!in.value(QLatin1String("id")).isDouble())
                continue;
            QJsonObject out;
            out.insert(QLatin1String("id"), in.value(QLatin1String("id")).toInteger());
            for (const char* key : {"plugin", "image", "fill"})
                out.insert(QLatin1String(key), in.value(QLatin1String(key)).toString());
            // One key per desktop, so that a desktop whose picture the user changes while we run
            // is told apart from those still showing ours.
            const QString key =
                QStringLiteral("desktop%1").arg(out.value(QLatin1String("id")).toInteger());
            stored.setting.insert(key, out);
            // A desktop that shows another plugin (a colour, a slideshow) shows none of our
            // pictures, whatever its image settings still name: the user chose it.
            const bool image = out.value(QLatin1String("plugin")).toString() == kImagePlugin;
            stored.pictures.append(image ? out.value(QLatin1String("image")).toString()
                                         : QString());
            stored.pictureKeys.append(key);
        }
        return stored;
    }

    bool writeStored(const QJsonObject& setting) override {
        // Records of earlier versions held the desktops in one array.
        QJsonArray desktops = setting.value(QLatin1String("desktops")).toArray();
        if (!setting.contains(QLatin1String("desktops"))) {
            for (const QJsonValue& value : setting) {
                if (value.isObject())
                    desktops.append(value);
            }
        }
        QStringList saved;
        for (const QJsonValue& value : desktops) {
            const QJsonObject d = value.toObject();
            // The image settings of a desktop the user switched to another plugin while ours was
            // up name our picture, which is about to go: they are emptied, as Plasma's default.
            QString image = d.value(QLatin1String("image")).toString();
            if (isOwnWallpaperFile(image))
                image.clear();
            saved.append(
                QStringLiteral("{id: %1, plugin: %2, image: %3, fill: %4}")
                    .arg(QString::number(d.value(QLatin1String("id")).toInteger()),
                         javaScriptStringLiteral(d.value(QLatin1String("plugin")).toString()),
                         javaScriptStringLiteral(image),
                         javaScriptStringLiteral(d.value(QLatin1String("fill")).toString())));
        }
        return evaluate(kRestoreScript.arg(saved.join(QStringLiteral(", ")))).type() ==
               QDBusMessage::ReplyMessage;
    }

    bool showPicture(const QString& nativePath) override {
        const QString literal = javaScriptStringLiteral(wallpaperUriFromPath(nativePath));
        return evaluate(kSetScript.arg(literal)).type() == QDBusMessage::ReplyMessage;
    }

    bool showsMonitorPictures() const override { return true; }

    bool showMonitorPictures(const QList<MonitorPart>& parts) override {
        return evaluate(kdeMonitorPicturesScript(parts)).type() == QDBusMessage::ReplyMessage;
    }
};

} // namespace

QString kdeMonitorPicturesScript(const QList<WallpaperBackend::MonitorPart>& parts) {
    QStringList listed;
    for (const WallpaperBackend::MonitorPart& part : parts) {
        const QRect& g = part.monitor.geometry;
        listed.append(QStringLiteral("{connector: %1, x: %2, y: %3, width: %4, height: %5, "
                                     "image: %6}")
                          // In one pass: a "%2" inside a name must stay as it is.
                          .arg(javaScriptStringLiteral(part.monitor.connector),
                               QString::number(g.x()), QString::number(g.y()),
                               QString::number(g.width()), QString::number(g.height()),
                               javaScriptStringLiteral(wallpaperUriFromPath(part.nativePath))));
    }
    return kSetMonitorsScript.arg(listed.join(QStringLiteral(", ")));
}

QString javaScriptStringLiteral(const QString& text) {
    QString out;
    out.reserve(text.size() + 2);
    out += QLatin1Char('"');
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u'"' || u == u'\\') {
            out += QLatin1Char('\\');
            out += c;
        } else if (u >= 0x20 && u < 0x7f) {
            out += c;
        } else {
            out += QStringLiteral("\\u%1").arg(unsigned(u), 4, 16, QLatin1Char('0'));
        }
    }
    out += QLatin1Char('"');
    return out;
}

std::unique_ptr<WallpaperBackend> createKdeWallpaperBackend() {
    auto backend = std::make_unique<KdeBackend>();
    backend->noteUserSetting();
    return backend;
}

} // namespace platform
