#include "platform/wallpaper/PcmanfmFormats.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QScopeGuard>
#include <QStringView>

#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <vector>

namespace platform {

namespace {

// The leading number of `text` as C's atoi reads it (blanks, a sign, digits), 0 without one.
int leadingNumber(QStringView text) {
    qsizetype i = 0;
    while (i < text.size() && text.at(i).unicode() < 128 && text.at(i).isSpace())
        ++i;
    bool negative = false;
    if (i < text.size() && (text.at(i) == QLatin1Char('-') || text.at(i) == QLatin1Char('+')))
        negative = text.at(i++) == QLatin1Char('-');
    qint64 number = 0;
    for (; i < text.size() && text.at(i).isDigit() && text.at(i).unicode() < 128; ++i)
        number = std::min<qint64>(number * 10 + (text.at(i).unicode() - '0'), INT_MAX);
    return int(negative ? -number : number);
}

} // namespace

QString pcmanfmRuntimeFolder() {
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (!runtime.isEmpty())
        return runtime;
    const QString cache = qEnvironmentVariable("XDG_CACHE_HOME");
    if (!cache.isEmpty())
        return cache;
    return QDir::homePath() + QStringLiteral("/.cache");
}

// The folder this process runs in, byte for byte: a name that is not valid UTF-8 must reach
// pcmanfm as it is.
QByteArray currentFolderBytes() {
    std::vector<char> buffer(4096);
    while (::getcwd(buffer.data(), buffer.size()) == nullptr) {
        if (errno != ERANGE || buffer.size() > (1u << 20))
            return QByteArrayLiteral("/"); // as GLib answers when the folder cannot be named
        buffer.resize(buffer.size() * 2);
    }
    return QByteArray(buffer.data());
}

// A string value of pcmanfm's key file: "" where the file, the group or the key is missing. pcmanfm
// reads it unescaped as GLib does, but writes the text as it is, so a value that is not a valid
// escaped one (a path with a backslash before a blank) is taken as written.
QString pcmanfmKeyFileValue(const QString& file, const char* group, const QString& key) {
    GKeyFile* keys = g_key_file_new();
    const auto free = qScopeGuard([&] { g_key_file_free(keys); });
    if (!g_key_file_load_from_file(keys, QFile::encodeName(file).constData(), G_KEY_FILE_NONE,
                                   nullptr))
        return {};
    const QByteArray name = key.toUtf8();
    gchar* text = g_key_file_get_string(keys, group, name.constData(), nullptr);
    if (!text)
        text = g_key_file_get_value(keys, group, name.constData(), nullptr);
    const QString value = QString::fromUtf8(text);
    g_free(text);
    return value;
}

// Sets string values of pcmanfm's key file, escaped as GLib escapes them so that pcmanfm reads
// them back as they are; comments and every other key kept. An empty value removes the key. A
// file GLib cannot read is left alone.
bool setPcmanfmKeyFileValues(const QString& file, const char* group,
                             const QList<std::pair<QString, QString>>& values) {
    GKeyFile* keys = g_key_file_new();
    const auto free = qScopeGuard([&] { g_key_file_free(keys); });
    const QByteArray path = QFile::encodeName(file);
    if (QFileInfo::exists(file) &&
        !g_key_file_load_from_file(
            keys, path.constData(),
            GKeyFileFlags(G_KEY_FILE_KEEP_COMMENTS | G_KEY_FILE_KEEP_TRANSLATIONS), nullptr))
        return false;
    for (const auto& [key, text] : values) {
        const QByteArray name = key.toUtf8();
        if (text.isEmpty())
            g_key_file_remove_key(keys, group, name.constData(), nullptr);
        else
            g_key_file_set_string(keys, group, name.constData(), text.toUtf8().constData());
    }
    // Written to a sibling and renamed over the file.
    return g_key_file_save_to_file(keys, path.constData(), nullptr);
}

bool replaceIniValues(const QString& file, const char* section,
                      const QList<std::pair<QByteArray, QByteArray>>& values) {
    QByteArray text;
    if (QFileInfo::exists(file)) {
        QFile in(file);
        if (!in.open(QIODevice::ReadOnly))
            return false;
        text = in.readAll();
    }
    QList<QByteArray> lines = text.split('\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    const QByteArray header = '[' + QByteArray(section) + ']';
    qsizetype start = -1; // the line after the section's header
    qsizetype end = -1;   // the line after the section's last key
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QByteArray line = lines.at(i).trimmed();
        if (line.startsWith('[')) {
            if (start >= 0)
                break;
            if (line == header)
                start = end = i + 1;
        } else if (start >= 0 && !line.isEmpty()) {
            end = i + 1;
        }
    }
    if (start < 0) {
        if (!lines.isEmpty() && !lines.last().trimmed().isEmpty())
            lines.append(QByteArray());
        lines.append(header);
        start = end = lines.size();
    }
    for (const auto& [key, value] : values) {
        qsizetype at = -1;
        for (qsizetype i = start; i < end && at < 0; ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype equals = line.indexOf('=');
            if (equals > 0 && line.left(equals).trimmed() == key)
                at = i;
        }
        if (value.isNull()) {
            if (at >= 0) {
                lines.removeAt(at);
                --end;
            }
        } else if (at >= 0) {
            lines[at] = key + '=' + value;
        } else {
            lines.insert(end++, key + '=' + value);
        }
    }
    QSaveFile out(file);
    if (!out.open(QIODevice::WriteOnly))
        return false;
    for (const QByteArray& line : lines)
        out.write(line + '\n');
    return out.commit();
}

QByteArray pcmanfmQtSettingsValue(const QString& text) {
    QByteArray value;
    // A leading '@' marks a typed value to QSettings; a plain one is doubled.
    if (text.startsWith(QLatin1Char('@')))
        value += '@';
    bool needsQuotes = false;
    bool escapeNextIfHexDigit = false;
    for (const QChar unit : text) {
        const char16_t ch = unit.unicode();
        if (ch == u';' || ch == u',' || ch == u'=')
            needsQuotes = true;
        // A hex digit right after a \x escape would read as part of it.
        if (escapeNextIfHexDigit && ch < 128 && std::isxdigit(int(ch))) {
            value += "\\x" + QByteArray::number(ch, 16);
            continue;
        }
        escapeNextIfHexDigit = false;
        switch (ch) {
        case u'\0':
            value += "\\0";
            escapeNextIfHexDigit = true;
            break;
        case u'\a':
            value += "\\a";
            break;
        case u'\b':
            value += "\\b";
            break;
        case u'\f':
            value += "\\f";
            break;
        case u'\n':
            value += "\\n";
            break;
        case u'\r':
            value += "\\r";
            break;
        case u'\t':
            value += "\\t";
            break;
        case u'\v':
            value += "\\v";
            break;
        case u'"':
            value += "\\\"";
            break;
        case u'\\':
            value += "\\\\";
            break;
        default:
            if (ch <= 0x1f || ch >= 0x7f) {
                value += "\\x" + QByteArray::number(ch, 16);
                escapeNextIfHexDigit = true;
            } else {
                value += char(ch);
            }
        }
    }
    if (needsQuotes || value.startsWith(' ') || value.endsWith(' '))
        value = '"' + value + '"';
    return value;
}

QByteArray pcmanfmEscapedLine(const QByteArray& text) {
    QByteArray line;
    line.reserve(text.size());
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        switch (byte) {
        case '\b':
            line += "\\b";
            break;
        case '\f':
            line += "\\f";
            break;
        case '\n':
            line += "\\n";
            break;
        case '\r':
            line += "\\r";
            break;
        case '\t':
            line += "\\t";
            break;
        case '\v':
            line += "\\v";
            break;
        case '\\':
            line += "\\\\";
            break;
        case '"':
            line += "\\\"";
            break;
        default:
            if (byte < 0x20 || byte >= 0x7f) {
                line += '\\';
                line += char('0' + ((byte >> 6) & 7));
                line += char('0' + ((byte >> 3) & 7));
                line += char('0' + (byte & 7));
            } else {
                line += c;
            }
        }
    }
    return line;
}

