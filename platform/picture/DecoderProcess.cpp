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
#include <vector>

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

// A descriptor at 3 or above (so that placing the child's 0 and 1 cannot overwrite one that is
// still to be placed), close-on-exec.
int aboveStandard(int fd) {
    if (fd < 0 || fd > 2)
        return fd;
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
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

QString formatName(LibraryFormat format) {
    return format == LibraryFormat::Avif ? QStringLiteral("AVIF") : QStringLiteral("HEIF");
}

QString failedText(LibraryFormat format, const QString& why) {
    return QStringLiteral("The picture could not be decoded: the %1 decoder %2")
        .arg(formatName(format), why);
}

// The child's answer as it arrives: its header, then its reason or its picture's rows, read
// straight into the picture kept.
class AnswerReader {
public:
    enum class Read { Some, NoneYet, End };

    // Reads what `fd` has now.
    Read readFrom(int fd) {
        char* into = m_scratch;
        size_t room = sizeof m_scratch;
        if (m_headerGot < qsizetype(sizeof m_answer)) {
            into = reinterpret_cast<char*>(&m_answer) + m_headerGot;
            room = sizeof m_answer - size_t(m_headerGot);
        } else if (m_got < m_expected) {
            into = (m_answer.errorBytes > 0 ? m_error.data() : reinterpret_cast<char*>(m_pixels)) +
                   m_got;
            room = size_t(m_expected - m_got);
        }
        const ssize_t n = ::read(fd, into, room);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            return Read::NoneYet;
        if (n <= 0)
            return Read::End;
        if (m_headerGot < qsizetype(sizeof m_answer)) {
            m_headerGot += n;
            if (m_headerGot == qsizetype(sizeof m_answer))
                begin();
        } else if (m_got < m_expected) {
            m_got += n;
        } else {
            m_nonsense = true; // more than it announced
        }
        return Read::Some;
    }

    PictureResult result(LibraryFormat format, int status) {
        PictureResult result;
        if (WIFSIGNALED(status)) {
            const int signal = WTERMSIG(status);
            result.error =
                failedText(format, QStringLiteral("crashed (signal %1, %2)")
                                       .arg(signal)
                                       .arg(QString::fromLocal8Bit(::strsignal(signal))));
        } else if (m_headerGot < qsizetype(sizeof m_answer)) {
            result.error =
                failedText(format, QStringLiteral("ended without an answer (exit "
                                                  "status %1)")
                                       .arg(WIFEXITED(status) ? WEXITSTATUS(status) : -1));
        } else if (m_nonsense) {
            result.error = failedText(format, QStringLiteral("answered something else than a "
                                                             "picture"));
        } else if (m_got < m_expected) {
            result.error = failedText(format, m_answer.errorBytes > 0
                                                  ? QStringLiteral("ended in the middle of its "
                                                                   "answer")
                                                  : QStringLiteral("announced a picture that it "
                                                                   "did not give in full"));
        } else if (m_answer.errorBytes > 0) {
            result.error = QString::fromUtf8(m_error);
        } else {
            result.picture = std::move(m_picture);
        }
        return result;
    }

    // True when the answer needs more memory than can be had.
    bool outOfMemory() const { return m_outOfMemory; }
    // True when what came is no answer, or more than it.
    bool nonsense() const { return m_nonsense; }
    QSize size() const { return {m_answer.width, m_answer.height}; }

private:
    void begin() {
        if (m_answer.magic != kMagic || m_answer.errorBytes > kMaxErrorBytes) {
            m_nonsense = true;
            return;
        }
        if (m_answer.errorBytes > 0) {
            m_error.resize(qsizetype(m_answer.errorBytes));
            m_expected = m_answer.errorBytes;
            return;
        }
        const QSize size(m_answer.width, m_answer.height);
        if (size.isEmpty() || tooLarge(size) || m_answer.bytesPerLine != qint64(size.width()) * 4) {
            m_nonsense = true;
            return;
        }
        // Huge pages where the system has them: reading into them costs a few page faults where
        // a shared memory file costs one for each 4 KiB page, on both sides.
        m_picture = AllocatePicture(size, m_answer.alpha != 0 ? QImage::Format_ARGB32
                                                              : QImage::Format_RGB32);
        if (m_picture.isNull() || m_picture.bytesPerLine() != m_answer.bytesPerLine) {
            m_outOfMemory = true;
            return;
        }
        m_pixels = m_picture.bits();
        m_expected = m_picture.sizeInBytes();
    }

    Answer m_answer;
    qsizetype m_headerGot = 0;
    QByteArray m_error;
    QImage m_picture;
    uchar* m_pixels = nullptr;
    qint64 m_expected = 0;
    qint64 m_got = 0;
    bool m_nonsense = false;
    bool m_outOfMemory = false;
    char m_scratch[4096];
};

// This process's environment for the child, its allocator told to use huge pages: a fresh
// process's decoder touches every page of its buffers for the first time, and at 4 KiB a page
// that cost the decode of a 4K AVIF half again its time (in a virtual machine, whose faults are
// dear), in huge pages a fifth of it.
std::vector<QByteArray> childEnvironment() {
    static const QByteArray kTunables = "GLIBC_TUNABLES=";
    std::vector<QByteArray> environment;
    QByteArray tunables = kTunables + "glibc.malloc.hugetlb=1";
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const QByteArray entry(*variable);
        if (entry.startsWith(kTunables))
            tunables = entry + ":glibc.malloc.hugetlb=1";
        else
            environment.push_back(entry);
    }
    environment.push_back(tunables);
    return environment;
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
    if (input.get() < 0)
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
    // Never waited on: whatever else holds the pipe's other end, this process only polls it. A
    // pipe of a megabyte (where the system allows it) takes a picture in fewer turns.
    ::fcntl(answerRead.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(answerRead.get(), F_SETPIPE_SZ, 1 << 20);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, answerWrite.get(), 1);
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
    const std::vector<QByteArray> environment = childEnvironment();
    std::vector<char*> variables;
    for (const QByteArray& variable : environment)
        variables.push_back(const_cast<char*>(variable.constData()));
    variables.push_back(nullptr);
    pid_t child = -1;
    const int spawned =
        ::posix_spawn(&child, path.constData(), &actions, &attributes, arguments, variables.data());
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
    AnswerReader answer;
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
        // Whatever is there, at once: a picture comes in many pieces.
        if (!answerEnded && watched[0].revents != 0) {
            AnswerReader::Read read = AnswerReader::Read::Some;
            for (int reads = 0; read == AnswerReader::Read::Some && reads < 256 &&
                                !answer.outOfMemory() && !answer.nonsense();
                 ++reads)
                read = answer.readFrom(answerRead.get());
            answerEnded = read == AnswerReader::Read::End;
        }
        if (answer.nonsense()) {
            kill();
            result.error = failedText(format, QStringLiteral("answered something else than a "
                                                             "picture"));
            return result;
        }
        if (answer.outOfMemory()) {
            kill();
            result.error = noMemoryText(answer.size());
            return result;
        }
        if (answerEnded || watched[1].revents != 0) {
            const pid_t gone = ::waitpid(child, &status, WNOHANG);
            reaped = gone == child || (gone < 0 && errno == ECHILD);
        }
    }
    // What the child wrote before it ended is still in the pipe.
    if (!answerEnded) {
        while (!answer.outOfMemory() && !answer.nonsense() &&
               answer.readFrom(answerRead.get()) == AnswerReader::Read::Some) {
        }
    }
    if (stop()) {
        result.error = stoppedText();
        return result;
    }
    return answer.result(format, status);
}

} // namespace platform
