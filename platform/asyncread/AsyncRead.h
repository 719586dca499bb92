#pragma once
// The container's asynchronous read: a URL, a file:// URL or a local path read in the background
// into a picture, named by a property name, with progress and completion delivered on the thread
// that owns the reader.

#include <QImage>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace platform {

// Options of AsyncRead.
constexpr int BINDF_GETNEWESTVERSION = 16; // always fetch from the source
constexpr int BINDF_RESYNCHRONIZE = 512;   // revalidate a cached copy

struct AsyncReadResult {
    QImage picture;
    QString error; // the platform's description of the failure; empty on success
    bool ok() const { return error.isEmpty(); }
};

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
