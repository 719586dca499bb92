#include "platform/profile/ProfileDocument.h"

#include "platform/text/Windows1252.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <utility>

namespace platform::profile {

namespace {

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

QStringView trimBlanks(QStringView text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

QString trimBlanks(const QString& text) {
    const QStringView view = trimBlanks(QStringView(text));
    return view.size() == text.size() ? text : view.toString();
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

QString foldTrimmed(QStringView trimmed) {
    for (const QChar c : trimmed) {
        if (c.unicode() >= 0x80)
            return trimmed.toString().toCaseFolded();
    }
    QString folded(trimmed.size(), Qt::Uninitialized);
    QChar* out = folded.data();
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        out[i] = QChar(c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c);
    }
    return folded;
}

// Whether `name` is ASCII and folds to `folded`; false for a name that is not ASCII.
bool foldsAsciiTo(const QString& name, const QString& folded) {
    const QStringView trimmed = trimBlanks(QStringView(name));
    if (trimmed.size() != folded.size())
        return false;
    const QChar* f = folded.constData();
    for (qsizetype i = 0; i < trimmed.size(); ++i) {
        const char16_t c = trimmed[i].unicode();
        if (c >= 0x80 || (c >= 'A' && c <= 'Z' ? char16_t(c + 32) : c) != f[i].unicode())
            return false;
    }
    return true;
}

} // namespace

// Folds a trimmed name. The same few names are asked for over and over (FNAME, URL, UF), so the
// last ones folded are remembered.
QString foldName(const QString& name) {
    struct Memo {
        QString raw[4];
        QString folded[4];
    };
    thread_local Memo memo;
    for (int i = 0; i < 4; ++i) {
        if (memo.raw[i].size() == name.size() && memo.raw[i] == name && !memo.raw[i].isNull()) {
            // The least recently used name is the one forgotten: a section name asked for once
            // between the same three keys then never pushes a key out.
            std::rotate(memo.raw, memo.raw + i, memo.raw + i + 1);
            std::rotate(memo.folded, memo.folded + i, memo.folded + i + 1);
            return memo.folded[0];
        }
    }
    const QString folded = foldTrimmed(trimBlanks(QStringView(name)));
    std::rotate(memo.raw, memo.raw + 3, memo.raw + 4);
    std::rotate(memo.folded, memo.folded + 3, memo.folded + 4);
    memo.raw[0] = name;
    memo.folded[0] = folded;
    return folded;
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
    doc.m_sectionIndex.reserve(headers);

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
    return Line{qint32(mark), qint32(m_arena.size() - mark), true, end};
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
    for (Section& section : m_sections) {
        for (Line& kept : section.lines) {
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

void ProfileDocument::addLine(qint32 start, qint32 size, End end) {
    const Line line{start, size, false, end};
    const char* p = m_bytes.constData() + start;
    const qsizetype n = size;
    qsizetype i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        ++i;

    if (i < n && p[i] == '[') {
        // A header without its "]" still opens a section: the name runs to the end of the line.
        const void* close = memchr(p + i + 1, ']', size_t(n - i - 1));
        const qsizetype nameEnd = close ? static_cast<const char*>(close) - p : n;
        // Section names differ from one another, so none is remembered for the next.
        const QString folded = foldBytes(QByteArrayView(p + i + 1, nameEnd - i - 1), false);
        Section section;
        section.lines.push_back(line);
        // Only the first section of a name is ever reached; later ones are kept as they stand.
        // No name maps to 0 (the lines before any section), so 0 is a name not seen before.
        int& first = m_sectionIndex[folded];
        section.reachable = first == 0;
        if (section.reachable) {
            first = int(m_sections.size());
            section.folded = folded;
        }
        m_sections.push_back(std::move(section));
        return;
    }

    Section& section = m_sections.back();
    const int lineIndex = int(section.lines.size());
    section.lines.push_back(line);
    if (i >= n || p[i] == ';')
        return;
    const void* eq = memchr(p + i, '=', size_t(n - i));
    if (eq == nullptr)
        return;
    const qsizetype eqPos = static_cast<const char*>(eq) - p;
    qsizetype keyEnd = eqPos;
    while (keyEnd > i && isBlank(p[keyEnd - 1]))
        --keyEnd;
    if (keyEnd == i)
        return;
    section.lastKeyLine = lineIndex;
    if (!section.reachable)
        return; // before any section or in a repeated one: kept, but no name reaches it
    QString folded = foldBytes(QByteArrayView(p + i, keyEnd - i), true);
    if (section.findKey(folded) != nullptr)
        return;
    qsizetype valueStart = eqPos + 1;
    while (valueStart < n && (p[valueStart] == ' ' || p[valueStart] == '\t'))
        ++valueStart;
    section.addKey(std::move(folded), KeyInfo{lineIndex, int(valueStart)});
}

const ProfileDocument::KeyInfo* ProfileDocument::Section::findKey(const QString& folded) const {
    if (keyIndex) {
        const auto it = keyIndex->constFind(folded);
        return it == keyIndex->cend() ? nullptr : &keys[it.value()].info;
    }
    for (const Key& key : keys) {
        if (key.folded.size() == folded.size() && key.folded == folded)
            return &key.info;
    }
    return nullptr;
}

void ProfileDocument::Section::addKey(QString folded, KeyInfo info) {
    constexpr qsizetype kScanLimit = 16;
    if (keyIndex)
        keyIndex->insert(folded, int(keys.size()));
    keys.push_back(Key{std::move(folded), info});
    if (!keyIndex && keys.size() > kScanLimit) {
        keyIndex = std::make_unique<QHash<QString, int>>();
        keyIndex->reserve(keys.size() * 2);
        for (qsizetype i = 0; i < keys.size(); ++i)
            keyIndex->insert(keys[i].folded, int(i));
    }
}

QString ProfileDocument::decode(QByteArrayView bytes) const {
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
    return m_windows1252 ? text::decodeWindows1252(bytes) : QString::fromUtf8(bytes);
}

QString ProfileDocument::foldBytes(QByteArrayView bytes, bool remember) {
    // Files repeat the same few key names; the last ones folded are shared, not made again.
    // Section names are never kept here, so the keys of files with up to eight key names in all
    // are each folded once.
    for (int i = 0; remember && i < kFoldMemo; ++i) {
        if (m_foldMemoRaw[i].size() == bytes.size() && !m_foldMemoRaw[i].isNull() &&
            std::memcmp(m_foldMemoRaw[i].constData(), bytes.data(), size_t(bytes.size())) == 0)
            return m_foldMemoFolded[i];
    }
    QString folded(bytes.size(), Qt::Uninitialized);
    QChar* out = folded.data();
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const auto c = static_cast<unsigned char>(bytes[i]);
        if (c >= 0x80)
            return trimBlanks(decode(bytes)).toCaseFolded();
        out[i] = QChar(c >= 'A' && c <= 'Z' ? char16_t(c + 32) : char16_t(c));
    }
    folded = trimBlanks(folded);
    if (remember) {
        m_foldMemoRaw[m_foldMemoNext] = bytes.toByteArray();
        m_foldMemoFolded[m_foldMemoNext] = folded;
        m_foldMemoNext = (m_foldMemoNext + 1) % kFoldMemo;
    }
    return folded;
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

int ProfileDocument::findSection(const QString& section) const {
    // Sections are only ever added, so a section once found stays the first of its name.
    if (m_lastSectionIndex >= 0 && section.size() == m_lastSection.size() &&
        section == m_lastSection)
        return m_lastSectionIndex;
    // Sections are often asked for in the file's order (the catalogue's RES1, RES2, ...): the one
    // after the last one found is tried first, comparing names without folding or hashing them.
    const size_t next = size_t(m_lastSectionIndex + 1);
    if (m_lastSectionIndex >= 0 && next < m_sections.size() && m_sections[next].reachable &&
        foldsAsciiTo(section, m_sections[next].folded)) {
        m_lastSection = section;
        m_lastSectionIndex = int(next);
        return int(next);
    }
    // Section names are looked up once each in a row (RES1, RES2, ...): kept among the names
    // remembered folded, each would only push out a key name.
    const auto s = m_sectionIndex.constFind(foldTrimmed(trimBlanks(QStringView(section))));
    if (s == m_sectionIndex.cend())
        return -1;
    m_lastSection = section;
    m_lastSectionIndex = s.value();
    return s.value();
}

bool ProfileDocument::find(const QString& section, const QString& key, QString* value) const {
    const int s = findSection(section);
    return s >= 0 && valueOf(m_sections[size_t(s)], foldName(key), value);
}

void ProfileDocument::findAll(const QString& section, const QString* foldedKeys, qsizetype count,
                              QString* values) const {
    const int s = findSection(section);
    for (qsizetype i = 0; i < count; ++i) {
        if (s < 0 || !valueOf(m_sections[size_t(s)], foldedKeys[i], &values[i]))
            values[i] = QString();
    }
}

bool ProfileDocument::valueOf(const Section& target, const QString& foldedKey,
                              QString* value) const {
    const KeyInfo* k = target.findKey(foldedKey);
    if (k == nullptr)
        return false;
    const QByteArrayView line = text(target.lines[k->line]);
    // Blanks and quotes are ASCII in both encodings, so they are dropped from the bytes.
    qsizetype begin = k->valueStart;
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
    *value = decode(line.sliced(begin, end - begin));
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
        if (it->lines.empty())
            continue;
        if (it->lines.back().end == End::None)
            it->lines.back().end = newLineEnd();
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

    const int s = findSection(section);
    if (s >= 0) {
        Section& target = m_sections[size_t(s)];
        QString folded = foldName(key);
        if (const KeyInfo* k = target.findKey(folded)) {
            // The line keeps everything up to its value: indentation, the key's own spelling and
            // the blanks around "=".
            Line& line = target.lines[k->line];
            if (line.written)
                m_arena += text(line).first(k->valueStart).toByteArray();
            else
                m_arena.append(text(line).first(k->valueStart));
            if (!encodeAppend(value, m_arena))
                return unrepresentable();
            const Line old = line;
            line = written(mark, line.end);
            release(old);
            return EditResult::Done;
        }
        if (!encodeAppend(trimBlanks(QStringView(key)), m_arena))
            return unrepresentable();
        const int valueStart = int(m_arena.size() - mark) + 1;
        m_arena += '=';
        if (!encodeAppend(value, m_arena))
            return unrepresentable();
        const int at = target.lastKeyLine >= 0 ? target.lastKeyLine + 1 : 1;
        if (target.lines[at - 1].end == End::None)
            target.lines[at - 1].end = newLineEnd();
        target.lines.insert(target.lines.begin() + at, written(mark, newLineEnd()));
        target.lastKeyLine = at;
        target.addKey(std::move(folded), KeyInfo{at, valueStart});
        return EditResult::Done;
    }

    m_arena += '[';
    if (!encodeAppend(trimBlanks(QStringView(section)), m_arena))
        return unrepresentable();
    m_arena += ']';
    const qsizetype keyMark = m_arena.size();
    if (!encodeAppend(trimBlanks(QStringView(key)), m_arena))
        return unrepresentable();
    const int valueStart = int(m_arena.size() - keyMark) + 1;
    m_arena += '=';
    if (!encodeAppend(value, m_arena))
        return unrepresentable();
    ensureFinalEnd();
    Section created;
    created.lines.push_back(Line{qint32(mark), qint32(keyMark - mark), true, newLineEnd()});
    created.lines.push_back(written(keyMark, newLineEnd()));
    created.lastKeyLine = 1;
    created.reachable = true;
    created.folded = foldName(section);
    created.addKey(foldName(key), KeyInfo{1, valueStart});
    const int index = int(m_sections.size());
    m_sectionIndex.insert(created.folded, index);
    m_sections.push_back(std::move(created));
    m_lastSection = section;
    m_lastSectionIndex = index;
    return EditResult::Done;
}

QByteArray ProfileDocument::serialize() const {
    qsizetype total = m_bomSize;
    for (const Section& section : m_sections) {
        for (const Line& line : section.lines)
            total += line.size + 2;
    }
    QByteArray out;
    out.reserve(total);
    out.append(m_bytes.constData(), m_bomSize);
    for (const Section& section : m_sections) {
        for (const Line& line : section.lines) {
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
