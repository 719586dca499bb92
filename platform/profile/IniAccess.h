#pragma once
// The settings access that both deliverables use: one complete profile call per value, with the
// caller building the file's path from its own application directory for every access.

#include <QString>

namespace platform {

// The value of `Key` in `Section` of `FileName`, read through a 255-character buffer (so at most
// 254 characters); "" when anything is missing.
QString ReadIniValue(const QString& Section, const QString& Key, const QString& FileName);

// Writes one value; the result is not reported.
void WriteIniValue(const QString& Section, const QString& Key, const QString& Value,
                   const QString& FileName);

// True when the file at `Path` can be opened for reading.
bool FileExists(const QString& Path);

} // namespace platform
