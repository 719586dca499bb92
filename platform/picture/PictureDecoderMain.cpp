// ondrelle-picture-decoder <avif|heif> <parent's process id>: decodes one AVIF or HEIF picture for
// the picture service, which starts it and kills it when the decode is no longer wanted. The file
// is its standard input (a memory file); the pixels go into the memory file at descriptor 3 and
// the answer to its standard output (see DecoderProcess.h).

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
    header.errorBytes = quint32(error.size());
    if (result.ok()) {
        const QImage& picture = result.picture;
        header.width = picture.width();
        header.height = picture.height();
        header.bytesPerLine = int(picture.bytesPerLine());
        header.alpha = picture.format() == QImage::Format_ARGB32 ? 1 : 0;
        const size_t length = size_t(picture.sizeInBytes());
        if (::ftruncate(kPicturesFd, off_t(length)) != 0)
            return answer({QImage(), picturebound::noMemoryText(picture.size())});
        void* out = ::mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_SHARED, kPicturesFd, 0);
        if (out == MAP_FAILED)
            return answer({QImage(), picturebound::noMemoryText(picture.size())});
        std::memcpy(out, picture.constBits(), length);
        ::munmap(out, length);
    }
    const bool written =
        writeAll(STDOUT_FILENO, reinterpret_cast<const char*>(&header), sizeof header) &&
        writeAll(STDOUT_FILENO, error.constData(), size_t(error.size()));
    return written ? 0 : 1;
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
        rlim_t(2 * picturebound::kMaxDecodedBytes + qint64(size) + kAddressSpaceAllowance);
    const rlimit addressSpace{limit, limit};
    ::setrlimit(RLIMIT_AS, &addressSpace);

    const QByteArray bytes =
        QByteArray::fromRawData(static_cast<const char*>(mapped), qsizetype(size));
    return answer(format == "avif" ? DecodeAvif(bytes, {}) : DecodeHeif(bytes, {}));
}
