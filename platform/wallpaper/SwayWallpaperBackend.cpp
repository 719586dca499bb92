#include "platform/wallpaper/SwayWallpaperBackend.h"

#include "platform/wallpaper/UserWallpaperRecord.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalSocket>
#include <QRegularExpression>

#include <csignal>
#include <cstring>

#include <sys/types.h>

namespace platform {

namespace {

constexpr int kCallLimitMs = 3000;
constexpr quint32 kRunCommand = 0;
constexpr quint32 kGetVersion = 7;
const QByteArray kMagic("i3-ipc");

// One request and its reply over sway's IPC; the reply's payload, or nullopt.
std::optional<QByteArray> ipc(const QString& socketPath, quint32 type, const QByteArray& payload) {
    QLocalSocket socket;
    socket.connectToServer(socketPath);
    if (!socket.waitForConnected(kCallLimitMs))
        return std::nullopt;
    QByteArray message = kMagic;
    const quint32 header[2] = {quint32(payload.size()), type};
    message.append(reinterpret_cast<const char*>(header), sizeof header);
    message.append(payload);
    socket.write(message);
    if (!socket.waitForBytesWritten(kCallLimitMs))
        return std::nullopt;
    const qsizetype headerSize = kMagic.size() + qsizetype(sizeof header);
    QByteArray reply;
    while (reply.size() < headerSize) {
        if (!socket.waitForReadyRead(kCallLimitMs))
            return std::nullopt;
        reply += socket.readAll();
    }
    if (!reply.startsWith(kMagic))
        return std::nullopt;
    quint32 replyHeader[2] = {0, 0};
    std::memcpy(replyHeader, reply.constData() + kMagic.size(), sizeof replyHeader);
    if (replyHeader[0] > 16u * 1024 * 1024)
        return std::nullopt;
    while (reply.size() < headerSize + qsizetype(replyHeader[0])) {
        if (!socket.waitForReadyRead(kCallLimitMs))
            return std::nullopt;
        reply += socket.readAll();
    }
    return reply.mid(headerSize, qsizetype(replyHeader[0]));
}

// What sway's own swaybg shows, one entry per output: {"output", "picture", "mode"}. sway keeps
// no other record of a background set at run time. It starts swaybg detached (its parent is not
// sway), with the IPC socket in its environment, which is how it is told apart.
std::optional<QJsonArray> swaybgOutputs(const QString& swaySocket,
                                        QList<qint64>* showingOurs = nullptr) {
    const QByteArray mark = "SWAYSOCK=" + QFile::encodeName(swaySocket);
    QJsonArray outputs;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs);
    for (const QString& entry : entries) {
        bool number = false;
        entry.toLongLong(&number);
        if (!number)
            continue;
        QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(entry));
        if (!cmdline.open(QIODevice::ReadOnly))
            continue;
        const QList<QByteArray> args = cmdline.readAll().split('\0');
        if (args.isEmpty() ||
            QFileInfo(QFile::decodeName(args.first())).fileName() != QLatin1String("swaybg"))
            continue;
        QFile environ(QStringLiteral("/proc/%1/environ").arg(entry));
        if (!environ.open(QIODevice::ReadOnly) || !environ.readAll().split('\0').contains(mark))
            continue;
        QJsonObject current;
        bool ours = false;
        for (qsizetype i = 1; i + 1 < args.size(); i += 2) {
            const QByteArray& option = args.at(i);
            const QString value = QFile::decodeName(args.at(i + 1));
            if (option == "-o" || option == "--output") {
                if (!current.isEmpty())
                    outputs.append(current);
                current = QJsonObject{{QStringLiteral("output"), value}};
            } else if (option == "-i" || option == "--image") {
                current.insert(QStringLiteral("picture"), value);
                ours = ours || isOwnWallpaperFile(value);
            } else if (option == "-m" || option == "--mode") {
                current.insert(QStringLiteral("mode"), value);
            } else if (option == "-c" || option == "--color") {
                if (!current.contains(QStringLiteral("picture"))) {
                    current.insert(QStringLiteral("picture"), value);
                    current.insert(QStringLiteral("mode"), QStringLiteral("solid_color"));
                }
            }
        }
        if (!current.isEmpty())
            outputs.append(current);
        if (ours && showingOurs != nullptr)
            showingOurs->append(entry.toLongLong());
    }
    return outputs;
}

