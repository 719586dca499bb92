#include "platform/profile/ProfileDocument.h"

#include "platform/text/Windows1252.h"

#include <QStringDecoder>

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace platform::profile {

namespace {

QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const unsigned char* p, qsizetype n) {
    qsizetype i = 0;
    while (i < n) {
        // Profile text is mostly ASCII: eight bytes are passed over at once while none has its
        // top bit set.
        while (n - i >= 8) {
            quint64 word;
            std::memcpy(&word, p + i, sizeof word);
            if ((word & 0x8080808080808080ULL) != 0)
                break;
            i += 8;
        }
        if (i >= n)
            break;
        const unsigned char c = p[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        int extra = 0;
        unsigned int min = 0;
        unsigned int cp = 0;
        if (c >= 0xC2 && c <= 0xDF) {
            extra = 1;
            cp = c & 0x1F;
            min = 0x80;
        } else if (c >= 0xE0 && c <= 0xEF) {
            extra = 2;
            cp = c & 0x0F;
            min = 0x800;
        } else if (c >= 0xF0 && c <= 0xF4) {
            extra = 3;
            cp = c & 0x07;
            min = 0x10000;
        } else {
            return false;
        }
        if (n - i <= extra)
            return false;
        for (int k = 1; k <= extra; ++k) {
            const unsigned char cc = p[i + k];
            if ((cc & 0xC0) != 0x80)
                return false;
            cp = (cp << 6) | (cc & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += extra + 1;
    }
    return true;
}

bool hasForbiddenChar(const QString& text) {
    for (const QChar c : text) {
        if (c == QLatin1Char('\r') || c == QLatin1Char('\n') || c.unicode() == 0)
            return true;
    }
    return false;
}

} // namespace

namespace {

char16_t lowerAscii(char16_t c) {
    return c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c;
}

QString foldTrimmed(QStringView trimmed) {
    for (const QChar c : trimmed) {
        if (c.unicode() >= 0x80)
            return trimmed.toString().toCaseFolded();
    }
    QString folded(trimmed.size(), Qt::Uninitialized);
    QChar* out = folded.data();
    for (qsizetype i = 0; i < trimmed.size(); ++i)
        out[i] = QChar(lowerAscii(trimmed[i].unicode()));
    return folded;
}

// As foldTrimmed, into a buffer that names of the usual length never take off the stack.
template <typename Buffer> void foldTrimmedInto(QStringView trimmed, Buffer& out) {
    out.resize(trimmed.size());
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c >= 0x80) {
            const QString folded = trimmed.toString().toCaseFolded();
            out.resize(folded.size());
            std::copy(folded.cbegin(), folded.cend(), out.begin());
            return;
        }
        out[i] = QChar(lowerAscii(c));
    }
}

QByteArrayView trimBytes(QByteArrayView bytes) {
    qsizetype begin = 0;
    qsizetype end = bytes.size();
    while (begin < end && isBlank(bytes[begin]))
        ++begin;
    while (end > begin && isBlank(bytes[end - 1]))
        --end;
    return bytes.sliced(begin, end - begin);
}

// Whether the trimmed name `asked` and the trimmed name bytes `name` are the same ASCII name but
// for case; false when either is not ASCII.
bool sameAsciiName(QStringView asked, QByteArrayView name) {
    if (asked.size() != name.size())
        return false;
    for (qsizetype i = 0; i < asked.size(); ++i) {
        const char16_t c = asked[i].unicode();
        const auto b = static_cast<unsigned char>(name[i]);
        if (c >= 0x80 || b >= 0x80 || lowerAscii(c) != lowerAscii(b))
            return false;
    }
    return true;
}

quint32 hashOf(QStringView folded) {
    return quint32(qHash(folded, QHashSeed::globalSeed()));
}

QStringView viewOf(const QVarLengthArray<QChar, 64>& folded) {
    return QStringView(folded.constData(), folded.size());
}

// Key names are few; up to this many are found by comparing them in turn.
constexpr size_t kFewKeyNames = 16;
// A section with more keys than this gets an index of them.
constexpr int kScanLimit = 16;

} // namespace

QString foldName(const QString& name) {
    return foldTrimmed(trimBlanks(QStringView(name)));
}

ProfileDocument ProfileDocument::parse(const QByteArray& bytes) {
    ProfileDocument doc;
    doc.m_bytes = bytes;
    const char* data = bytes.constData();
    const qsizetype size = bytes.size();
    qsizetype start = 0;
    if (size >= 3 && bytes.startsWith("\xEF\xBB\xBF")) {
        doc.m_bomSize = 3;
        start = 3;
    }
    doc.m_windows1252 =
        !isValidUtf8(reinterpret_cast<const unsigned char*>(data) + start, size - start);

    // Room for the sections is made at once rather than by growing the lists step by step: a "["
    // that opens a line always opens a section (indented headers are left to the growing).
    qsizetype headers = 0;
    for (const char* at = data + start;
         (at = static_cast<const char*>(std::memchr(at, '[', size_t(data + size - at)))) != nullptr;
         ++at) {
        if (at == data + start || at[-1] == '\n' || at[-1] == '\r')
            ++headers;
    }
    doc.m_sections.reserve(size_t(headers) + 1);
    // A catalogue entry is a header and three keys.
    doc.m_lines.reserve(size_t(headers) * 4 + 16);
    doc.growTable(headers);

    // Lines end in LF, CR LF or a CR alone (older editors); all three read alike.
    bool endSeen = false;
    // Where the next CR is, found once ahead of the lines: most files have none, or one on every
    // line, and either way the search is one pass over the bytes rather than a test per byte.
    qsizetype nextCr = -1;
    while (start < size) {
        if (nextCr < start) {
            const void* cr = std::memchr(data + start, '\r', size_t(size - start));
            nextCr = cr ? static_cast<const char*>(cr) - data : size;
        }
        const void* lf = std::memchr(data + start, '\n', size_t(qMin(nextCr, size) - start));
        const qsizetype stop = lf ? static_cast<const char*>(lf) - data : qMin(nextCr, size);
        if (stop == size) {
            doc.addLine(qint32(start), qint32(size - start), End::None);
            break;
        }
        End end = End::Lf;
        qsizetype next = stop + 1;
        if (data[stop] == '\r') {
            if (next < size && data[next] == '\n') {
                end = End::CrLf;
                ++next;
            } else {
                end = End::Cr;
            }
        }
        if (!endSeen) {
            doc.m_newLine = end;
            endSeen = true;
        }
        doc.addLine(qint32(start), qint32(stop - start), end);
        start = next;
    }
    return doc;
}

QByteArrayView ProfileDocument::text(const Line& line) const {
    const QByteArray& store = line.written ? m_arena : m_bytes;
    return QByteArrayView(store.constData() + line.start, line.size);
}

ProfileDocument::Line ProfileDocument::written(qsizetype mark, End end) const {
    return Line{qint32(mark), qint32(m_arena.size() - mark), -1, true, end};
}

void ProfileDocument::release(const Line& old) {
    if (!old.written)
        return;
    m_garbage += old.size;
    // Rewriting the same values again and again must not grow memory without end.
    if (m_garbage < 1024 * 1024 || m_garbage < m_arena.size() / 2)
        return;
    QByteArray compact;
    compact.reserve(m_arena.size() - m_garbage);
    for (const Section& section : m_sections) {
        for (qint32 i = 0; i < section.lineCount; ++i) {
            Line& kept = m_lines[size_t(section.firstLine + i)];
            if (!kept.written)
                continue;
            const qint32 start = qint32(compact.size());
            compact.append(m_arena.constData() + kept.start, kept.size);
            kept.start = start;
        }
    }
    m_arena = std::move(compact);
    m_garbage = 0;
}

// Lines are added to a section only when it is the last run of m_lines; a section elsewhere is
// copied to the end first, and the runs left behind are dropped once they are half of the list.
void ProfileDocument::moveToEnd(Section& section) {
    const size_t from = size_t(section.firstLine);
    const size_t count = size_t(section.lineCount);
    if (from + count == m_lines.size())
        return;
    if (m_lineGarbage + qsizetype(count) > 1024 &&
        size_t(m_lineGarbage) + count > m_lines.size() / 2) {
        std::vector<Line> compact;
        compact.reserve(m_lines.size() - size_t(m_lineGarbage) + 16);
        for (Section& kept : m_sections) {
            if (&kept == &section)
                continue;
            const auto begin = m_lines.begin() + kept.firstLine;
            kept.firstLine = qint32(compact.size());
            compact.insert(compact.end(), begin, begin + kept.lineCount);
        }
        const auto begin = m_lines.begin() + qsizetype(from);
        section.firstLine = qint32(compact.size());
        compact.insert(compact.end(), begin, begin + qsizetype(count));
        m_lines = std::move(compact);
        m_lineGarbage = 0;
        return;
    }
    // Room for the copy and the line about to be added, grown by doubling: reserving exactly that
    // would make every move from a section that is not the last copy the whole list again.
    const size_t needed = m_lines.size() + count + 1;
    if (m_lines.capacity() < needed)
        m_lines.reserve(std::max(needed, 2 * m_lines.capacity()));
    section.firstLine = qint32(m_lines.size());
    for (size_t i = 0; i < count; ++i)
        m_lines.push_back(m_lines[from + i]);
    m_lineGarbage += qsizetype(count);
}

void ProfileDocument::addLine(qint32 start, qint32 size, End end) {
    Line line{start, size, -1, false, end};
    const char* p = m_bytes.constData() + start;
    const qsizetype n = size;
    qsizetype i = 0;
    while (i < n && isBlank(p[i]))
        ++i;

    if (i < n && p[i] == '[') {
        // A header without its "]" still opens a section: the name runs to the end of the line.
        const void* close = memchr(p + i + 1, ']', size_t(n - i - 1));
        const qsizetype nameEnd = close ? static_cast<const char*>(close) - p : n;
        Folded folded;
        foldBytes(trimBytes(QByteArrayView(p + i + 1, nameEnd - i - 1)), folded);
        const quint32 hash = hashOf(viewOf(folded));
        const int index = int(m_sections.size());
        // Only the first section of a name is ever reached; later ones are kept as they stand.
        const bool first = findIn(viewOf(folded), hash) < 0;
        Section section;
        section.firstLine = qint32(m_lines.size());
        section.lineCount = 1;
        m_lines.push_back(line);
        section.reachable = first;
        section.hash = hash;
        m_sections.push_back(std::move(section));
        if (first)
            insertSection(index);
        return;
    }

    Section& section = m_sections.back();
    const int lineIndex = section.lineCount;
    ++section.lineCount;
    if (i >= n || p[i] == ';') {
        m_lines.push_back(line);
        return;
    }
    const void* eq = memchr(p + i, '=', size_t(n - i));
    qsizetype keyEnd = eq ? static_cast<const char*>(eq) - p : i;
    while (keyEnd > i && isBlank(p[keyEnd - 1]))
        --keyEnd;
    if (keyEnd == i) {
        m_lines.push_back(line);
        return;
    }
    section.lastKeyLine = lineIndex;
    // Before any section or in a repeated one, a key is kept but no name reaches it.
    if (section.reachable)
        line.key = keyIdOfBytes(QByteArrayView(p + i, keyEnd - i));
    m_lines.push_back(line);
    if (section.reachable)
        addKey(section, line.key, lineIndex);
}

int ProfileDocument::keyLine(const Section& section, int key) const {
    if (key < 0)
        return -1;
    if (section.keyIndex) {
        const auto it = section.keyIndex->constFind(key);
        return it == section.keyIndex->cend() ? -1 : it.value();
    }
    const Line* lines = m_lines.data() + section.firstLine;
    for (int i = 0; i <= section.lastKeyLine; ++i) {
        if (lines[i].key == key)
            return i;
    }
    return -1;
}

// Records that line `line` of `section` holds `key`; the first line of a name is the one found.
void ProfileDocument::addKey(Section& section, int key, int line) {
    ++section.keyLines;
    if (section.keyIndex) {
        if (!section.keyIndex->contains(key))
            section.keyIndex->insert(key, line);
    } else if (section.keyLines > kScanLimit) {
        section.keyIndex = std::make_unique<QHash<int, int>>();
        section.keyIndex->reserve(section.keyLines * 2);
        for (int i = 0; i < section.lineCount; ++i) {
            const int k = m_lines[size_t(section.firstLine + i)].key;
            if (k >= 0 && !section.keyIndex->contains(k))
                section.keyIndex->insert(k, i);
        }
    }
}

QString ProfileDocument::decode(QByteArrayView bytes, Mark keepsMark) const {
    // ASCII reads alike in both encodings, and is widened with no decoding at all.
    qsizetype i = 0;
    for (; bytes.size() - i >= 8; i += 8) {
        quint64 word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0)
            break;
    }
    while (i < bytes.size() && static_cast<unsigned char>(bytes[i]) < 0x80)
        ++i;
    if (i == bytes.size())
        return QString::fromLatin1(bytes);
    if (m_windows1252)
        return text::decodeWindows1252(bytes);
    // QString::fromUtf8 drops a byte order mark that opens its text; one that opens a value is
    // part of the value (the file's own mark was passed over when it was parsed).
    if (i == 0 && bytes.startsWith("\xEF\xBB\xBF") && keepsMark == Mark::Keep) {
        QStringDecoder exact(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        return exact.decode(bytes);
    }
    return QString::fromUtf8(bytes);
}

void ProfileDocument::foldBytes(QByteArrayView bytes, Folded& out) const {
    out.resize(bytes.size());
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80) {
            const QString folded = decode(bytes).toCaseFolded();
            out.resize(folded.size());
            std::copy(folded.cbegin(), folded.cend(), out.begin());
            return;
        }
        out[i] = QChar(lowerAscii(char16_t(c)));
    }
}

