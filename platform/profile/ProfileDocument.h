#pragma once
// The in-memory form of one profile file: its lines as the bytes they were read as, plus an index
// of sections and keys. Lines that an edit does not touch are written back byte for byte.

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QVarLengthArray>

#include <memory>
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

    // The value of `key` in `section`: trimmed and stripped of one pair of enclosing quotes.
    // False when either is missing.
    bool find(const QString& section, const QString& key, QString* value) const;
    // The values of `count` keys of `section`, the keys given folded (foldName): as `find` reads
    // each, an empty string for each one missing.
    void findAll(const QString& section, const QString* foldedKeys, qsizetype count,
                 QString* values) const;

    // The keys of `section` in the file's order, each once (as spelled where it is first found),
    // with their values as `find` reads them.
    QList<QPair<QString, QString>> entries(const QString& section) const;

    // Sets `key` = `value` in `section`, replacing, appending or creating as needed. On anything
    // but Done the document is unchanged.
    EditResult set(const QString& section, const QString& key, const QString& value);
    // As `set`, for names and a value that `acceptable` has passed already.
    EditResult setAccepted(const QString& section, const QString& key, const QString& value);

    // Checks what `set` would refuse, without a document.
    static bool acceptable(const QString& section, const QString& key, const QString& value);

    // True when `set` would accept these names and value in this document: `acceptable`, and
    // text that the file's encoding can hold.
    bool writable(const QString& section, const QString& key, const QString& value) const;

    QByteArray serialize() const;

    bool isWindows1252() const { return m_windows1252; }
    bool usesCrLf() const { return m_newLine == End::CrLf; }

private:
    enum class End : quint8 { None, Lf, CrLf, Cr };
    // A line refers to its bytes in the file as read, or, once written, to its own text.
    struct Line {
        qint32 start = 0; // offset in m_bytes, or in m_arena when `written`
        qint32 size = 0;
        qint32 key = -1; // m_keyNames index of the key it holds, for a key a name reaches
        bool written = false;
        End end = End::None;
    };
    // A section is a run of m_lines (its header first, except for the lines before any section);
    // a 30000-entry catalogue is then a few flat arrays rather than 30000 small objects. Its name
    // is not kept: it is read from the header line when asked for.
    struct Section {
        qint32 firstLine = 0;
        qint32 lineCount = 0;
        qint32 lastKeyLine = -1; // of the last key line, counted from firstLine
        qint32 keyLines = 0;
        quint32 hash = 0;       // of its folded name, when it is reachable
        bool reachable = false; // the first section of its name
        // Sections hold a few keys, searched in a row; one with many gets an index too: key name
        // -> its first line, counted from firstLine.
        std::unique_ptr<QHash<int, int>> keyIndex;
    };
    using Folded = QVarLengthArray<QChar, 64>;

    int keyLine(const Section& section, int key) const;
    void addKey(Section& section, int key, int line);
    bool valueOf(const Section& section, int key, QString* value) const;
    qsizetype valueStart(const Line& line) const;
    QByteArrayView text(const Line& line) const;
    QByteArrayView headerName(const Section& section) const;
    bool nameIs(const Section& section, QStringView folded) const;
    // Whether a byte order mark that opens the text is kept (values) or dropped (names, as ever).
    enum class Mark { Drop, Keep };
    QString decode(QByteArrayView bytes, Mark keepsMark = Mark::Drop) const;
    void foldBytes(QByteArrayView bytes, Folded& out) const;
    int keyIdOfBytes(QByteArrayView bytes);
    int keyId(QStringView folded) const;
    int addKeyName(QStringView folded);
    bool encodeAppend(QStringView text, QByteArray& out) const;
    Line written(qsizetype mark, End end) const;
    void release(const Line& old);
    void addLine(qint32 start, qint32 size, End end);
    void ensureFinalEnd();
    void moveToEnd(Section& section);
    void insertSection(int index);
    void growTable(qsizetype sections);
    int findIn(QStringView folded, quint32 hash) const;
    int findSection(const QString& section, Folded* folded = nullptr,
                    quint32* hash = nullptr) const;
    End newLineEnd() const { return m_newLine; }

    QByteArray m_bytes;      // the file as it was read
    QByteArray m_arena;      // the text of every line written since
    qsizetype m_garbage = 0; // bytes of m_arena that no line uses any more
    std::vector<Line> m_lines;
    qsizetype m_lineGarbage = 0;        // entries of m_lines that no section uses any more
    std::vector<Section> m_sections{1}; // [0]: lines before the first section header
    // Open addressing over the reachable sections by their folded name's hash: -1 is a free slot.
    std::vector<qint32> m_table;
    qsizetype m_tableUsed = 0;
    // Every key name seen, folded; lines refer to them by index. Files use a few.
    std::vector<QString> m_keyNames;
    QHash<QString, int> m_keyIds; // once there are more than a few names
    static constexpr int kFoldMemo = 8;
    QByteArray m_foldMemoRaw[kFoldMemo];
    int m_foldMemoId[kFoldMemo] = {};
    int m_foldMemoNext = 0;
    int m_bomSize = 0;
    bool m_windows1252 = false;
    End m_newLine = End::Lf; // the file's own line end (its first), given to new lines
    // Callers ask for the keys of one section in a row; the last section found is remembered.
    mutable QString m_lastSection;
    mutable int m_lastSectionIndex = -1;
};

// Names compare after this folding (Unicode case folding of the trimmed name).
QString foldName(const QString& name);

// The blanks that reading trims around names and values. A writer that must have a value read
// back as it was given quotes a value with one of these at either end. (A line never holds a CR,
// since every CR ends one, and a write of a value holding one is refused; it is trimmed from the
// names that callers ask for.)
constexpr bool isBlank(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r';
}
inline bool isBlank(QChar c) {
    return isBlank(c.unicode());
}
inline bool isBlank(char c) {
    return isBlank(char16_t(static_cast<unsigned char>(c)));
}

} // namespace platform::profile