class SwayBackend final : public StoredWallpaperBackend {
public:
    explicit SwayBackend(const QString& socket)
        : StoredWallpaperBackend(QStringLiteral("sway")), m_socket(socket) {}

    QString name() const override { return QStringLiteral("sway"); }

protected:
    std::optional<Stored> readStored() override {
        const std::optional<QJsonArray> outputs = swaybgOutputs(m_socket);
        if (!outputs)
            return std::nullopt;
        Stored stored;
        for (const QJsonValue& value : *outputs) {
            const QJsonObject output = value.toObject();
            const QString key = output.value(QLatin1String("output")).toString();
            stored.setting.insert(key, output);
            stored.pictures.append(output.value(QLatin1String("picture")).toString());
            stored.pictureKeys.append(key);
        }
        return stored;
    }

    bool writeStored(const QJsonObject& setting) override {
        QStringList commands;
        for (auto it = setting.begin(); it != setting.end(); ++it) {
            const QJsonObject output = it.value().toObject();
            const QString command =
                swayBackgroundCommand(output.value(QLatin1String("output")).toString(),
                                      output.value(QLatin1String("picture")).toString(),
                                      output.value(QLatin1String("mode")).toString());
            if (!command.isEmpty())
                commands.append(command);
        }
        if (commands.isEmpty()) {
            // The user had no background: sway has no command that takes one away again, so
            // the swaybg it started for ours is ended, and sway draws what it drew before.
            QList<qint64> showingOurs;
            swaybgOutputs(m_socket, &showingOurs);
            for (const qint64 pid : showingOurs)
                ::kill(pid_t(pid), SIGTERM);
            return true;
        }
        return run(commands.join(QLatin1String("; ")));
    }

    bool showPicture(const QString& nativePath) override {
        const QString command =
            swayBackgroundCommand(QStringLiteral("*"), nativePath, QStringLiteral("fill"));
        return !command.isEmpty() && run(command);
    }

private:
    bool run(const QString& command) const {
        const std::optional<QByteArray> reply = ipc(m_socket, kRunCommand, command.toUtf8());
        if (!reply)
            return false;
        const QJsonArray results = QJsonDocument::fromJson(*reply).array();
        if (results.isEmpty())
            return false;
        for (const QJsonValue& result : results) {
            if (!result.toObject().value(QLatin1String("success")).toBool())
                return false;
        }
        return true;
    }

    QString m_socket;
};

} // namespace

QString swayBackgroundCommand(const QString& output, const QString& picture, const QString& mode) {
    // sway expands the path as a shell word would (variables, command substitution): only
    // plain characters go through, and a name that needs quoting is refused.
    static const QRegularExpression plainPath(QStringLiteral("^[A-Za-z0-9/._+,:=@%~-]+$"));
    static const QRegularExpression colour(QStringLiteral("^#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$"));
    static const QRegularExpression plainWord(QStringLiteral("^[A-Za-z0-9*._-]+$"));
    if (!plainWord.match(output).hasMatch() || !plainWord.match(mode).hasMatch())
        return {};
    const bool isColour = mode == QLatin1String("solid_color");
    if (isColour ? !colour.match(picture).hasMatch()
                 : (!picture.startsWith(QLatin1Char('/')) || picture.startsWith(QLatin1Char('~')) ||
                    !plainPath.match(picture).hasMatch()))
        return {};
    return QStringLiteral("output %1 bg %2 %3").arg(output, picture, mode);
}

std::unique_ptr<WallpaperBackend> createSwayWallpaperBackend(const QString& swaySocket) {
    if (swaySocket.isEmpty())
        return nullptr;
    if (!ipc(swaySocket, kGetVersion, {}))
        return nullptr;
    auto backend = std::make_unique<SwayBackend>(swaySocket);
    backend->noteUserSetting();
    return backend;
}

} // namespace platform