// The key name of the raw key bytes of a line, added when new. Files repeat the same few key
// names; the last ones seen are matched byte for byte, not folded again.
int ProfileDocument::keyIdOfBytes(QByteArrayView bytes) {
    for (int i = 0; i < kFoldMemo; ++i) {
        if (m_foldMemoRaw[i].size() == bytes.size() && !m_foldMemoRaw[i].isNull() &&
            std::memcmp(m_foldMemoRaw[i].constData(), bytes.data(), size_t(bytes.size())) == 0)
            return m_foldMemoId[i];
    }
    Folded folded;
    foldBytes(trimBytes(bytes), folded);
    int id = keyId(viewOf(folded));
    if (id < 0)
        id = addKeyName(viewOf(folded));
    m_foldMemoRaw[m_foldMemoNext] = bytes.toByteArray();
    m_foldMemoId[m_foldMemoNext] = id;
    m_foldMemoNext = (m_foldMemoNext + 1) % kFoldMemo;
    return id;
}

int ProfileDocument::keyId(QStringView folded) const {
    if (m_keyNames.size() <= kFewKeyNames) {
        for (size_t i = 0; i < m_keyNames.size(); ++i) {
            if (m_keyNames[i].size() == folded.size() && QStringView(m_keyNames[i]) == folded)
                return int(i);
        }
        return -1;
    }
    return m_keyIds.value(QString::fromRawData(folded.data(), folded.size()), -1);
}

