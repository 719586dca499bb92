#pragma once
// The in-memory form of one profile file: its lines as the bytes they were read as, plus an index
// of sections and keys. Lines that an edit does not touch are written back byte for byte.

#include <QByteArray>
#include <QHash>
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
        bool written = false;
        End end = End::None;
    };
    struct KeyInfo {
        int line;
        int valueStart; // offset in the line where the value (after "=" and blanks) begins
    };
    struct Key {
        QString folded;
        KeyInfo info;
    };
    struct Section {
        // The usual section (a catalogue entry: a header and three keys) is held in place, so
        // that reading 30000 of them does not allocate two small lists for each.
        QVarLengthArray<Line, 4> lines; // the header first, except for the lines before any section
        int lastKeyLine = -1;           // index into `lines` of the last key line
        bool reachable = false;         // the first section of its name
        QString folded;                 // its name folded, when it is reachable
        // The first key of each name. Sections hold a few keys, searched in a row; a section
        // with many gets an index too.
        QVarLengthArray<Key, 3> keys;
        std::unique_ptr<QHash<QString, int>> keyIndex;

        const KeyInfo* findKey(const QString& folded) const;
        void addKey(QString folded, KeyInfo info);
    };

    bool valueOf(const Section& section, const QString& foldedKey, QString* value) const;
    QByteArrayView text(const Line& line) const;
    QString decode(QByteArrayView bytes) const;
    QString foldBytes(QByteArrayView bytes, bool remember);
    bool encodeAppend(QStringView text, QByteArray& out) const;
    Line written(qsizetype mark, End end) const;
    void release(const Line& old);
    void addLine(qint32 start, qint32 size, End end);
    void ensureFinalEnd();
    int findSection(const QString& section) const;
    End newLineEnd() const { return m_newLine; }

    QByteArray m_bytes;      // the file as it was read
    QByteArray m_arena;      // the text of every line written since
    qsizetype m_garbage = 0; // bytes of m_arena that no line uses any more
    static constexpr int kFoldMemo = 8;
    QByteArray m_foldMemoRaw[kFoldMemo];
    QString m_foldMemoFolded[kFoldMemo];
    int m_foldMemoNext = 0;
    int m_bomSize = 0;
    bool m_windows1252 = false;
    End m_newLine = End::Lf;            // the file's own line end (its first), given to new lines
    std::vector<Section> m_sections{1}; // [0]: lines before the first section header
    QHash<QString, int> m_sectionIndex; // folded name -> first section of that name
    // Callers ask for the keys of one section in a row; the last section found is remembered.
    mutable QString m_lastSection;
    mutable int m_lastSectionIndex = -1;
};

// Names compare after this folding (Unicode case folding of the trimmed name).
QString foldName(const QString& name);

} // namespace platform::profile
