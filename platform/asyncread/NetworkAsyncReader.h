#pragma once
// Limits (and the decoder) of the real asynchronous read, shared by every reader of the process.
// The defaults are what a user expects of a wallpaper download; tests shorten them to meet a limit
// quickly.

#include "platform/asyncread/AsyncRead.h"

#include <QByteArray>
#include <QtGlobal>

#include <functional>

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

// What turns a body that was read into a picture. `stopRequested` answers true from the moment
// the read is abandoned (cancelled, replaced by a new read of its name, or its reader destroyed);
// the decode should then end as soon as it can.
using AsyncReadDecoder = std::function<AsyncReadResult(const QByteArray& body,
                                                       const std::function<bool()>& stopRequested)>;
// The decoder of reads started from now on; an empty one (the default) is the picture service.
// Tests install their own to watch a decode from outside.
void setAsyncReadDecoder(AsyncReadDecoder decoder);

} // namespace platform