int ProfileDocument::addKeyName(QStringView folded) {
    const int id = int(m_keyNames.size());
    m_keyNames.push_back(folded.toString());
    if (m_keyNames.size() == kFewKeyNames + 1) {
        for (size_t i = 0; i < m_keyNames.size(); ++i)
            m_keyIds.insert(m_keyNames[i], int(i));
    } else if (m_keyNames.size() > kFewKeyNames + 1) {
        m_keyIds.insert(m_keyNames.back(), id);
    }
    return id;
}

bool ProfileDocument::encodeAppend(QStringView text, QByteArray& out) const {
    const qsizetype start = out.size();
    out.resize(start + text.size());
    char* p = out.data() + start;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        if (c < 0x80) {
            p[i] = char(c);
            continue;
        }
        if (!m_windows1252) {
            out.truncate(start);
            out += text.toUtf8();
            return true;
        }
        const int byte = text::toWindows1252(c);
        if (byte < 0) {
            out.truncate(start);
            return false;
        }
        p[i] = char(byte);
    }
    return true;
}

// The name of a section as its header line holds it, trimmed.
QByteArrayView ProfileDocument::headerName(const Section& section) const {
    const QByteArrayView line = text(m_lines[size_t(section.firstLine)]);
    qsizetype i = 0;
    while (i < line.size() && isBlank(line[i]))
        ++i;
    const qsizetype begin = i + 1; // past the "["
    qsizetype end = begin;
    while (end < line.size() && line[end] != ']')
        ++end;
    return trimBytes(line.sliced(begin, end - begin));
}

