// ondrelle-picture-decoder <avif|heif> <parent's process id>: decodes one AVIF or HEIF picture for
// the picture service, which starts it and kills it when the decode is no longer wanted. The file
// is its standard input (a memory file); the answer, the picture's pixels included, goes to its
// standard output (see DecoderProcess.h).

#include "platform/picture/DecoderProcess.h"
#include "platform/picture/PictureBound.h"

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include <malloc.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace platform;
using namespace platform::decoderprocess;

// AddressSanitizer reserves terabytes of shadow address space before main: any limit on the
// address space would fail its every later allocation, so that build keeps the first line only.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kAddressSanitizer = true;
#else
constexpr bool kAddressSanitizer = false;
#endif
#else
constexpr bool kAddressSanitizer = false;
#endif

namespace {

bool writeAll(int fd, const char* data, size_t size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

int answer(const PictureResult& result) {
    Answer header;
    QByteArray error = result.error.toUtf8();
    if (!result.ok() && error.isEmpty())
        error = "Invalid picture";
    if (error.size() > qsizetype(kMaxErrorBytes))
        error.truncate(kMaxErrorBytes);
    header.errorBytes = result.ok() ? 0 : quint32(error.size());
    const QImage& picture = result.picture;
    if (result.ok()) {
        header.width = picture.width();
        header.height = picture.height();
        header.bytesPerLine = picture.width() * 4;
        header.alpha = picture.format() == QImage::Format_ARGB32 ? 1 : 0;
    }
    if (!writeAll(STDOUT_FILENO, reinterpret_cast<const char*>(&header), sizeof header))
        return 1;
    if (!result.ok())
        return writeAll(STDOUT_FILENO, error.constData(), size_t(error.size())) ? 0 : 1;
    // The rows without padding, at once where they have none.
    const auto row = size_t(header.bytesPerLine);
    if (size_t(picture.bytesPerLine()) == row)
        return writeAll(STDOUT_FILENO, reinterpret_cast<const char*>(picture.constBits()),
                        row * size_t(picture.height()))
                   ? 0
                   : 1;
    for (int y = 0; y < picture.height(); ++y) {
        if (!writeAll(STDOUT_FILENO, reinterpret_cast<const char*>(picture.constScanLine(y)), row))
            return 1;
    }
    return 0;
}

} // namespace

int main(int argc, char** argv) {
    // It goes with the program that started it, whatever way that one ends.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (argc != 3 || ::getppid() != pid_t(std::atoll(argv[2])))
        return 2;
    const QByteArray format(argv[1]);
    if (format != "avif" && format != "heif")
        return 2;
    // A crash leaves no core file behind: the picture service reports it.
    const rlimit noCore{0, 0};
    ::setrlimit(RLIMIT_CORE, &noCore);
    // Each of the decoders' threads would otherwise reserve an arena of its own, address space that
    // counts against the limit below.
    ::mallopt(M_ARENA_MAX, 2);

    struct stat st {};
    if (::fstat(STDIN_FILENO, &st) != 0 || st.st_size <= 0)
        return answer({QImage(), QStringLiteral("The data is empty: it is not a picture")});
    const auto size = size_t(st.st_size);
    void* mapped = ::mmap(nullptr, size, PROT_READ, MAP_PRIVATE, STDIN_FILENO, 0);
    if (mapped == MAP_FAILED)
        return answer({QImage(), QStringLiteral("The picture could not be read")});
    // The second line of the memory bound, should a decoder misjudge what it needs.
    const rlim_t limit =
        rlim_t(picturebound::kMaxDecodedBytes + qint64(size) + kAddressSpaceAllowance);
    const rlimit addressSpace{limit, limit};
    if (!kAddressSanitizer)
        ::setrlimit(RLIMIT_AS, &addressSpace);

    const QByteArray bytes =
        QByteArray::fromRawData(static_cast<const char*>(mapped), qsizetype(size));
    return answer(format == "avif" ? DecodeAvif(bytes, {}) : DecodeHeif(bytes, {}));
}
