#include "platform/asyncread/AsyncRead.h"

namespace platform {

std::unique_ptr<AsyncReader> createNetworkAsyncReader(); // NetworkAsyncReader.cpp

namespace {
AsyncReaderFactory& installedFactory() {
    static AsyncReaderFactory factory;
    return factory;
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

} // namespace platform
