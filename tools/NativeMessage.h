#pragma once
// The native messaging host's request: a 32-bit length in the machine's byte order, then that many
// bytes of UTF-8 JSON, {"url": "..."}. Kept apart from the host's process so that it can be fed
// any bytes without one (the fuzz target does).

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>

namespace nativehost {

// The most the browsers themselves send to a host is far below this; anything larger is not ours.
constexpr std::uint32_t kMaxMessage = 1024 * 1024;

// What the host answers: "added", "cancelled" or "failed", and a sentence for the user.
struct Answer {
    QString result;
    QString message;
};

Answer failed(const QString& message);

// Gives exactly `size` bytes of the input; fewer when the input ends first.
using ReadExactly = std::function<QByteArray(std::size_t size)>;

// Reads the one message. Answers why it cannot be used, or nothing when `url` received an
// address worth handing on (http, https or file, without control characters).
std::optional<Answer> readRequest(const ReadExactly& read, QString* url);

// Reads exactly `size` bytes from the descriptor `fd`; fewer when it ends first.
QByteArray readExactly(int fd, std::size_t size);

} // namespace nativehost
