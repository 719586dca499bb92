// The native messaging host's message reader. Whatever the bytes on its input: the reader never
// asks for more than one message may hold, and an address it lets through is one the host may hand
// on (http, https or file, without a control character).

#include "tools/NativeMessage.h"

#include <QUrl>

#include <algorithm>
#include <cstddef>
#include <cstdint>

using nativehost::readRequest;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::size_t at = 0;
    const nativehost::ReadExactly read = [&](std::size_t want) {
        if (want > nativehost::kMaxMessage)
            __builtin_trap();
        const std::size_t n = std::min(want, size - at);
        const QByteArray bytes(reinterpret_cast<const char*>(data + at), qsizetype(n));
        at += n;
        return bytes;
    };
    QString url;
    const auto refused = readRequest(read, &url);
    if (refused) {
        if (refused->result != QLatin1String("failed") || refused->message.isEmpty())
            __builtin_trap();
        return 0;
    }
    if (url.isEmpty())
        __builtin_trap();
    for (const QChar c : url) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            __builtin_trap();
    }
    const QString scheme = QUrl(url, QUrl::StrictMode).scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("file"))
        __builtin_trap();
    return 0;
}
