/*
 * Turns the host's raw input into a checked address. readRequest pulls the 4-byte length and then
 * the body through a ReadExactly callback, so the same checks run on stdin through readExactly or
 * on any bytes fed in. Each stage either returns a failed Answer with a sentence for the user or
 * lets the input through; nothing is returned only when all of them pass.
 */
#include "tools/NativeMessage.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QUrl>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <unistd.h>

namespace nativehost {

Answer failed(const QString& message) {
    return {QStringLiteral("failed"), message};
}

QByteArray readExactly(int fd, std::size_t size) {
    QByteArray bytes;
    bytes.resize(static_cast<qsizetype>(size));
    std::size_t got = 0;
    // Short reads are normal on pipes, so the loop keeps reading. EINTR retries, while end of
    // input (0) or any other error stops with what has arrived, and the array is shrunk to that.
    while (got < size) {
        const ssize_t n = ::read(fd, bytes.data() + got, size - got);
        if (n > 0)
            got += static_cast<std::size_t>(n);
        else if (n == 0 || errno != EINTR)
            break;
    }
    bytes.resize(static_cast<qsizetype>(got));
    return bytes;
}

std::optional<Answer> readRequest(const ReadExactly& read, QString* url) {
    const QByteArray header = read(sizeof(std::uint32_t));
    // An empty header means the input ended before its first byte; one to three bytes is a cut
    // header.
    if (header.isEmpty())
        return failed(QStringLiteral("No message arrived."));
    if (header.size() != sizeof(std::uint32_t))
        return failed(QStringLiteral("The message's length is cut short."));
    std::uint32_t length = 0;
    // memcpy takes the four bytes in the machine's own order, with no alignment demand on the
    // array.
    std::memcpy(&length, header.constData(), sizeof length);
    // Refused before anything is allocated for it.
    if (length > kMaxMessage)
        return failed(QStringLiteral("The message is longer than 1 MiB (%1 bytes).").arg(length));
    const QByteArray body = read(length);
    if (body.size() != static_cast<qsizetype>(length))
        return failed(QStringLiteral("The message is cut short: %1 of %2 bytes arrived.")
                          .arg(body.size())
                          .arg(length));

    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(body, &error);
    if (error.error != QJsonParseError::NoError)
        return failed(
            QStringLiteral("The message is not valid JSON: %1.").arg(error.errorString()));
    if (!document.isObject())
        return failed(QStringLiteral("The message is not a JSON object."));
    const QJsonValue value = document.object().value(QStringLiteral("url"));
    if (value.isUndefined())
        return failed(QStringLiteral("The message has no \"url\"."));
    // url is assigned before the remaining checks, so after a failed Answer it may still hold the
    // refused text; callers use it only when nothing is returned.
    if (!value.isString())
        return failed(QStringLiteral("The message's \"url\" is not a string."));
    *url = value.toString();

    // The address becomes a value in the settings file: a control character there would break
    // the line it sits on, or forge sections of its own.
    for (const QChar c : *url) {
        // Tab, CR and LF all fall below 0x20, and 0x7f is DEL.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return failed(QStringLiteral("The address holds a line break or control character."));
    }
    const QUrl parsed(*url, QUrl::StrictMode);
    const QString scheme = parsed.scheme().toLower();
    if (!parsed.isValid() || url->isEmpty())
        return failed(QStringLiteral("The address is not a valid URL."));
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https") &&
        scheme != QLatin1String("file"))
        return failed(QStringLiteral("Only http, https and file addresses can be added, not "
                                     "\"%1:\".")
                          .arg(parsed.scheme()));
    if (scheme != QLatin1String("file") && parsed.host().isEmpty())
        return failed(QStringLiteral("The address names no host."));
    return std::nullopt;
}

} // namespace nativehost
