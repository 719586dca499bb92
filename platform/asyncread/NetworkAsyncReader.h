#pragma once
// Limits of the real asynchronous read, shared by every reader of the process. The defaults are
// what a user expects of a wallpaper download; tests shorten them to meet a limit quickly.

#include <QtGlobal>

namespace platform {

struct AsyncReadLimits {
    int transferTimeoutMs = 60 * 1000;   // no byte for this long (connecting included) fails
    int totalTimeoutMs = 10 * 60 * 1000; // a download still running after this long fails
    qint64 maxBytes = qint64(256) * 1024 * 1024; // a larger body fails as soon as it is seen
    int maxRedirects = 10;
};

// The limits used by reads started from now on.
AsyncReadLimits asyncReadLimits();
void setAsyncReadLimits(const AsyncReadLimits& limits);

} // namespace platform
