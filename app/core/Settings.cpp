/*
 * Finds the settings file, reads single values from it whole, and turns numbers kept there as text
 * into 16-bit integers. SettingsFile prefers a path set by tests, held in a function-local static,
 * and otherwise asks the platform layer for the file beside this binary. ToInteger16 only adds a
 * fallback to ParseInteger16.
 */
#include "app/core/Settings.h"

#include "platform/profile/Profile.h"

#include <limits>

namespace ondrelle {

namespace {

// Initialised on first use and shared by SettingsFile and setSettingsFileForTesting.
QString& fileForTesting() {
    static QString fileName;
    return fileName;
}

} // namespace

QString SettingsFile() {
    if (!fileForTesting().isEmpty())
        return fileForTesting();
    // Any function of this binary names the program's directory.
    return platform::settingsFilePath(reinterpret_cast<const void*>(&SettingsFile));
}

QString ReadIniValue(const QString& Section, const QString& Key, const QString& FileName) {
    // The largest int as the buffer size is what lets a value of any length come back uncut.
    return platform::GetPrivateProfileStringA(Section, Key, QStringLiteral(""),
                                              std::numeric_limits<int>::max(), FileName);
}

void setSettingsFileForTesting(const QString& fileName) {
    fileForTesting() = fileName;
}

std::optional<std::int16_t> ParseInteger16(const QString& text) {
    const QString number = text.trimmed();
    qsizetype at = 0;
    bool negative = false;
    if (at < number.size() &&
        (number.at(at) == QLatin1Char('-') || number.at(at) == QLatin1Char('+'))) {
        negative = number.at(at) == QLatin1Char('-');
        ++at;
    }
    // An empty text or a lone sign is not a number.
    if (at == number.size())
        return std::nullopt;
    // Past this the value is clamped whatever further digits follow; stopping here keeps any
    // length of digits from overflowing.
    constexpr int kBeyond = std::numeric_limits<std::int16_t>::max() + 2;
    int magnitude = 0;
    for (; at < number.size(); ++at) {
        const QChar c = number.at(at);
        // Any other character, such as an inner blank or a decimal point, rejects the whole text.
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return std::nullopt;
        if (magnitude < kBeyond)
            magnitude = magnitude * 10 + (c.unicode() - '0');
    }
    const int value = negative ? -magnitude : magnitude;
    if (value > std::numeric_limits<std::int16_t>::max())
        return std::numeric_limits<std::int16_t>::max();
    if (value < std::numeric_limits<std::int16_t>::min())
        return std::numeric_limits<std::int16_t>::min();
    return std::int16_t(value);
}

std::int16_t ToInteger16(const QString& text, std::int16_t fallback) {
    return ParseInteger16(text).value_or(fallback);
}

} // namespace ondrelle
