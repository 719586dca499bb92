#pragma once
// What the tests of the hook after each new wallpaper share: shell scripts written for the hook
// to run, and whether a process that a script started is still alive.

#include <QByteArray>
#include <QString>

namespace testsupport {

// The body of a script that writes its arguments after the first, one a line, into the file that
// the first names.
inline constexpr char kRecordArgumentsScript[] =
    "out=$1; shift; printf '%s\\n' \"$@\" > \"$out\"\n";

// Writes an executable shell script at `path` that runs `body`; false when the file could not be
// opened or made executable.
bool writeScript(const QString& path, const QByteArray& body);

// The bytes of the file at `path`; empty when it cannot be read.
QByteArray readBytes(const QString& path);

// Whether the process `pid` (as text, a script wrote it) runs; one that ended but was not reaped
// yet counts as ended.
bool processAlive(const QByteArray& pid);

} // namespace testsupport