bool ProfileDocument::nameIs(const Section& section, QStringView folded) const {
    const QByteArrayView name = headerName(section);
    bool ascii = name.size() == folded.size();
    for (qsizetype i = 0; ascii && i < name.size(); ++i) {
        const auto b = static_cast<unsigned char>(name[i]);
        if (b >= 0x80)
            ascii = false;
        else if (lowerAscii(b) != folded[i].unicode())
            return false;
    }
    if (ascii)
        return name.size() == folded.size();
    Folded own;
    foldBytes(name, own);
    return viewOf(own) == folded;
}

int ProfileDocument::findIn(QStringView folded, quint32 hash) const {
    if (m_table.empty())
        return -1;
    const size_t mask = m_table.size() - 1;
    for (size_t at = hash & mask;; at = (at + 1) & mask) {
        const qint32 index = m_table[at];
        if (index < 0)
            return -1;
        const Section& candidate = m_sections[size_t(index)];
        if (candidate.hash == hash && nameIs(candidate, folded))
            return index;
    }
}

void ProfileDocument::growTable(qsizetype sections) {
    // At most half full, so that a probe soon meets a free slot.
    if (qsizetype(m_table.size()) >= 2 * sections + 2)
        return;
    size_t size = 16;
    while (size < size_t(2 * sections + 2))
        size *= 2;
    m_table.assign(size, -1);
    const size_t mask = size - 1;
    for (size_t i = 1; i < m_sections.size(); ++i) {
        if (!m_sections[i].reachable)
            continue;
        size_t at = m_sections[i].hash & mask;
        while (m_table[at] >= 0)
            at = (at + 1) & mask;
        m_table[at] = qint32(i);
    }
}

