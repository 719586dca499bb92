#pragma once
// The container's asynchronous read: a URL, a file:// URL or a local path read in the background
// into a picture, named by a property name, with progress and completion delivered on the thread
// that owns the reader.

#include <QDateTime>
#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

// Options of AsyncRead.
constexpr int BINDF_GETNEWESTVERSION = 16; // always fetch from the source
constexpr int BINDF_RESYNCHRONIZE = 512;   // revalidate a cached copy

// What kind of failure ended a read, for the program's status and its log.
enum class ReadFailure {
    None,        // the read succeeded
    Refused,     // the connection or the server refused (an HTTP error other than "not found")
    NotFound,    // no such host, file or page
    TimedOut,    // nothing arrived for too long, or the whole download took too long
    NotAPicture, // the data arrived but is no picture that can be shown
    TooLarge,    // the download or the picture is larger than allowed
    Other,       // anything else (a malformed location, a body that ended early, ...)
};

// The kind's name as status and log show it: "refused", "not found", "timed out", "not a
// picture", "too large", "failed"; empty for None.
QString readFailureName(ReadFailure failure);

struct AsyncReadResult {
    QImage picture;
    QString error; // the platform's description of the failure; empty on success
    ReadFailure failure = ReadFailure::None; // set whenever error is
    // When a server answered 429 or 503 with Retry-After: the time (UTC) before which it does not
    // want to be asked again. Invalid otherwise.
    QDateTime retryAfter = QDateTime();
    bool ok() const { return error.isEmpty(); }
};

// A Retry-After value (delay-seconds, or an HTTP date in any of its three forms) as a UTC time,
// counted from `now`; invalid when the value is neither. A date in the past gives `now`.
QDateTime parseRetryAfter(const QByteArray& value, const QDateTime& now);

class AsyncReader : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    ~AsyncReader() override = default;

    // Starts reading `location` as a picture under `propertyName`. Returns at once; false (with
    // `error` set) when the read could not be started. A pending read of the same name is
    // abandoned: none of its notifications arrive afterwards.
    virtual bool AsyncRead(const QString& location, const QString& propertyName, int options,
                           QString* error = nullptr) = 0;

    // Stops the pending read of `propertyName`, if any; its notifications never arrive.
    virtual void CancelAsyncRead(const QString& propertyName) = 0;

Q_SIGNALS:
    // bytesExpected is 0 when the source does not tell.
    void AsyncReadProgress(const QString& propertyName, qint32 bytesReceived, qint32 bytesExpected);
    void AsyncReadComplete(const QString& propertyName, const platform::AsyncReadResult& result);
};

// A new reader for one control instance: the real network reader unless a test installed a factory.
std::unique_ptr<AsyncReader> createAsyncReader();

using AsyncReaderFactory = std::function<std::unique_ptr<AsyncReader>()>;
// Installs a factory for tests; an empty one restores the real reader.
void setAsyncReaderFactory(AsyncReaderFactory factory);

} // namespace platform
