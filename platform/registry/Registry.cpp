#include "platform/registry/Registry.h"

#include "platform/drive/Drive.h"
#include "platform/text/Windows1252.h"

#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QMutex>
#include <QMutexLocker>
#include <QSaveFile>
#include <QStringDecoder>

#include <map>
#include <memory>
#include <optional>

namespace platform {

namespace {

struct Value {
    QString name;
    DWORD type = REG_NONE;
    QByteArray data;
    // Where the value was read from: the record that counts, and earlier records of the same name
    // that it overrides. -1 for a value made since the read. What was read is kept beside it, so
    // a value that was not changed keeps its own bytes.
    int record = -1;
    std::vector<int> overridden;
    DWORD readType = REG_NONE;
    QByteArray readData;
};

struct Key {
    QString name;
    bool fromFile = false;     // the file names it, as a key line or as a part of one
    std::vector<int> sections; // its key lines in the file
    std::vector<Value> values;
    std::vector<std::unique_ptr<Key>> children;

    Key* child(const QString& childName) const {
        for (const auto& c : children) {
            if (c->name.compare(childName, Qt::CaseInsensitive) == 0)
                return c.get();
        }
        return nullptr;
    }
    Value* value(const QString& valueName) {
        for (Value& v : values) {
            if (v.name.compare(valueName, Qt::CaseInsensitive) == 0)
                return &v;
        }
        return nullptr;
    }
};

struct Handle {
    HKEY root;
    QStringList path;
    REGSAM access;
};

constexpr REGSAM kWriteRights = KEY_SET_VALUE | KEY_CREATE_SUB_KEY | KEY_CREATE_LINK | DELETE;

QMutex g_mutex;
std::map<std::uint32_t, Handle> g_handles;
std::uint32_t g_nextHandle = 0x100;

bool isRoot(HKEY h) {
    return h == HKEY_CLASSES_ROOT || h == HKEY_CURRENT_USER || h == HKEY_LOCAL_MACHINE;
}

QString rootName(HKEY root) {
    if (root == HKEY_CLASSES_ROOT)
        return QStringLiteral("HKEY_CLASSES_ROOT");
    if (root == HKEY_CURRENT_USER)
        return QStringLiteral("HKEY_CURRENT_USER");
    return QStringLiteral("HKEY_LOCAL_MACHINE");
}

QString hiveDosPath(HKEY root) {
    if (root == HKEY_CLASSES_ROOT)
        return QStringLiteral("c:\\windows\\classes.reg");
    if (root == HKEY_CURRENT_USER)
        return QStringLiteral("c:\\windows\\user.reg");
    return QStringLiteral("c:\\windows\\system.reg");
}

// Resolves a handle to its root, path and rights (under g_mutex).
std::optional<Handle> lookup(HKEY h) {
    if (isRoot(h))
        return Handle{h, {}, KEY_ALL_ACCESS};
    const auto it = g_handles.find(static_cast<std::uint32_t>(h));
    if (it == g_handles.end())
        return std::nullopt;
    return it->second;
}

QStringList splitPath(const QString& subKey) {
    return subKey.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
}

// ---- The file layout ----------------------------------------------------------------------------

QString escapeText(const QString& text) {
    QString out;
    for (const QChar c : text) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            out += QLatin1Char('\\');
        out += c;
    }
    return out;
}

// Reads a quoted string starting at `pos` (on the opening quote); moves `pos` past the closing one.
std::optional<QString> readQuoted(const QString& line, qsizetype& pos) {
    if (pos >= line.size() || line.at(pos) != QLatin1Char('"'))
        return std::nullopt;
    QString out;
    for (++pos; pos < line.size(); ++pos) {
        const QChar c = line.at(pos);
        if (c == QLatin1Char('\\') && pos + 1 < line.size()) {
            out += line.at(++pos);
        } else if (c == QLatin1Char('"')) {
            ++pos;
            return out;
        } else {
            out += c;
        }
    }
    return std::nullopt;
}

bool isPlainText(const QByteArray& data) {
    if (data.isEmpty() || data.back() != '\0')
        return false;
    const QByteArray body = data.left(data.size() - 1);
    if (body.contains('\0') || body.contains('\r') || body.contains('\n'))
        return false;
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    const QString text = decoder(body);
    return !decoder.hasError() && text.toUtf8() == body;
}

QString formatValue(const Value& v) {
    QString line = v.name.isEmpty() ? QStringLiteral("@")
                                    : QLatin1Char('"') + escapeText(v.name) + QLatin1Char('"');
    line += QLatin1Char('=');
    if (v.type == REG_SZ && isPlainText(v.data)) {
        line += QLatin1Char('"') + escapeText(QString::fromUtf8(v.data.left(v.data.size() - 1))) +
                QLatin1Char('"');
    } else if (v.type == REG_DWORD && v.data.size() == 4) {
        const auto* b = reinterpret_cast<const std::uint8_t*>(v.data.constData());
        const DWORD d = b[0] | (b[1] << 8) | (b[2] << 16) | (DWORD(b[3]) << 24);
        line += QStringLiteral("dword:%1").arg(d, 8, 16, QLatin1Char('0'));
    } else {
        line += QStringLiteral("hex(%1):").arg(v.type, 0, 16);
        QStringList bytes;
        for (const char c : v.data)
            bytes += QStringLiteral("%1").arg(std::uint8_t(c), 2, 16, QLatin1Char('0'));
        line += bytes.join(QLatin1Char(','));
    }
    return line;
}

// Reads one value record; `hex` tells whether its data were written as bytes ("hex:" is binary,
// as regedit writes it).
std::optional<Value> parseValue(const QString& line, bool* hex) {
    Value v;
    qsizetype pos = 0;
    if (line.startsWith(QLatin1Char('@'))) {
        pos = 1;
    } else {
        const auto name = readQuoted(line, pos);
        if (!name || name->isEmpty())
            return std::nullopt;
        v.name = *name;
    }
    if (pos >= line.size() || line.at(pos) != QLatin1Char('='))
        return std::nullopt;
    ++pos;
    const QString rest = line.mid(pos);
    if (rest.startsWith(QLatin1Char('"'))) {
        qsizetype p = 0;
        const auto text = readQuoted(rest, p);
        if (!text || p != rest.size())
            return std::nullopt;
        v.type = REG_SZ;
        v.data = text->toUtf8();
        v.data.append('\0');
        return v;
    }
    if (rest.startsWith(QLatin1String("dword:"))) {
        bool ok = false;
        const QString digits = rest.mid(6);
        const DWORD d = digits.toUInt(&ok, 16);
        if (!ok || digits.size() != 8)
            return std::nullopt;
        v.type = REG_DWORD;
        for (int i = 0; i < 4; ++i)
            v.data.append(char((d >> (8 * i)) & 0xff));
        return v;
    }
    if (rest.startsWith(QLatin1String("hex(")) || rest.startsWith(QLatin1String("hex:"))) {
        bool ok = true;
        qsizetype start = 4;
        v.type = 3; // REG_BINARY
        if (rest.at(3) == QLatin1Char('(')) {
            const qsizetype close = rest.indexOf(QLatin1String("):"));
            if (close < 0)
                return std::nullopt;
            v.type = rest.mid(4, close - 4).toUInt(&ok, 16);
            start = close + 2;
        }
        if (!ok)
            return std::nullopt;
        *hex = true;
        const QString bytes = rest.mid(start);
        for (const QString& b : bytes.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
            const uint byte = b.trimmed().toUInt(&ok, 16);
            if (!ok || byte > 0xff)
                return std::nullopt;
            v.data.append(char(byte));
        }
        return v;
    }
    return std::nullopt;
}

Key* makePath(Key& root, const QStringList& path, bool* created = nullptr) {
    Key* k = &root;
    for (const QString& part : path) {
        Key* next = k->child(part);
        if (next == nullptr) {
            k->children.push_back(std::make_unique<Key>());
            next = k->children.back().get();
            next->name = part;
            if (created != nullptr)
                *created = true;
        }
        k = next;
    }
    return k;
}

Key* findPath(Key& root, const QStringList& path) {
    Key* k = &root;
    for (const QString& part : path) {
        k = k->child(part);
        if (k == nullptr)
            return nullptr;
    }
    return k;
}

// One key line and what follows it up to the next key line.
struct Section {
    int keyLine = 0;
    int end = 0;         // one past its last line
    int lastContent = 0; // its key line or the last line of its last value; new values go after it
};

// A value as written: its first line and, for a value continued with "\", the lines after it.
struct Record {
    int first = 0;
    int count = 1;
};

// What one hive file holds: its lines as they are (each with its own line end), the keys and
// values read from them, and whether every line was understood. A rewrite keeps every line that
// no change touches byte for byte, so only a hive read whole may be rewritten.
struct Hive {
    Key root;
    std::vector<QByteArray> lines;
    std::vector<Section> sections;
    std::vector<Record> records;
    QByteArray lineEnd = "\n"; // the file's own, for the lines a change adds
    bool whole = true;
};

// A line's text without its line end. Text is UTF-8; a line that is not is Windows-1252, as a file
// written on Windows holds it.
QString lineText(const QByteArray& line) {
    QByteArrayView bytes(line);
    if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.endsWith('\r'))
        bytes.chop(1);
    auto decoder = QStringDecoder(QStringDecoder::Utf8);
    QString text = decoder(bytes);
    return decoder.hasError() ? platform::text::decodeWindows1252(bytes) : text;
}