void ProfileDocument::insertSection(int index) {
    growTable(m_tableUsed + 1);
    const size_t mask = m_table.size() - 1;
    size_t at = m_sections[size_t(index)].hash & mask;
    while (m_table[at] >= 0)
        at = (at + 1) & mask;
    m_table[at] = index;
    ++m_tableUsed;
}

int ProfileDocument::findSection(const QString& section, Folded* folded, quint32* hash) const {
    // Sections are only ever added, so a section once found stays the first of its name.
    if (m_lastSectionIndex >= 0 && section.size() == m_lastSection.size() &&
        section == m_lastSection)
        return m_lastSectionIndex;
    const QStringView trimmed = trimBlanks(QStringView(section));
    // Sections are often asked for in the file's order (the catalogue's RES1, RES2, ...): the one
    // after the last one found is tried first, comparing names without folding or hashing them.
    const size_t next = size_t(m_lastSectionIndex + 1);
    if (m_lastSectionIndex >= 0 && next < m_sections.size() && m_sections[next].reachable &&
        sameAsciiName(trimmed, headerName(m_sections[next]))) {
        m_lastSection = section;
        m_lastSectionIndex = int(next);
        return int(next);
    }
    Folded own;
    Folded& name = folded != nullptr ? *folded : own;
    foldTrimmedInto(trimmed, name);
    const quint32 h = hashOf(viewOf(name));
    if (hash != nullptr)
        *hash = h;
    const int found = findIn(viewOf(name), h);
    if (found < 0)
        return -1;
    m_lastSection = section;
    m_lastSectionIndex = found;
    return found;
}

bool ProfileDocument::find(const QString& section, const QString& key, QString* value) const {
    const int s = findSection(section);
    if (s < 0)
        return false;
    Folded folded;
    foldTrimmedInto(trimBlanks(QStringView(key)), folded);
    return valueOf(m_sections[size_t(s)], keyId(viewOf(folded)), value);
}

