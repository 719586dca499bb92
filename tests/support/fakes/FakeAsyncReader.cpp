/*
 * Each start and cancel is appended to the hub and passed to its onCall, and starts fail while
 * failStartsWith is non-empty. The test delivers results through progress, complete and fail,
 * which emit the real reader's signals. installFakeAsyncReaders swaps the platform factory so each
 * new reader reports to the hub and becomes hub->latest.
 */
#include "tests/support/fakes/FakeAsyncReader.h"

namespace fakes {

namespace {
void record(AsyncReadHub* hub, const AsyncReadHub::Call& call) {
    hub->calls.append(call);
    // The call is recorded before onCall runs, so the callback already sees it in hub->calls.
    if (hub->onCall)
        hub->onCall(call);
}
} // namespace

bool FakeAsyncReader::AsyncRead(const QString& location, const QString& propertyName, int options,
                                QString* error) {
    record(m_hub, {AsyncReadHub::Call::Read, location, propertyName, options});
    if (m_hub->failStartsWith.isEmpty())
        return true;
    // A null error is allowed; the failure still shows in the return value.
    if (error != nullptr)
        *error = m_hub->failStartsWith;
    return false;
}

void FakeAsyncReader::CancelAsyncRead(const QString& propertyName) {
    record(m_hub, {AsyncReadHub::Call::Cancel, QString(), propertyName, 0});
}

void FakeAsyncReader::progress(const QString& propertyName, qint32 received, qint32 expected) {
    emit AsyncReadProgress(propertyName, received, expected);
}

void FakeAsyncReader::complete(const QString& propertyName, const QImage& picture) {
    emit AsyncReadComplete(propertyName, platform::AsyncReadResult{picture, QString()});
}

void FakeAsyncReader::fail(const QString& propertyName, const QString& description) {
    emit AsyncReadComplete(propertyName, platform::AsyncReadResult{QImage(), description});
}

void installFakeAsyncReaders(AsyncReadHub* hub) {
    if (hub == nullptr) {
        platform::setAsyncReaderFactory({});
        return;
    }
    platform::setAsyncReaderFactory([hub]() -> std::unique_ptr<platform::AsyncReader> {
        auto reader = std::make_unique<FakeAsyncReader>(hub);
        hub->latest = reader.get();
        return reader;
    });
}

} // namespace fakes