bool isHeader(const QString& line) {
    return line == QLatin1String("REGEDIT4") ||
           line == QLatin1String("Windows Registry Editor Version 5.00");
}

// Lines that cannot be read (a hand-edited mistake, another encoding such as UTF-16, a broken key
// line, keys of another root) are passed over, and the hive is marked as not read whole.
void parseHive(const QByteArray& bytes, HKEY root, Hive& hive) {
    const QString prefix = rootName(root);
    if (bytes.contains('\0'))
        hive.whole = false;
    for (qsizetype start = 0; start < bytes.size();) {
        const qsizetype nl = bytes.indexOf('\n', start);
        const qsizetype stop = nl < 0 ? bytes.size() : nl + 1;
        hive.lines.push_back(bytes.mid(start, stop - start));
        start = stop;
    }
    if (!hive.lines.empty() && hive.lines.front().endsWith("\r\n"))
        hive.lineEnd = "\r\n";

    Key* current = nullptr;
    const int count = int(hive.lines.size());
    for (int i = 0; i < count; ++i) {
        const QString line = lineText(hive.lines[size_t(i)]).trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')) || (i == 0 && isHeader(line)))
            continue;
        if (line.startsWith(QLatin1Char('['))) {
            if (!hive.sections.empty())
                hive.sections.back().end = i;
            // A key line without its "]" names no key: the values after it belong to none, and
            // certainly not to the key before it.
            current = nullptr;
            QStringList path = line.endsWith(QLatin1Char(']'))
                                   ? splitPath(line.mid(1, line.size() - 2))
                                   : QStringList();
            if (path.isEmpty() || path.first().compare(prefix, Qt::CaseInsensitive) != 0) {
                hive.whole = false;
                continue;
            }
            path.removeFirst();
            current = makePath(hive.root, path);
            for (Key* k = &hive.root; const QString& part : path) {
                k = k->child(part);
                k->fromFile = true;
            }
            current->sections.push_back(int(hive.sections.size()));
            hive.sections.push_back(Section{i, count, i});
            continue;
        }
        // A value written on several lines continues while a line ends in "\"; only the bytes of
        // a hex value are written that way.
        QString logical = line;
        int last = i;
        while (logical.endsWith(QLatin1Char('\\')) && last + 1 < count) {
            logical.chop(1);
            logical += lineText(hive.lines[size_t(++last)]).trimmed();
        }
        bool hex = false;
        auto v = current != nullptr ? parseValue(logical, &hex) : std::nullopt;
        const int first = i;
        i = last;
        if (!v || logical.endsWith(QLatin1Char('\\')) || (last > first && !hex)) {
            hive.whole = false;
            continue;
        }
        v->record = int(hive.records.size());
        v->readType = v->type;
        v->readData = v->data;
        hive.records.push_back(Record{first, last - first + 1});
        hive.sections.back().lastContent = last;
        if (Value* existing = current->value(v->name)) {
            v->overridden = existing->overridden;
            v->overridden.push_back(existing->record);
            v->name = existing->name;
            *existing = *v;
        } else {
            current->values.push_back(*v);
        }
    }
}

