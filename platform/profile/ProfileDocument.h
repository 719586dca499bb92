#pragma once
// The in-memory form of one profile file: its lines as the bytes they were read as, plus an index
// of sections and keys. Lines that an edit does not touch are written back byte for byte.

#include <QByteArray>
#include <QHash>
#include <QString>

#include <vector>

namespace platform::profile {

// Why an edit was not made.
enum class EditResult {
    Done,
    Refused,         // a name or value that the file format cannot hold
    NotRepresentable // the value has characters that the file's Windows-1252 text cannot hold
};

class ProfileDocument {
public:
    // Parses `bytes` (the whole file). Never fails: every byte sequence has a reading.
    static ProfileDocument parse(const QByteArray& bytes);

    // The value of `key` in `section`; nullptr when either is missing. The value is already trimmed
    // and stripped of one pair of enclosing quotes.
    const QString* find(const QString& section, const QString& key) const;

    // Sets `key` = `value` in `section`, replacing, appending or creating as needed.
    EditResult set(const QString& section, const QString& key, const QString& value);

    // Checks what `set` would refuse, without a document.
    static bool acceptable(const QString& section, const QString& key, const QString& value);

    QByteArray serialize() const;

    bool isWindows1252() const { return m_windows1252; }
    bool usesCrLf() const { return m_crlf; }

private:
    enum class End : quint8 { None, Lf, CrLf };
    struct Line {
        QByteArray text; // without its end
        End end = End::None;
    };
    struct Section {
        std::vector<Line> lines; // the header first, except for the lines before any section
        int lastKeyLine = -1;    // index into `lines` of the last key line
        bool reachable = false;  // the first section of its name
    };
    struct KeyRef {
        int section;
        QString folded;
        friend bool operator==(const KeyRef&, const KeyRef&) = default;
        friend size_t qHash(const KeyRef& ref, size_t seed) {
            return qHashMulti(seed, ref.section, ref.folded);
        }
    };
    struct KeyInfo {
        int line;
        int valueStart; // byte offset in the line where the value's replacement begins
        QString value;
    };

    QString decode(const char* data, qsizetype size) const;
    bool encode(const QString& text, QByteArray* out) const;
    void addLine(QByteArray text, End end);
    void ensureFinalEnd();
    End newLineEnd() const { return m_crlf ? End::CrLf : End::Lf; }

    QByteArray m_bom;
    bool m_windows1252 = false;
    bool m_crlf = false;
    std::vector<Section> m_sections{1}; // [0]: lines before the first section header
    QHash<QString, int> m_sectionIndex; // folded name -> first section of that name
    QHash<KeyRef, KeyInfo> m_keys;      // first key of each name in each reachable section
};

// Names compare after this folding (Unicode case folding of the trimmed name).
QString foldName(const QString& name);

} // namespace platform::profile
