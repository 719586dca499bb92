#pragma once
// The program's settings file and the three small procedures through which it touches it.

#include "platform/profile/IniAccess.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace ondrelle {

using platform::FileExists;
using platform::WriteIniValue;

// The value of `Key` in `Section`, "" when anything is missing. Unlike the control's reader, whose
// 255-character buffer cuts a value to 254 characters, the program reads every value whole: each
// is one that this system wrote (a signed image address, a cycle selection of many names), and a
// cut value read here would be used cut and written back cut at the next save.
QString ReadIniValue(const QString& Section, const QString& Key, const QString& FileName);

// The program's settings file: its application directory followed by "\Ondrelle.ini", built anew
// for every access.
QString SettingsFile();

// Tests run the program's logic against a file of their own; empty restores the real one.
void setSettingsFileForTesting(const QString& fileName);

// A number kept as text in the settings file ("UF", "Interval"), as a 16-bit integer. The file can
// be edited by hand, so the conversion is total: blanks around the number are ignored, a number
// outside -32768..32767 is clamped to that range, and text that is not a whole decimal number
// gives `fallback`.
std::int16_t ToInteger16(const QString& text, std::int16_t fallback);
// The same number, or nothing when the text is not a whole decimal number.
std::optional<std::int16_t> ParseInteger16(const QString& text);

} // namespace ondrelle