// The hive's keys and values in the file's layout, every key listed (empty ones too).
void formatKey(const Key& key, const QString& path, QString& out) {
    out += QLatin1Char('[') + path + QStringLiteral("]\n");
    for (const Value& v : key.values)
        out += formatValue(v) + QLatin1Char('\n');
    out += QLatin1Char('\n');
    for (const auto& c : key.children)
        formatKey(*c, path + QLatin1Char('\\') + c->name, out);
}

bool isEmpty(const Key& root) {
    return root.values.empty() && root.children.empty();
}

QString formatHive(const Hive& hive, HKEY root) {
    QString out = QStringLiteral("REGEDIT4\n\n");
    if (!hive.root.values.empty()) {
        out += QLatin1Char('[') + rootName(root) + QStringLiteral("]\n");
        for (const Value& v : hive.root.values)
            out += formatValue(v) + QLatin1Char('\n');
        out += QLatin1Char('\n');
    }
    for (const auto& c : hive.root.children)
        formatKey(*c, rootName(root) + QLatin1Char('\\') + c->name, out);
    return out;
}

// The file after a change: the lines read, less those of removed keys and values, with changed
// values rewritten in place, new values after the last value of their key, and new keys at the
// end. Every other line stays byte for byte.
struct Rewrite {
    const Hive& hive;
    std::vector<bool> liveSection;
    std::vector<bool> liveRecord;
    std::map<int, QByteArray> replaced; // by first line of a record
    std::map<int, QByteArray> after;    // by line
    QByteArray appended;

