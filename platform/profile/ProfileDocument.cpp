#include "platform/profile/ProfileDocument.h"

#include <array>

namespace platform::profile {

namespace {

// Windows-1252 bytes 0x80..0x9F. The five bytes the code page leaves undefined decode to the C1
// control of the same number, so every byte has a character and every file reads back the same.
constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

bool isBlank(QChar c) {
    return c == QLatin1Char(' ') || c == QLatin1Char('\t') || c == QLatin1Char('\r');
}

QString trimBlanks(const QString& text) {
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text.at(begin)))
        ++begin;
    while (end > begin && isBlank(text.at(end - 1)))
        --end;
    if (begin == 0 && end == text.size())
        return text;
    return text.mid(begin, end - begin);
}

// What a reader gets for a stored value: blanks trimmed, then one pair of enclosing quotes dropped.
QString readingOf(const QString& stored) {
    QString value = trimBlanks(stored);
    if (value.size() >= 2) {
        const QChar first = value.front();
        if ((first == QLatin1Char('"') || first == QLatin1Char('\'')) && value.back() == first)
            return value.mid(1, value.size() - 2);
    }
    return value;
}

// Strict UTF-8: no overlong forms, no surrogates, nothing above U+10FFFF.
bool isValidUtf8(const unsigned char* p, qsizetype n) {
    qsizetype i = 0;
    while (i < n) {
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

QString foldName(const QString& name) {
    return trimBlanks(name).toCaseFolded();
}

ProfileDocument ProfileDocument::parse(const QByteArray& bytes) {
    ProfileDocument doc;
    const char* data = bytes.constData();
    qsizetype size = bytes.size();
    if (size >= 3 && bytes.startsWith("\xEF\xBB\xBF")) {
        doc.m_bom = bytes.left(3);
        data += 3;
        size -= 3;
    }
    doc.m_windows1252 = !isValidUtf8(reinterpret_cast<const unsigned char*>(data), size);

    bool endSeen = false;
    qsizetype start = 0;
    while (start < size) {
        const void* found = memchr(data + start, '\n', size_t(size - start));
        if (found == nullptr) {
            doc.addLine(QByteArray(data + start, size - start), End::None);
            break;
        }
        const qsizetype newline = static_cast<const char*>(found) - data;
        qsizetype textEnd = newline;
        End end = End::Lf;
        if (textEnd > start && data[textEnd - 1] == '\r') {
            --textEnd;
            end = End::CrLf;
        }
        if (!endSeen) {
            doc.m_crlf = end == End::CrLf;
            endSeen = true;
        }
        doc.addLine(QByteArray(data + start, textEnd - start), end);
        start = newline + 1;
    }
    return doc;
}

void ProfileDocument::addLine(QByteArray text, End end) {
    const char* p = text.constData();
    const qsizetype n = text.size();
    qsizetype i = 0;
    while (i < n && (p[i] == ' ' || p[i] == '\t'))
        ++i;

    if (i < n && p[i] == '[') {
        // A header without its "]" still opens a section: the name runs to the end of the line.
        const void* close = memchr(p + i + 1, ']', size_t(n - i - 1));
        const qsizetype nameEnd = close ? static_cast<const char*>(close) - p : n;
        const QString folded = foldName(decode(p + i + 1, nameEnd - i - 1));
        Section section;
        section.lines.push_back(Line{std::move(text), end});
        // Only the first section of a name is ever reached; later ones are kept as they stand.
        section.reachable = !m_sectionIndex.contains(folded);
        m_sections.push_back(std::move(section));
        if (m_sections.back().reachable)
            m_sectionIndex.insert(folded, int(m_sections.size()) - 1);
        return;
    }

    Section& section = m_sections.back();
    const int lineIndex = int(section.lines.size());
    section.lines.push_back(Line{std::move(text), end});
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
    const int sectionIndex = int(m_sections.size()) - 1;
    KeyRef ref{sectionIndex, decode(p + i, keyEnd - i).toCaseFolded()};
    if (m_keys.contains(ref))
        return;
    qsizetype valueStart = eqPos + 1;
    while (valueStart < n && (p[valueStart] == ' ' || p[valueStart] == '\t'))
        ++valueStart;
    m_keys.insert(std::move(ref), KeyInfo{lineIndex, int(valueStart),
                                          readingOf(decode(p + eqPos + 1, n - eqPos - 1))});
}

QString ProfileDocument::decode(const char* data, qsizetype size) const {
    if (!m_windows1252)
        return QString::fromUtf8(data, size);
    QString text(size, Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < size; ++i) {
        const auto c = static_cast<unsigned char>(data[i]);
        out[i] = (c >= 0x80 && c < 0xA0) ? QChar(kWindows1252High[c - 0x80]) : QChar(c);
    }
    return text;
}

bool ProfileDocument::encode(const QString& text, QByteArray* out) const {
    if (!m_windows1252) {
        *out = text.toUtf8();
        return true;
    }
    out->resize(text.size());
    char* p = out->data();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text.at(i).unicode();
        if (c < 0x80 || (c >= 0xA0 && c <= 0xFF)) {
            p[i] = char(c);
            continue;
        }
        int byte = -1;
        for (int k = 0; k < 32; ++k) {
            if (kWindows1252High[size_t(k)] == c) {
                byte = 0x80 + k;
                break;
            }
        }
        if (byte < 0)
            return false;
        p[i] = char(byte);
    }
    return true;
}

const QString* ProfileDocument::find(const QString& section, const QString& key) const {
    const auto s = m_sectionIndex.constFind(foldName(section));
    if (s == m_sectionIndex.cend())
        return nullptr;
    const auto k = m_keys.constFind(KeyRef{s.value(), foldName(key)});
    if (k == m_keys.cend())
        return nullptr;
    return &k.value().value;
}

bool ProfileDocument::acceptable(const QString& section, const QString& key, const QString& value) {
    if (hasForbiddenChar(section) || hasForbiddenChar(key) || hasForbiddenChar(value))
        return false;
    const QString s = trimBlanks(section);
    const QString k = trimBlanks(key);
    // A name the file could not give back is refused rather than written: a "]" ends a section
    // name early, a "=" splits a key, and a key line opening with "[" or ";" reads as a section
    // header or a comment.
    if (s.isEmpty() || k.isEmpty() || s.contains(QLatin1Char(']')) ||
        k.contains(QLatin1Char('=')) || k.front() == QLatin1Char('[') ||
        k.front() == QLatin1Char(';'))
        return false;
    return true;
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
    const QString sectionName = trimBlanks(section);
    const QString keyName = trimBlanks(key);
    QByteArray encodedValue;
    if (!encode(value, &encodedValue))
        return EditResult::NotRepresentable;

    const QString foldedSection = sectionName.toCaseFolded();
    const auto s = m_sectionIndex.constFind(foldedSection);
    if (s != m_sectionIndex.cend()) {
        Section& target = m_sections[size_t(s.value())];
        KeyRef ref{s.value(), keyName.toCaseFolded()};
        auto k = m_keys.find(ref);
        if (k != m_keys.end()) {
            // The line keeps everything up to its value: indentation, the key's own spelling and
            // the blanks around "=".
            QByteArray& text = target.lines[size_t(k->line)].text;
            text.truncate(k->valueStart);
            text += encodedValue;
            k->value = readingOf(value);
            return EditResult::Done;
        }
        QByteArray encodedKey;
        if (!encode(keyName, &encodedKey))
            return EditResult::NotRepresentable;
        const int at = target.lastKeyLine >= 0 ? target.lastKeyLine + 1 : 1;
        if (target.lines[size_t(at - 1)].end == End::None)
            target.lines[size_t(at - 1)].end = newLineEnd();
        const int valueStart = int(encodedKey.size()) + 1;
        target.lines.insert(target.lines.begin() + at,
                            Line{encodedKey + '=' + encodedValue, newLineEnd()});
        target.lastKeyLine = at;
        m_keys.insert(std::move(ref), KeyInfo{at, valueStart, readingOf(value)});
        return EditResult::Done;
    }

    QByteArray encodedSection;
    QByteArray encodedKey;
    if (!encode(sectionName, &encodedSection) || !encode(keyName, &encodedKey))
        return EditResult::NotRepresentable;
    ensureFinalEnd();
    Section created;
    created.lines.push_back(Line{'[' + encodedSection + ']', newLineEnd()});
    created.lines.push_back(Line{encodedKey + '=' + encodedValue, newLineEnd()});
    created.lastKeyLine = 1;
    created.reachable = true;
    m_sections.push_back(std::move(created));
    const int index = int(m_sections.size()) - 1;
    m_sectionIndex.insert(foldedSection, index);
    m_keys.insert(KeyRef{index, keyName.toCaseFolded()},
                  KeyInfo{1, int(encodedKey.size()) + 1, readingOf(value)});
    return EditResult::Done;
}

QByteArray ProfileDocument::serialize() const {
    qsizetype total = m_bom.size();
    for (const Section& section : m_sections) {
        for (const Line& line : section.lines)
            total += line.text.size() + 2;
    }
    QByteArray out;
    out.reserve(total);
    out += m_bom;
    for (const Section& section : m_sections) {
        for (const Line& line : section.lines) {
            out += line.text;
            if (line.end == End::CrLf)
                out += "\r\n";
            else if (line.end == End::Lf)
                out += '\n';
        }
    }
    return out;
}

} // namespace platform::profile
