#include "platform/picture/DecoderProcess.h"

#include "platform/picture/PictureBound.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace platform {

using namespace picturebound;
using namespace decoderprocess;

namespace {

// A decode of the largest picture allowed takes seconds; a decoder that is still at it after
// this long is stuck.
constexpr int kDefaultTimeLimitMs = 60000;
// How often a running decode asks whether to stop: well inside the 100 ms in which a stop must
// have ended it.
constexpr int kStopPollMs = 10;

std::atomic<bool> g_used{true};
QMutex g_programMutex;
QString g_program; // guarded by g_programMutex; empty: the default
int g_timeLimitMs = 0;

QString defaultProgram() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<const void*>(&DecodeInDecoderProcess), &info) == 0 ||
        info.dli_fname == nullptr)
        return {};
    return QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() +
           QStringLiteral("/ondrelle-picture-decoder");
}

class Fd {
public:
    explicit Fd(int fd = -1) : m_fd(fd) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() { reset(); }
    int get() const { return m_fd; }
    void reset(int fd = -1) {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd;
};

// A descriptor at 3 or above (so that placing the child's 0, 1 and 3 cannot overwrite one that is
// still to be placed), close-on-exec.
int aboveStandard(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 4);
    ::close(fd);
    return moved;
}

bool writeAll(int fd, const char* data, qint64 size) {
    while (size > 0) {
        const ssize_t n = ::write(fd, data, size_t(std::min<qint64>(size, 1 << 30)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}

void unmapPicture(void* info) {
    const auto* mapping = static_cast<std::pair<void*, size_t>*>(info);
    ::munmap(mapping->first, mapping->second);
    delete mapping;
}

QString formatName(LibraryFormat format) {
    return format == LibraryFormat::Avif ? QStringLiteral("AVIF") : QStringLiteral("HEIF");
}

QString failedText(LibraryFormat format, const QString& why) {
    return QStringLiteral("The picture could not be decoded: the %1 decoder %2")
        .arg(formatName(format), why);
}

// The child's end, and the picture it left in `pictures` when its answer says it left one.
PictureResult readAnswer(LibraryFormat format, const QByteArray& said, int status, int pictures) {
    PictureResult result;
    if (WIFSIGNALED(status)) {
        const int signal = WTERMSIG(status);
        result.error = failedText(format, QStringLiteral("crashed (signal %1, %2)")
                                              .arg(signal)
                                              .arg(QString::fromLocal8Bit(::strsignal(signal))));
        return result;
    }
    Answer answer;
    if (said.size() < qsizetype(sizeof answer)) {
        result.error = failedText(format, QStringLiteral("ended without an answer (exit status %1)")
                                              .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        return result;
    }
    std::memcpy(&answer, said.constData(), sizeof answer);
    const qsizetype expected = qsizetype(sizeof answer) + qsizetype(answer.errorBytes);
    if (answer.magic != kMagic || answer.errorBytes > kMaxErrorBytes || said.size() != expected) {
        result.error = failedText(format, QStringLiteral("answered something else than a picture"));
        return result;
    }
    if (answer.errorBytes > 0) {
        result.error = QString::fromUtf8(said.constData() + sizeof answer, answer.errorBytes);
        if (result.error.isEmpty())
            result.error = failedText(format, QStringLiteral("gave no reason"));
        return result;
    }
    const QSize size(answer.width, answer.height);
    const qint64 length = qint64(answer.bytesPerLine) * answer.height;
    struct stat st {};
    if (size.isEmpty() || tooLarge(size) || answer.bytesPerLine < qint64(answer.width) * 4 ||
        answer.bytesPerLine % 4 != 0 || length > kMaxDecodedBytes + answer.bytesPerLine ||
        ::fstat(pictures, &st) != 0 || st.st_size < length) {
        result.error = failedText(format, QStringLiteral("answered a picture that it did not "
                                                         "give"));
        return result;
    }
    // The pages the child wrote are the picture's: nothing is copied.
    void* address = ::mmap(nullptr, size_t(length), PROT_READ | PROT_WRITE,
                           MAP_SHARED | MAP_POPULATE, pictures, 0);
    if (address == MAP_FAILED) {
        result.error = noMemoryText(size);
        return result;
    }
    auto* mapping = new std::pair<void*, size_t>(address, size_t(length));
    result.picture = QImage(
        static_cast<uchar*>(address), size.width(), size.height(), answer.bytesPerLine,
        answer.alpha != 0 ? QImage::Format_ARGB32 : QImage::Format_RGB32, unmapPicture, mapping);
    return result;
}

} // namespace

void SetDecoderProcessUsed(bool used) {
    g_used = used;
}

bool DecoderProcessUsed() {
    return g_used;
}

QString DecoderProgram() {
    QMutexLocker lock(&g_programMutex);
    return g_program.isEmpty() ? defaultProgram() : g_program;
}

void SetDecoderProgram(const QString& path, int timeLimitMs) {
    QMutexLocker lock(&g_programMutex);
    g_program = path;
    g_timeLimitMs = timeLimitMs;
}

PictureResult DecodeInDecoderProcess(LibraryFormat format, const QByteArray& bytes,
                                     const std::function<bool()>& stopRequested) {
    PictureResult result;
    auto stop = [&] { return stopRequested && stopRequested(); };
    if (stop()) {
        result.error = stoppedText();
        return result;
    }
    int timeLimitMs = kDefaultTimeLimitMs;
    QString program;
    {
        QMutexLocker lock(&g_programMutex);
        program = g_program;
        if (g_timeLimitMs > 0)
            timeLimitMs = g_timeLimitMs;
    }
    if (program.isEmpty())
        program = defaultProgram();
    auto cannotStart = [&](const QString& why) {
        result.error =
            failedText(format, QStringLiteral("could not be started (%1): %2").arg(program, why));
        return result;
    };
    auto systemError = [] { return QString::fromLocal8Bit(::strerror(errno)); };

    // The file, as a memory file that the child maps; a pipe would need a writer of its own.
    const Fd input(aboveStandard(::memfd_create("ondrelle-picture", MFD_CLOEXEC)));
    const Fd pictures(aboveStandard(::memfd_create("ondrelle-pixels", MFD_CLOEXEC)));
    if (input.get() < 0 || pictures.get() < 0)
        return cannotStart(systemError());
    if (!writeAll(input.get(), bytes.constData(), bytes.size()))
        return cannotStart(systemError());
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0)
        return cannotStart(systemError());
    Fd answerRead(aboveStandard(ends[0]));
    Fd answerWrite(aboveStandard(ends[1]));
    if (answerRead.get() < 0 || answerWrite.get() < 0)
        return cannotStart(systemError());
    // Never waited on: whatever else holds the pipe's other end, this process only polls it.
    ::fcntl(answerRead.get(), F_SETFL, O_NONBLOCK);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, answerWrite.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, pictures.get(), kPicturesFd);
    // The child starts with no signal blocked and every signal at its default, whatever this
    // thread had.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigset_t all;
    sigemptyset(&none);
    sigfillset(&all);
    posix_spawnattr_setsigmask(&attributes, &none);
    posix_spawnattr_setsigdefault(&attributes, &all);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    const QByteArray path = QFile::encodeName(program);
    QByteArray formatArgument = format == LibraryFormat::Avif ? "avif" : "heif";
    QByteArray parent = QByteArray::number(qint64(::getpid()));
    char* arguments[] = {const_cast<char*>(path.constData()), formatArgument.data(), parent.data(),
                         nullptr};
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, path.constData(), &actions, &attributes, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0) {
        errno = spawned;
        return cannotStart(systemError());
    }
    answerWrite.reset();

    // The child's end: a pid descriptor tells it at once; without one (an older kernel) its
    // answer's end and a look at each poll do.
    const Fd exited(int(::syscall(SYS_pidfd_open, child, 0)));
    const QDeadlineTimer deadline(timeLimitMs);
    QByteArray said;
    bool answerEnded = false;
    bool reaped = false;
    int status = 0;
    auto kill = [&] {
        ::kill(child, SIGKILL);
        while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
        }
    };
    while (!reaped) {
        if (stop()) {
            kill();
            result.error = stoppedText();
            return result;
        }
        if (deadline.hasExpired()) {
            kill();
            result.error = failedText(
                format,
                QStringLiteral("did not finish within %1 seconds").arg(timeLimitMs / 1000.0));
            return result;
        }
        pollfd watched[2] = {{answerRead.get(), POLLIN, 0}, {exited.get(), POLLIN, 0}};
        if (answerEnded)
            watched[0].fd = -1;
        const int wait = exited.get() >= 0 || !answerEnded ? kStopPollMs : 1;
        if (::poll(watched, 2, wait) < 0 && errno != EINTR) {
            kill();
            result.error = failedText(format, systemError());
            return result;
        }
        if (!answerEnded && watched[0].revents != 0) {
            char buffer[4096];
            const ssize_t n = ::read(answerRead.get(), buffer, sizeof buffer);
            if (n > 0) {
                // Past the longest answer it is nonsense; it is read on so that the child does
                // not block on it.
                if (said.size() <= qsizetype(sizeof(Answer) + kMaxErrorBytes))
                    said.append(buffer, n);
            } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
                answerEnded = true;
            }
        }
        if (answerEnded || watched[1].revents != 0) {
            const pid_t gone = ::waitpid(child, &status, WNOHANG);
            reaped = gone == child || (gone < 0 && errno == ECHILD);
        }
    }
    // What the child wrote before it ended is still in the pipe.
    for (;;) {
        char buffer[4096];
        const ssize_t n = ::read(answerRead.get(), buffer, sizeof buffer);
        if (n > 0 && said.size() <= qsizetype(sizeof(Answer) + kMaxErrorBytes))
            said.append(buffer, n);
        if (n == 0 || (n < 0 && errno != EINTR))
            break;
    }
    if (stop()) {
        result.error = stoppedText();
        return result;
    }
    return readAnswer(format, said, status, pictures.get());
}

} // namespace platform
