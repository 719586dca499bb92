#include "platform/asyncread/AsyncRead.h"

// Placeholder until the network reader lands: every read fails to start.

namespace platform {

namespace {
class UnavailableReader : public AsyncReader {
public:
    bool AsyncRead(const QString&, const QString&, int, QString* error) override {
        if (error != nullptr)
            *error = QStringLiteral("Reading is not available");
        return false;
    }
    void CancelAsyncRead(const QString&) override {}
};
} // namespace

std::unique_ptr<AsyncReader> createNetworkAsyncReader() {
    return std::make_unique<UnavailableReader>();
}

} // namespace platform
