// The profile parser and writer. Whatever the bytes: parsing never fails, an untouched document
// writes back byte for byte, a value reads alike alone and among several, and a value that a
// write accepted reads back from the written file.

#include "platform/profile/ProfileDocument.h"

#include <cstddef>
#include <cstdint>

using platform::profile::EditResult;
using platform::profile::ProfileDocument;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    ProfileDocument doc = ProfileDocument::parse(bytes);
    if (doc.serialize() != bytes)
        __builtin_trap();

    // The last few bytes also make the names and the value of one write.
    const QString tail = QString::fromLatin1(bytes.right(12));
    const QString section = QStringLiteral("s") + tail.left(3);
    const QString key = QStringLiteral("k") + tail.mid(3, 3);
    const QString value = QStringLiteral("v") + tail.mid(6) + QStringLiteral("v");
    QString before;
    const bool found = doc.find(section, key, &before);
    // Several keys read at once, keys folded beforehand, read as each read alone.
    const QString folded[2] = {platform::profile::foldName(key), QStringLiteral("k")};
    QString together[2];
    QString alone;
    doc.findAll(section, folded, 2, together);
    if (together[0] != (found ? before : QString()) ||
        together[1] != (doc.find(section, QStringLiteral("K"), &alone) ? alone : QString()))
        __builtin_trap();
    if (doc.set(section, key, value) != EditResult::Done)
        return 0;
    QString now;
    if (!doc.find(section, key, &now) || now != value)
        __builtin_trap();
    const ProfileDocument reread = ProfileDocument::parse(doc.serialize());
    QString again;
    if (!reread.find(section, key, &again) || again != value)
        __builtin_trap();
    return 0;
}
