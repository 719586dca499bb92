#include "platform/wallpaper/SwayWallpaperBackend.h"

#include "platform/wallpaper/SwayIpc.h"
#include "platform/wallpaper/UserWallpaperRecord.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QScopeGuard>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dirent.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

namespace platform {

namespace {

constexpr quint32 kRunCommand = SwayIpc::kRunCommand;
constexpr quint32 kGetVersion = SwayIpc::kGetVersion;

// The contents of a file of /proc; nullopt when it cannot be read, or when `program` is given and
// the file (a cmdline) names another program first.
std::optional<QByteArray> readProcFile(const QByteArray& path, const char* program = nullptr) {
    const int fd = ::open(path.constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return std::nullopt;
    const auto closeFile = qScopeGuard([fd] { ::close(fd); });
    QByteArray bytes;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            return std::nullopt;
        if (n == 0) {
            if (program != nullptr && bytes.isEmpty())
                return std::nullopt; // a kernel thread
            return bytes;
        }
        bytes.append(buffer, n);
        if (program != nullptr && bytes.size() == n) {
            // argv[0] is in the first read unless it is longer than a page.
            const QByteArray first = bytes.left(bytes.indexOf('\0'));
            if (first.mid(first.lastIndexOf('/') + 1) != program)
                return std::nullopt;
        }
    }
}

// What sway's own swaybg shows, one entry per output: {"output", "picture", "mode"} and, around a
// picture, "fallback" (a colour). sway keeps
// no other record of a background set at run time. It starts swaybg detached (its parent is not
// sway), with the IPC socket in its environment, which is how it is told apart.
std::optional<QJsonArray> swaybgOutputs(const QString& swaySocket,
                                        QList<qint64>* showingOurs = nullptr) {
    const QByteArray mark = "SWAYSOCK=" + QFile::encodeName(swaySocket);
    QJsonArray outputs;
    // Read for every change, while the desktop is busy: one pass over /proc with the fewest calls
    // (a process whose program is not swaybg costs an open, a read and a close).
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
        return std::nullopt;
    const auto closeProc = qScopeGuard([proc] { ::closedir(proc); });
    while (const dirent* entry = ::readdir(proc)) {
        const char* pid = entry->d_name;
        if (*pid == '\0' || std::strspn(pid, "0123456789") != std::strlen(pid))
            continue;
        const QByteArray folder = QByteArray("/proc/") + pid;
        const std::optional<QByteArray> cmdline = readProcFile(folder + "/cmdline", "swaybg");
        if (!cmdline)
            continue;
        const QList<QByteArray> args = cmdline->split('\0');
        const std::optional<QByteArray> environment = readProcFile(folder + "/environ");
        if (!environment || !environment->split('\0').contains(mark))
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
                // After a picture, the colour around it; alone, the output's background.
                if (current.contains(QStringLiteral("picture"))) {
                    current.insert(QStringLiteral("fallback"), value);
                } else {
                    current.insert(QStringLiteral("picture"), value);
                    current.insert(QStringLiteral("mode"), QStringLiteral("solid_color"));
                }
            }
        }
        if (!current.isEmpty())
            outputs.append(current);
        if (ours && showingOurs != nullptr)
            showingOurs->append(QByteArray(pid).toLongLong());
    }
    return outputs;
}

// What sway draws on an output without a background (its clear colour, 0.25 grey).
constexpr char kBareColour[] = "#3f3f3f";

// A line break ends a command for sway; the other control characters are not worth the risk.
bool hasControlCharacter(const QString& text) {
    return std::any_of(text.begin(), text.end(), [](QChar c) {
        return (c.unicode() < 0x20 && c != QLatin1Char('\t')) || c.unicode() == 0x7f;
    });
}

// sway splits a command into words at blanks outside "..." and '...' (a backslash keeps the quote
// after it from ending the word), takes the quotes off a word that starts with one, leaving every
// backslash where it was, and replaces its variables ($name; $$ for a dollar) in every word. An
// output's name goes in whichever quotes it does not hold; one holding both, a backslash, a dollar
// or a control character cannot be written.
QString swayWord(const QString& word) {
    if (word.isEmpty() || word.contains(QLatin1Char('\\')) || word.contains(QLatin1Char('$')) ||
        hasControlCharacter(word))
        return {};
    for (const QChar quote : {QLatin1Char('"'), QLatin1Char('\'')}) {
        if (!word.contains(quote))
            return quote + word + quote;
    }
    return {};
}

// A background's path is read as a sway word and then expanded once more as a shell word would
// be (variables, command substitution, globbing; two blanks in a row first get a backslash
// between them). So the path is written for the shell: in single quotes, with each quote, blank
// and dollar outside them behind a backslash (sway leaves a dollar after a backslash alone), and
// that goes to sway in double quotes, where those backslashes keep the quotes from ending sway's
// word and stay for the shell to read.
QString swayPathWord(const QString& path) {
    if (!path.startsWith(QLatin1Char('/')) || hasControlCharacter(path))
        return {};
    QString shell;
    bool quoted = false;
    for (const QChar c : path) {
        const bool outside = c == QLatin1Char('\'') || c == QLatin1Char('"') ||
                             c == QLatin1Char(' ') || c == QLatin1Char('$');
        if (outside == quoted) {
            shell += QLatin1Char('\'');
            quoted = !quoted;
        }
        if (outside)
            shell += QLatin1Char('\\');
        shell += c;
    }
    if (quoted)
        shell += QLatin1Char('\'');
    return QLatin1Char('"') + shell + QLatin1Char('"');
}