QString pcmanfmSocketPath(const QString& display, const QString& runtimeDir) {
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    if (colon < 0 || runtimeDir.isEmpty())
        return {};
    return runtimeDir + QStringLiteral("/pcmanfm-socket-") + display.left(colon) +
           QLatin1Char('-') + QString::number(leadingNumber(QStringView(display).mid(colon + 1)));
}

int pcmanfmScreenOf(const QString& display) {
    const qsizetype colon = display.lastIndexOf(QLatin1Char(':'));
    const qsizetype dot = display.indexOf(QLatin1Char('.'), colon + 1);
    if (colon < 0 || dot < 0)
        return 0;
    return std::max(0, leadingNumber(QStringView(display).mid(dot + 1)));
}

QByteArray pcmanfmWallpaperRequest(const QByteArray& folder, int screen, const QString& picture,
                                   const QString& mode) {
    QByteArray request = pcmanfmEscapedLine(folder) + '\n' + QByteArray::number(screen) + '\n';
    // The options in the order pcmanfm's client lists them. An empty value is not sent: pcmanfm
    // skips empty lines. A value that looks like an option goes after a "--" line, as there.
    const auto option = [&](const char* name, const QString& value) {
        if (value.isEmpty())
            return;
        const QByteArray bytes = QFile::encodeName(value);
        request += QByteArray("--") + name + '\n';
        if (bytes.startsWith("--"))
            request += "--\n";
        request += pcmanfmEscapedLine(bytes) + '\n';
    };
    option("set-wallpaper", picture);
    option("wallpaper-mode", mode);
    return request;
}

} // namespace platform