    explicit Rewrite(const Hive& h)
        : hive(h), liveSection(h.sections.size(), false), liveRecord(h.records.size(), false) {}

    QByteArray line(const QString& text) const { return text.toUtf8() + hive.lineEnd; }

    void walk(const Key& key, const QString& path) {
        QByteArray added;
        for (const Value& v : key.values) {
            if (v.record < 0) {
                added += line(formatValue(v));
                continue;
            }
            liveRecord[size_t(v.record)] = true;
            for (const int r : v.overridden)
                liveRecord[size_t(r)] = true;
            if (v.type != v.readType || v.data != v.readData)
                replaced[hive.records[size_t(v.record)].first] = line(formatValue(v));
        }
        for (const int s : key.sections)
            liveSection[size_t(s)] = true;
        if (!key.sections.empty()) {
            after[hive.sections[size_t(key.sections.back())].lastContent] += added;
        } else if (!key.fromFile || !added.isEmpty()) {
            appended += line(QLatin1Char('[') + path + QLatin1Char(']')) + added + hive.lineEnd;
        }
        for (const auto& c : key.children)
            walk(*c, path + QLatin1Char('\\') + c->name);
    }

    QByteArray result() const {
        std::vector<bool> dropped(hive.lines.size(), false);
        for (size_t s = 0; s < hive.sections.size(); ++s) {
            for (int i = hive.sections[s].keyLine; !liveSection[s] && i < hive.sections[s].end; ++i)
                dropped[size_t(i)] = true;
        }
        for (size_t r = 0; r < hive.records.size(); ++r) {
            const Record& rec = hive.records[r];
            for (int i = rec.first; i < rec.first + rec.count; ++i) {
                if (!liveRecord[r] || (i > rec.first && replaced.count(rec.first) != 0))
                    dropped[size_t(i)] = true;
            }
        }
        QByteArray out;
        for (size_t i = 0; i < hive.lines.size(); ++i) {
            const auto rep = replaced.find(int(i));
            if (!dropped[i])
                out += rep != replaced.end() ? rep->second : hive.lines[i];
            const auto add = after.find(int(i));
            if (add != after.end())
                out += add->second;
        }
        if (!appended.isEmpty()) {
            if (hive.lines.empty())
                out = "REGEDIT4" + hive.lineEnd + hive.lineEnd;
            else if (!out.isEmpty() && !out.endsWith('\n'))
                out += hive.lineEnd;
            out += appended;
        }
        return out;
    }
};

QByteArray rewriteHive(const Hive& hive, HKEY root) {
    Rewrite rewrite(hive);
    rewrite.walk(hive.root, rootName(root));
    return rewrite.result();
}

// True when a file holds nothing but its header and blank lines.
bool onlyHeader(const QByteArray& bytes) {
    for (const QByteArray& raw : bytes.split('\n')) {
        const QString line = lineText(raw).trimmed();
        if (!line.isEmpty() && !isHeader(line))
            return false;
    }
    return true;
}

bool hiveWritable(HKEY root) {
    const QFileInfo file(nativePath(hiveDosPath(root)));
    const QFileInfo dir(file.absolutePath());
    return dir.isWritable() && (!file.exists() || file.isWritable());
}

