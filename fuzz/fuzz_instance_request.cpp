// The single-instance socket's requests, as any program of the user may send them. Whatever the
// bytes: parsing never fails, and a request that parses writes back as a line that parses to the
// same request; answers with any text stay one line.

#include "platform/instance/InstanceProtocol.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<platform::InstanceRequest> request = platform::parseRequest(bytes)) {
        const QByteArray line = platform::encodeRequest(*request);
        const std::optional<platform::InstanceRequest> again = platform::parseRequest(line);
        if (!again || again->verb != request->verb || again->arguments != request->arguments)
            __builtin_trap();
    }
    const QByteArray answer = platform::encodeAnswer(
        platform::InstanceAnswer::failure(QStringLiteral("failed"), QString::fromUtf8(bytes)));
    if (answer.count('\n') != 1 || !answer.endsWith('\n') ||
        answer.size() > platform::kMaxAnswerLine)
        __builtin_trap();
    platform::parseAnswer(bytes);
    return 0;
}