QList<QPair<QString, QString>> ProfileDocument::entries(const QString& section) const {
    QList<QPair<QString, QString>> result;
    const int s = findSection(section);
    if (s < 0)
        return result;
    const Section& target = m_sections[size_t(s)];
    for (int i = 0; i <= target.lastKeyLine && i < target.lineCount; ++i) {
        const Line& line = m_lines[size_t(target.firstLine + i)];
        if (line.key < 0 || keyLine(target, line.key) != i)
            continue;
        const QByteArrayView bytes = text(line);
        const void* eq = std::memchr(bytes.data(), '=', size_t(bytes.size()));
        const qsizetype end = eq ? static_cast<const char*>(eq) - bytes.data() : bytes.size();
        QString value;
        valueOf(target, line.key, &value);
        result.append({trimBlanks(QStringView(decode(bytes.first(end)))).toString(), value});
    }
    return result;
}

void ProfileDocument::findAll(const QString& section, const QString* foldedKeys, qsizetype count,
                              QString* values) const {
    const int s = findSection(section);
    for (qsizetype i = 0; i < count; ++i) {
        if (s < 0 || !valueOf(m_sections[size_t(s)], keyId(foldedKeys[i]), &values[i]))
            values[i] = QString();
    }
}

// Where the value of a key line begins: after its first "=" (a key holds none) and the blanks
// after it.
qsizetype ProfileDocument::valueStart(const Line& line) const {
    const QByteArrayView bytes = text(line);
    const void* eq = std::memchr(bytes.data(), '=', size_t(bytes.size()));
    qsizetype at = eq ? static_cast<const char*>(eq) - bytes.data() + 1 : bytes.size();
    while (at < bytes.size() && isBlank(bytes[at]))
        ++at;
    return at;
}

bool ProfileDocument::valueOf(const Section& target, int key, QString* value) const {
    const int at = keyLine(target, key);
    if (at < 0)
        return false;
    const Line& found = m_lines[size_t(target.firstLine + at)];
    const QByteArrayView line = text(found);
    // Blanks and quotes are ASCII in both encodings, so they are dropped from the bytes.
    qsizetype begin = valueStart(found);
    qsizetype end = line.size();
    while (begin < end && isBlank(line[begin]))
        ++begin;
    while (end > begin && isBlank(line[end - 1]))
        --end;
    if (end - begin >= 2 && (line[begin] == '"' || line[begin] == '\'') &&
        line[end - 1] == line[begin]) {
        ++begin;
        --end;
    }
    *value = decode(line.sliced(begin, end - begin), Mark::Keep);
    return true;
}

bool ProfileDocument::acceptable(const QString& section, const QString& key, const QString& value) {
    if (hasForbiddenChar(section) || hasForbiddenChar(key) || hasForbiddenChar(value))
        return false;
    const QStringView s = trimBlanks(QStringView(section));
    const QStringView k = trimBlanks(QStringView(key));
    // A name the file could not give back is refused rather than written: a "]" ends a section
    // name early, a "=" splits a key, and a key line opening with "[" or ";" reads as a section
    // header or a comment.
    if (s.isEmpty() || k.isEmpty() || s.contains(QLatin1Char(']')) ||
        k.contains(QLatin1Char('=')) || k.front() == QLatin1Char('[') ||
        k.front() == QLatin1Char(';'))
        return false;
    return true;
}

bool ProfileDocument::writable(const QString& section, const QString& key,
                               const QString& value) const {
    if (!acceptable(section, key, value))
        return false;
    QByteArray scratch;
    return encodeAppend(section, scratch) && encodeAppend(key, scratch) &&
           encodeAppend(value, scratch);
}

void ProfileDocument::ensureFinalEnd() {
    for (auto it = m_sections.rbegin(); it != m_sections.rend(); ++it) {
        if (it->lineCount == 0)
            continue;
        Line& last = m_lines[size_t(it->firstLine + it->lineCount - 1)];
        if (last.end == End::None)
            last.end = newLineEnd();
        return;
    }
}

EditResult ProfileDocument::set(const QString& section, const QString& key, const QString& value) {
    if (!acceptable(section, key, value))
        return EditResult::Refused;
    return setAccepted(section, key, value);
}

