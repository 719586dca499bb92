#pragma once
// An asynchronous reader for unit tests: starts and cancels are recorded, starts can be made to
// fail, and the test delivers progress and completion itself.

#include "platform/asyncread/AsyncRead.h"

#include <QList>
#include <QString>

#include <functional>

namespace fakes {

class FakeAsyncReader;

// Shared between a test and the readers its factory creates (the controls own their readers).
struct AsyncReadHub {
    struct Call {
        enum Kind { Read, Cancel } kind;
        QString location; // Read only
        QString propertyName;
        int options = 0; // Read only
    };

    QList<Call> calls;
    // When set, starts fail with this description.
    QString failStartsWith;
    // Told of every call as it happens, to interleave it with other observations.
    std::function<void(const Call&)> onCall;
    // The reader most recently created by the factory.
    FakeAsyncReader* latest = nullptr;
};

class FakeAsyncReader : public platform::AsyncReader {
public:
    explicit FakeAsyncReader(AsyncReadHub* hub) : m_hub(hub) {}

    bool AsyncRead(const QString& location, const QString& propertyName, int options,
                   QString* error = nullptr) override;
    void CancelAsyncRead(const QString& propertyName) override;

    // Deliver notifications as the real reader would, on the calling thread.
    void progress(const QString& propertyName, qint32 received, qint32 expected);
    void complete(const QString& propertyName, const QImage& picture);
    void fail(const QString& propertyName, const QString& description);

private:
    AsyncReadHub* m_hub;
};

// Makes every reader created from now on a fake reporting to `hub`; nullptr restores the real one.
void installFakeAsyncReaders(AsyncReadHub* hub);

} // namespace fakes