class SwayBackend final : public StoredWallpaperBackend {
public:
    explicit SwayBackend(std::unique_ptr<SwayIpc> ipc)
        : StoredWallpaperBackend(QStringLiteral("sway")), m_ipc(std::move(ipc)),
          m_socket(m_ipc->path()) {}

    QString name() const override { return QStringLiteral("sway"); }

protected:
    std::optional<Stored> readStored() override {
        const std::optional<QJsonArray> outputs = swaybgOutputs(m_socket);
        if (!outputs)
            return std::nullopt;
        // The outputs that show a picture come first: the first picture stands for the user's
        // wallpaper, and a colour is no picture.
        Stored stored;
        for (const bool colours : {false, true}) {
            for (const QJsonValue& value : *outputs) {
                const QJsonObject output = value.toObject();
                if ((output.value(QLatin1String("mode")).toString() ==
                     QLatin1String("solid_color")) != colours)
                    continue;
                const QString key = output.value(QLatin1String("output")).toString();
                stored.setting.insert(key, output);
                stored.pictures.append(output.value(QLatin1String("picture")).toString());
                stored.pictureKeys.append(key);
            }
        }
        return stored;
    }

    bool writeStored(const QJsonObject& setting) override {
        if (setting.isEmpty()) {
            // The user had no background: sway has no command that takes one away again, so
            // the swaybg it started for ours is ended, and sway draws what it drew before.
            QList<qint64> showingOurs;
            swaybgOutputs(m_socket, &showingOurs);
            for (const qint64 pid : showingOurs)
                ::kill(pid_t(pid), SIGTERM);
            return true;
        }
        // sway copies an `output *` background onto every output it holds a setting for, so the
        // wildcard goes first and each output's own after it. An output that had none of its own
        // then shows what the wildcard gave it before: the user's wildcard background, or, where
        // there was none, the bare colour (sway has no command that takes a background away).
        QStringList commands;
        const QJsonObject wildcard = setting.value(QLatin1String("*")).toObject();
        if (!wildcard.isEmpty()) {
            commands.append(command(wildcard));
        } else if (const std::optional<QJsonArray> now = swaybgOutputs(m_socket)) {
            for (const QJsonValue& value : *now) {
                if (!setting.contains(value.toObject().value(QLatin1String("output")).toString())) {
                    commands.append(swayBackgroundCommand(QStringLiteral("*"),
                                                          QLatin1String(kBareColour),
                                                          QStringLiteral("solid_color")));
                    break;
                }
            }
        }
        for (auto it = setting.begin(); it != setting.end(); ++it) {
            if (it.key() != QLatin1String("*"))
                commands.append(command(it.value().toObject()));
        }
        // A setting that cannot be handed back as it was is not replaced by a guess: the record
        // stays for a later restore.
        if (commands.contains(QString()))
            return false;
        return run(commands.join(QLatin1String("; ")));
    }

    bool showPicture(const QString& nativePath) override {
        const QString command =
            swayBackgroundCommand(QStringLiteral("*"), nativePath, QStringLiteral("fill"));
        return !command.isEmpty() && run(command);
    }

    bool showsMonitorPictures() const override { return true; }

    bool showMonitorPictures(const QList<MonitorPart>& parts) override {
        QStringList commands;
        for (const MonitorPart& part : parts) {
            const QString command = swayBackgroundCommand(part.monitor.connector, part.nativePath,
                                                          QStringLiteral("fill"));
            if (command.isEmpty())
                return false;
            commands.append(command);
        }
        return run(commands.join(QLatin1String("; ")));
    }

private:
    static QString command(const QJsonObject& background) {
        return swayBackgroundCommand(background.value(QLatin1String("output")).toString(),
                                     background.value(QLatin1String("picture")).toString(),
                                     background.value(QLatin1String("mode")).toString(),
                                     background.value(QLatin1String("fallback")).toString());
    }

    bool run(const QString& command) {
        const std::optional<QByteArray> reply = m_ipc->call(kRunCommand, command.toUtf8());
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

    std::unique_ptr<SwayIpc> m_ipc;
    QString m_socket;
};

} // namespace

QString swayBackgroundCommand(const QString& output, const QString& picture, const QString& mode,
                              const QString& fallback) {
    static const QRegularExpression colour(QStringLiteral("^#[0-9A-Fa-f]{6}([0-9A-Fa-f]{2})?$"));
    static const QStringList modes{QStringLiteral("stretch"), QStringLiteral("center"),
                                   QStringLiteral("fill"),    QStringLiteral("fit"),
                                   QStringLiteral("tile"),    QStringLiteral("solid_color")};
    if (!modes.contains(mode) || (!fallback.isEmpty() && !colour.match(fallback).hasMatch()))
        return {};
    const QString name = output == QLatin1String("*") ? output : swayWord(output);
    if (name.isEmpty())
        return {};
    QString command;
    if (mode == QLatin1String("solid_color")) {
        if (!colour.match(picture).hasMatch())
            return {};
        command = QStringLiteral("output %1 bg %2 solid_color").arg(name, picture);
    } else {
        const QString path = swayPathWord(picture);
        if (path.isEmpty())
            return {};
        command = QStringLiteral("output %1 bg %2 %3").arg(name, path, mode);
    }
    if (!fallback.isEmpty())
        command += QLatin1Char(' ') + fallback;
    return command;
}

std::unique_ptr<WallpaperBackend> createSwayWallpaperBackend(const QString& swaySocket) {
    if (swaySocket.isEmpty())
        return nullptr;
    auto ipc = std::make_unique<SwayIpc>(swaySocket);
    if (!ipc->call(kGetVersion, {}))
        return nullptr;
    auto backend = std::make_unique<SwayBackend>(std::move(ipc));
    backend->noteUserSetting();
    return backend;
}

} // namespace platform
