#pragma once
// The ANSI code page of the files and records that the Windows-born formats keep: Windows-1252.
// A table of 32 characters does the work; loading a general converter for it costs a program's
// start several milliseconds.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>

#include <array>

namespace platform::text {

// Bytes 0x80..0x9F. The five that the code page leaves undefined stand for the C1 control of the
// same number, so every byte has a character and every text reads back the same.
inline constexpr std::array<char16_t, 32> kWindows1252High = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

inline QChar fromWindows1252(unsigned char byte) {
    return (byte >= 0x80 && byte < 0xA0) ? QChar(kWindows1252High[byte - 0x80]) : QChar(byte);
}

// The byte of `c`, or -1 when the code page has none.
inline int toWindows1252(char16_t c) {
    if (c < 0x80 || (c >= 0xA0 && c <= 0xFF))
        return int(c);
    for (int k = 0; k < 32; ++k) {
        if (kWindows1252High[size_t(k)] == c)
            return 0x80 + k;
    }
    return -1;
}

inline QString decodeWindows1252(QByteArrayView bytes) {
    QString text(bytes.size(), Qt::Uninitialized);
    QChar* out = text.data();
    for (qsizetype i = 0; i < bytes.size(); ++i)
        out[i] = fromWindows1252(static_cast<unsigned char>(bytes[i]));
    return text;
}

// Characters the code page lacks become '?', as the system's own conversion writes them.
inline QByteArray encodeWindows1252(QStringView text) {
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const int byte = toWindows1252(text[i].unicode());
        bytes[i] = byte < 0 ? '?' : char(byte);
    }
    return bytes;
}

} // namespace platform::text