EditResult ProfileDocument::setAccepted(const QString& section, const QString& key,
                                        const QString& value) {
    // New line text is composed at the end of the arena and dropped there again when the file's
    // encoding cannot hold it.
    const qsizetype mark = m_arena.size();
    const auto unrepresentable = [&] {
        m_arena.truncate(mark);
        return EditResult::NotRepresentable;
    };

    Folded sectionName;
    quint32 hash = 0;
    const int s = findSection(section, &sectionName, &hash);
    Folded keyName;
    foldTrimmedInto(trimBlanks(QStringView(key)), keyName);
    int id = keyId(viewOf(keyName));
    if (s >= 0) {
        Section& target = m_sections[size_t(s)];
        const int at = keyLine(target, id);
        if (at >= 0) {
            // The line keeps everything up to its value: indentation, the key's own spelling and
            // the blanks around "=".
            Line& line = m_lines[size_t(target.firstLine + at)];
            const qsizetype start = valueStart(line);
            if (line.written)
                m_arena += text(line).first(start).toByteArray();
            else
                m_arena.append(text(line).first(start));
            if (!encodeAppend(value, m_arena))
                return unrepresentable();
            const Line old = line;
            line = written(mark, old.end);
            line.key = old.key;
            release(old);
            return EditResult::Done;
        }
        if (!encodeAppend(trimBlanks(QStringView(key)), m_arena))
            return unrepresentable();
        m_arena += '=';
        if (!encodeAppend(value, m_arena))
            return unrepresentable();
        if (id < 0)
            id = addKeyName(viewOf(keyName));
        const int next = target.lastKeyLine >= 0 ? target.lastKeyLine + 1 : 1;
        moveToEnd(target);
        Line& before = m_lines[size_t(target.firstLine + next - 1)];
        if (before.end == End::None)
            before.end = newLineEnd();
        Line added = written(mark, newLineEnd());
        added.key = id;
        m_lines.insert(m_lines.begin() + target.firstLine + next, added);
        ++target.lineCount;
        // Every key line of the section comes before the new one, so none moves.
        target.lastKeyLine = next;
        addKey(target, id, next);
        return EditResult::Done;
    }

    m_arena += '[';
    if (!encodeAppend(trimBlanks(QStringView(section)), m_arena))
        return unrepresentable();
    m_arena += ']';
    const qsizetype keyMark = m_arena.size();
    if (!encodeAppend(trimBlanks(QStringView(key)), m_arena))
        return unrepresentable();
    m_arena += '=';
    if (!encodeAppend(value, m_arena))
        return unrepresentable();
    if (id < 0)
        id = addKeyName(viewOf(keyName));
    ensureFinalEnd();
    Section created;
    created.firstLine = qint32(m_lines.size());
    created.lineCount = 2;
    created.lastKeyLine = 1;
    created.keyLines = 1;
    created.reachable = true;
    created.hash = hash;
    m_lines.push_back(Line{qint32(mark), qint32(keyMark - mark), -1, true, newLineEnd()});
    Line added = written(keyMark, newLineEnd());
    added.key = id;
    m_lines.push_back(added);
    const int index = int(m_sections.size());
    m_sections.push_back(std::move(created));
    insertSection(index);
    m_lastSection = section;
    m_lastSectionIndex = index;
    return EditResult::Done;
}

QByteArray ProfileDocument::serialize() const {
    qsizetype total = m_bomSize;
    for (const Section& section : m_sections) {
        for (qint32 i = 0; i < section.lineCount; ++i)
            total += m_lines[size_t(section.firstLine + i)].size + 2;
    }
    QByteArray out;
    out.reserve(total);
    out.append(m_bytes.constData(), m_bomSize);
    for (const Section& section : m_sections) {
        for (qint32 i = 0; i < section.lineCount; ++i) {
            const Line& line = m_lines[size_t(section.firstLine + i)];
            out += text(line);
            if (line.end == End::CrLf)
                out += "\r\n";
            else if (line.end == End::Lf)
                out += '\n';
            else if (line.end == End::Cr)
                out += '\r';
        }
    }
    return out;
}

} // namespace platform::profile