Hive loadHive(HKEY root) {
    Hive hive;
    hive.root.fromFile = true; // the root is there with or without a line of its own
    QFile file(nativePath(hiveDosPath(root)));
    if (file.open(QIODevice::ReadOnly))
        parseHive(file.readAll(), root, hive);
    return hive;
}

// Runs `body` on the hive of `root`. A body that reports a change (its bool out-parameter) gets
// the hive written back; the lock keeps another writer from slipping in between read and write.
template <typename Body> LONG withHive(HKEY root, bool writing, Body body) {
    const QString path = nativePath(hiveDosPath(root));
    if (!writing) {
        Hive hive = loadHive(root);
        bool changed = false;
        return body(hive.root, changed);
    }
    if (!hiveWritable(root))
        return ERROR_ACCESS_DENIED;
    QLockFile lock(path + QStringLiteral(".lck"));
    if (!lock.tryLock(10000))
        return ERROR_CANTWRITE;
    Hive hive = loadHive(root);
    if (!hive.whole)
        return ERROR_BADDB;
    bool changed = false;
    const LONG result = body(hive.root, changed);
    if (result != ERROR_SUCCESS || !changed)
        return result;
    const QByteArray bytes = rewriteHive(hive, root);
    if (isEmpty(hive.root) && onlyHeader(bytes)) {
        // Nothing left: no empty file stays behind where there was none before.
        return QFile::remove(path) || !QFile::exists(path) ? ERROR_SUCCESS : ERROR_CANTWRITE;
    }
    QSaveFile out(path);
    if (!out.open(QIODevice::WriteOnly))
        return ERROR_CANTWRITE;
    out.write(bytes);
    if (!out.commit())
        return ERROR_CANTWRITE;
    return ERROR_SUCCESS;
}

HKEY newHandle(HKEY root, const QStringList& path, REGSAM access) {
    const std::uint32_t id = g_nextHandle++;
    g_handles[id] = Handle{root, path, access};
    return HKEY{id};
}

// Runs `body` on the key that the open handle `hKey` names, when the handle was opened with every
// right in `access`. A key deleted since the handle was opened answers ERROR_KEY_DELETED.
template <typename Body> LONG withOpenKey(HKEY hKey, REGSAM access, bool writing, Body body) {
    QMutexLocker locker(&g_mutex);
    const auto h = lookup(hKey);
    if (!h)
        return ERROR_INVALID_HANDLE;
    if ((h->access & access) != access)
        return ERROR_ACCESS_DENIED;
    return withHive(h->root, writing, [&](Key& hive, bool& changed) {
        Key* key = findPath(hive, h->path);
        if (key == nullptr)
            return ERROR_KEY_DELETED;
        return body(*key, changed);
    });
}

} // namespace

