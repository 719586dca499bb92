#include "platform/asyncread/AsyncRead.h"

#include <QLocale>

#include <algorithm>

namespace platform {

std::unique_ptr<AsyncReader> createNetworkAsyncReader(); // NetworkAsyncReader.cpp

namespace {
AsyncReaderFactory& installedFactory() {
    static AsyncReaderFactory factory;
    return factory;
}

// An HTTP date in one of its three forms (RFC 9110 5.6.7); invalid when it is none. The weekday
// is dropped first: it adds nothing, and a two-digit year would make it disagree with the date.
QDateTime parseHttpDate(const QByteArray& value) {
    const QString text = QString::fromLatin1(value).simplified();
    const qsizetype comma = text.indexOf(QLatin1Char(','));
    const qsizetype space = text.indexOf(QLatin1Char(' '));
    if (space < 0)
        return {};
    const QLocale c = QLocale::c();
    struct Form {
        bool afterComma;
        QString format;
    };
    // The preferred form, the obsolete RFC 850 one (two-digit year) and asctime's.
    for (const Form& form : {Form{true, QStringLiteral("dd MMM yyyy HH:mm:ss 'GMT'")},
                             Form{true, QStringLiteral("dd-MMM-yy HH:mm:ss 'GMT'")},
                             Form{false, QStringLiteral("MMM d HH:mm:ss yyyy")}}) {
        if (form.afterComma && comma < 0)
            continue;
        const QString rest = text.mid((form.afterComma ? comma : space) + 1).trimmed();
        QDateTime when = c.toDateTime(rest, form.format);
        if (!when.isValid())
            continue;
        // A two-digit year is of this century.
        if (when.date().year() < 1970)
            when = when.addYears(100);
        when.setTimeSpec(Qt::UTC);
        return when;
    }
    return {};
}
} // namespace

std::unique_ptr<AsyncReader> createAsyncReader() {
    if (installedFactory())
        return installedFactory()();
    return createNetworkAsyncReader();
}

void setAsyncReaderFactory(AsyncReaderFactory factory) {
    installedFactory() = std::move(factory);
}

QString readFailureName(ReadFailure failure) {
    switch (failure) {
    case ReadFailure::None:
        return {};
    case ReadFailure::Refused:
        return QStringLiteral("refused");
    case ReadFailure::NotFound:
        return QStringLiteral("not found");
    case ReadFailure::TimedOut:
        return QStringLiteral("timed out");
    case ReadFailure::NotAPicture:
        return QStringLiteral("not a picture");
    case ReadFailure::TooLarge:
        return QStringLiteral("too large");
    case ReadFailure::Other:
        break;
    }
    return QStringLiteral("failed");
}

QDateTime parseRetryAfter(const QByteArray& value, const QDateTime& now) {
    const QByteArray trimmed = value.trimmed();
    if (trimmed.isEmpty())
        return {};
    const QDateTime base = now.toUTC();
    if (std::all_of(trimmed.begin(), trimmed.end(), [](char c) { return c >= '0' && c <= '9'; })) {
        // More digits than a few decades of seconds hold are read as that much.
        constexpr qint64 kLongest = 999999999;
        const qint64 seconds = trimmed.size() > 9 ? kLongest : trimmed.toLongLong();
        return base.addSecs(seconds);
    }
    const QDateTime when = parseHttpDate(trimmed);
    if (!when.isValid())
        return {};
    return std::max(when, base);
}

} // namespace platform