LONG RegOpenKeyExA(HKEY hKey, const QString& subKey, DWORD ulOptions, REGSAM samDesired,
                   HKEY* phkResult) {
    if (phkResult == nullptr || ulOptions != 0)
        return ERROR_INVALID_PARAMETER;
    *phkResult = HKEY_NULL;
    QMutexLocker locker(&g_mutex);
    const auto h = lookup(hKey);
    if (!h)
        return ERROR_INVALID_HANDLE;
    if ((samDesired & kWriteRights) != 0 && !hiveWritable(h->root))
        return ERROR_ACCESS_DENIED;
    const QStringList path = h->path + splitPath(subKey);
    const LONG rc = withHive(h->root, false, [&](Key& hive, bool&) {
        if (findPath(hive, h->path) == nullptr)
            return ERROR_KEY_DELETED;
        return findPath(hive, path) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc == ERROR_SUCCESS)
        *phkResult = newHandle(h->root, path, samDesired);
    return rc;
}

LONG RegCreateKeyExA(HKEY hKey, const QString& subKey, DWORD dwOptions, REGSAM samDesired,
                     HKEY* phkResult, DWORD* lpdwDisposition) {
    if (phkResult == nullptr || dwOptions != 0)
        return ERROR_INVALID_PARAMETER;
    *phkResult = HKEY_NULL;
    QMutexLocker locker(&g_mutex);
    const auto h = lookup(hKey);
    if (!h)
        return ERROR_INVALID_HANDLE;
    const QStringList rel = splitPath(subKey);
    const QStringList path = h->path + rel;
    bool created = false;
    LONG rc = withHive(h->root, false, [&](Key& hive, bool&) {
        if (findPath(hive, h->path) == nullptr)
            return ERROR_KEY_DELETED;
        return findPath(hive, path) != nullptr ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
    });
    if (rc == ERROR_FILE_NOT_FOUND) {
        if ((h->access & KEY_CREATE_SUB_KEY) == 0)
            return ERROR_ACCESS_DENIED;
        rc = withHive(h->root, true, [&](Key& hive, bool& changed) {
            if (findPath(hive, h->path) == nullptr)
                return ERROR_KEY_DELETED;
            makePath(hive, path, &created);
            changed = created;
            return ERROR_SUCCESS;
        });
    }
    if (rc != ERROR_SUCCESS)
        return rc;
    if ((samDesired & kWriteRights) != 0 && !hiveWritable(h->root))
        return ERROR_ACCESS_DENIED;
    if (lpdwDisposition != nullptr)
        *lpdwDisposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
    *phkResult = newHandle(h->root, path, samDesired);
    return ERROR_SUCCESS;
}

LONG RegCloseKey(HKEY hKey) {
    QMutexLocker locker(&g_mutex);
    if (isRoot(hKey))
        return ERROR_SUCCESS;
    return g_handles.erase(static_cast<std::uint32_t>(hKey)) == 1 ? ERROR_SUCCESS
                                                                  : ERROR_INVALID_HANDLE;
}

LONG RegQueryValueExA(HKEY hKey, const QString& valueName, DWORD* lpType,
                      std::vector<std::uint8_t>* lpData, DWORD* lpcbData) {
    if (lpData != nullptr && lpcbData == nullptr)
        return ERROR_INVALID_PARAMETER;
    return withOpenKey(hKey, KEY_QUERY_VALUE, false, [&](Key& key, bool&) {
        const Value* v = key.value(valueName);
        if (v == nullptr)
            return ERROR_FILE_NOT_FOUND;
        const auto size = DWORD(v->data.size());
        if (lpType != nullptr)
            *lpType = v->type;
        if (lpData != nullptr && *lpcbData < size) {
            *lpcbData = size;
            return ERROR_MORE_DATA;
        }
        if (lpData != nullptr)
            lpData->assign(v->data.begin(), v->data.end());
        if (lpcbData != nullptr)
            *lpcbData = size;
        return ERROR_SUCCESS;
    });
}

LONG RegSetValueExA(HKEY hKey, const QString& valueName, DWORD dwType,
                    const std::vector<std::uint8_t>& data) {
    return withOpenKey(hKey, KEY_SET_VALUE, true, [&](Key& key, bool& changed) {
        const QByteArray bytes(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
        Value* v = key.value(valueName);
        if (v == nullptr) {
            v = &key.values.emplace_back();
            v->name = valueName;
        }
        v->type = dwType;
        v->data = bytes;
        changed = true;
        return ERROR_SUCCESS;
    });
}

LONG RegDeleteValueA(HKEY hKey, const QString& valueName) {
    return withOpenKey(hKey, KEY_SET_VALUE, true, [&](Key& key, bool& changed) {
        for (auto it = key.values.begin(); it != key.values.end(); ++it) {
            if (it->name.compare(valueName, Qt::CaseInsensitive) == 0) {
                key.values.erase(it);
                changed = true;
                return ERROR_SUCCESS;
            }
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

namespace {

LONG deleteKey(HKEY hKey, const QString& subKey, bool tree) {
    QMutexLocker locker(&g_mutex);
    const auto h = lookup(hKey);
    if (!h)
        return ERROR_INVALID_HANDLE;
    const REGSAM needed = tree ? (DELETE | KEY_ENUMERATE_SUB_KEYS | KEY_QUERY_VALUE) : 0;
    if ((h->access & needed) != needed)
        return ERROR_ACCESS_DENIED;
    const QStringList rel = splitPath(subKey);
    // Removing a root's own contents wholesale is never asked for; refuse it outright.
    if (!tree && rel.isEmpty())
        return ERROR_INVALID_PARAMETER;
    const QStringList path = h->path + rel;
    return withHive(h->root, true, [&](Key& hive, bool& changed) {
        Key* parent = findPath(hive, h->path);
        if (parent == nullptr)
            return ERROR_KEY_DELETED;
        if (rel.isEmpty()) {
            changed = !parent->children.empty() || !parent->values.empty();
            parent->children.clear();
            parent->values.clear();
            return ERROR_SUCCESS;
        }
        Key* owner = findPath(hive, path.mid(0, path.size() - 1));
        if (owner == nullptr)
            return ERROR_FILE_NOT_FOUND;
        for (auto it = owner->children.begin(); it != owner->children.end(); ++it) {
            if ((*it)->name.compare(path.last(), Qt::CaseInsensitive) != 0)
                continue;
            if (!tree && !(*it)->children.empty())
                return ERROR_ACCESS_DENIED;
            owner->children.erase(it);
            changed = true;
            return ERROR_SUCCESS;
        }
        return ERROR_FILE_NOT_FOUND;
    });
}

} // namespace

LONG RegDeleteKeyA(HKEY hKey, const QString& subKey) {
    return deleteKey(hKey, subKey, false);
}

LONG RegDeleteTreeA(HKEY hKey, const QString& subKey) {
    return deleteKey(hKey, subKey, true);
}

namespace {

// Lists the names of a key's children or values, for a handle opened with `access`.
template <typename Names>
LONG enumNames(HKEY hKey, QStringList* names, REGSAM access, Names collect) {
    if (names == nullptr)
        return ERROR_INVALID_PARAMETER;
    return withOpenKey(hKey, access, false, [&](Key& key, bool&) {
        names->clear();
        collect(key, names);
        return ERROR_SUCCESS;
    });
}

} // namespace

LONG RegEnumKeyNames(HKEY hKey, QStringList* names) {
    return enumNames(hKey, names, KEY_ENUMERATE_SUB_KEYS, [](const Key& key, QStringList* out) {
        for (const auto& c : key.children)
            out->append(c->name);
    });
}

LONG RegEnumValueNames(HKEY hKey, QStringList* names) {
    return enumNames(hKey, names, KEY_QUERY_VALUE, [](const Key& key, QStringList* out) {
        for (const Value& v : key.values)
            out->append(v.name);
    });
}

LONG regSetString(HKEY hKey, const QString& valueName, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::vector<std::uint8_t> data(bytes.begin(), bytes.end());
    data.push_back(0);
    return RegSetValueExA(hKey, valueName, REG_SZ, data);
}

LONG regSetDword(HKEY hKey, const QString& valueName, DWORD value) {
    const std::vector<std::uint8_t> data{std::uint8_t(value), std::uint8_t(value >> 8),
                                         std::uint8_t(value >> 16), std::uint8_t(value >> 24)};
    return RegSetValueExA(hKey, valueName, REG_DWORD, data);
}

LONG regQueryString(HKEY hKey, const QString& valueName, QString* text) {
    if (text == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    DWORD size = 0xffffffffu;
    const LONG rc = RegQueryValueExA(hKey, valueName, &type, &data, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_SZ)
        return ERROR_DATATYPE_MISMATCH;
    if (!data.empty() && data.back() == 0)
        data.pop_back();
    *text = QString::fromUtf8(reinterpret_cast<const char*>(data.data()), qsizetype(data.size()));
    return ERROR_SUCCESS;
}

LONG regQueryDword(HKEY hKey, const QString& valueName, DWORD* value) {
    if (value == nullptr)
        return ERROR_INVALID_PARAMETER;
    DWORD type = REG_NONE;
    std::vector<std::uint8_t> data;
    DWORD size = 0xffffffffu;
    const LONG rc = RegQueryValueExA(hKey, valueName, &type, &data, &size);
    if (rc != ERROR_SUCCESS)
        return rc;
    if (type != REG_DWORD || data.size() != 4)
        return ERROR_DATATYPE_MISMATCH;
    *value = data[0] | (data[1] << 8) | (data[2] << 16) | (DWORD(data[3]) << 24);
    return ERROR_SUCCESS;
}

QString regDumpHive(HKEY root) {
    if (!isRoot(root))
        return {};
    QMutexLocker locker(&g_mutex);
    return formatHive(loadHive(root), root);
}

bool regHiveIntact(HKEY root) {
    if (!isRoot(root))
        return false;
    QMutexLocker locker(&g_mutex);
    return loadHive(root).whole;
}

QString regHiveFile(HKEY root) {
    return isRoot(root) ? nativePath(hiveDosPath(root)) : QString();
}

} // namespace platform
