#include "platform/asyncread/NetworkAsyncReader.h"

#include "platform/asyncread/AsyncRead.h"
#include "platform/drive/Drive.h"
#include "platform/files/PrivateFiles.h"
#include "platform/picture/Picture.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFuture>
#include <QFutureWatcher>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkDiskCache>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QThread>
#include <QTimer>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>
#include <malloc.h>
#include <map>

#include <ondrelle/BuildInfo.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// What the network thread may read ahead of us for one download.
constexpr qint64 kReadBufferBytes = 4 * 1024 * 1024;

QMutex limitsMutex;
AsyncReadLimits currentLimits;
AsyncReadDecoder currentDecoder; // empty: the picture service

QString cacheDirectory() {
    return userFolder(UserFolder::Cache) + QStringLiteral("/ondrelle");
}

// One manager and one disk cache for all readers of a thread (in practice: of the process, whose
// readers all live on the user-interface thread), so that every control shares the cached copies.
QNetworkAccessManager* sharedManager() {
    thread_local QPointer<QNetworkAccessManager> manager;
    if (manager)
        return manager;
    manager = new QNetworkAccessManager;
    QCoreApplication* app = QCoreApplication::instance();
    if (app != nullptr && app->thread() == QThread::currentThread())
        manager->setParent(app);
    else if (QThread* thread = QThread::currentThread())
        QObject::connect(thread, &QThread::finished, manager.data(), &QObject::deleteLater);

    const QString directory = cacheDirectory();
    QDir().mkpath(directory);
    QFile::setPermissions(directory,
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto* cache = new QNetworkDiskCache(manager);
    cache->setCacheDirectory(directory);
    manager->setCache(cache);
    manager->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    return manager;
}

qint32 clamp32(qint64 value) {
    return qint32(std::clamp<qint64>(value, 0, std::numeric_limits<qint32>::max()));
}

QString sizeText(qint64 bytes) {
    if (bytes % (1024 * 1024) == 0)
        return QStringLiteral("%1 MiB").arg(bytes / (1024 * 1024));
    return QStringLiteral("%1 bytes").arg(bytes);
}

// Plain scans, not regular expressions: every picture passes here, and the expression engine
// would stay resident in an otherwise idle program for two tests of a few characters.
bool isAsciiLetter(QChar c) {
    return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) ||
           (c >= QLatin1Char('a') && c <= QLatin1Char('z'));
}

// The length of a leading "scheme://" (a letter, then letters, digits, "+", "." or "-"); 0 when
// the text does not start with one.
qsizetype schemePrefixLength(const QString& text) {
    if (text.isEmpty() || !isAsciiLetter(text.front()))
        return 0;
    qsizetype i = 1;
    while (i < text.size() && (isAsciiLetter(text[i]) ||
                               (text[i] >= QLatin1Char('0') && text[i] <= QLatin1Char('9')) ||
                               text[i] == QLatin1Char('+') || text[i] == QLatin1Char('.') ||
                               text[i] == QLatin1Char('-')))
        ++i;
    return QStringView(text).mid(i).startsWith(QLatin1String("://")) ? i + 3 : 0;
}

// "c:", "c:\..." or "c:/...".
bool isDosPath(const QString& text) {
    return text.size() >= 2 && isAsciiLetter(text[0]) && text[1] == QLatin1Char(':') &&
           (text.size() == 2 || text[2] == QLatin1Char('\\') || text[2] == QLatin1Char('/'));
}

// How the credentials written into `location` ("http://user:password@host/...") may appear in a
// text: as typed, decoded, and as Qt prints them back. The user information runs from "://" to
// the last "@", whatever the password holds ("/", "#", "?" and "@" included): a path holding an
// "@" then hides a little more than needed, which is the safe side.
QStringList credentialForms(const QString& location) {
    const QString text = location.trimmed();
    const qsizetype start = schemePrefixLength(text);
    if (start == 0)
        return {};
    const qsizetype at = text.lastIndexOf(QLatin1Char('@'));
    if (at < start)
        return {};
    const QString typed = text.mid(start, at - start);
    QStringList forms{typed, QUrl::fromPercentEncoding(typed.toUtf8())};
    // The password alone, should a text show it without the rest (a port Qt could not read).
    const qsizetype colon = typed.indexOf(QLatin1Char(':'));
    if (colon >= 0) {
        const QString password = typed.mid(colon + 1);
        forms << password << QUrl::fromPercentEncoding(password.toUtf8());
    }
    const QUrl url(text, QUrl::TolerantMode);
    for (const QUrl::ComponentFormattingOption format : {QUrl::PrettyDecoded, QUrl::FullyEncoded})
        forms << url.userInfo(format) << url.password(format);
    forms << url.password(QUrl::FullyDecoded);
    QStringList result;
    for (const QString& form : forms) {
        if (!form.isEmpty() && !result.contains(form))
            result.append(form);
    }
    // The longest first, so no form is left half removed by a shorter one inside it.
    std::sort(result.begin(), result.end(),
              [](const QString& a, const QString& b) { return a.size() > b.size(); });
    return result;
}

// A failure text is shown to the user: Qt's own texts repeat the whole URL, password and all.
QString withoutCredentials(QString text, const QStringList& forms) {
    for (const QString& form : forms) {
        text.remove(form + QLatin1Char('@'));
        text.replace(form, QStringLiteral("***"));
    }
    return text;
}

// A location as the rest of the system writes it: an http(s) or file URL, a native absolute path
// or a DOS path. Returns an invalid URL and sets `error` when it is none of these.
QUrl resolveLocation(const QString& location, QString* error) {
    const QString text = location.trimmed();
    if (text.isEmpty()) {
        *error = QStringLiteral("No location was given");
        return {};
    }
    if (text.startsWith(QLatin1Char('/')) || text.startsWith(QLatin1Char('\\')) || isDosPath(text))
        return QUrl::fromLocalFile(nativePath(text));

    const QUrl url(text, QUrl::TolerantMode);
    const QString scheme = url.scheme().toLower();
    if (!url.isValid()) {
        // Only the reason: the rest of Qt's text spells out the parts, credentials among them.
        *error = QStringLiteral("The location \"%1\" is not a valid URL: %2")
                     .arg(text, url.errorString().section(QLatin1Char(';'), 0, 0));
        return {};
    }
    if (scheme == QLatin1String("file"))
        return QUrl::fromLocalFile(nativePath(url.toLocalFile()));
    if ((scheme == QLatin1String("http") || scheme == QLatin1String("https")) &&
        !url.host().isEmpty())
        return url;
    *error = QStringLiteral("The location \"%1\" is neither a web address (http, https) nor a "
                            "file")
                 .arg(text);
    return {};
}

// Reads a local picture without ever blocking: a named pipe, a device or a directory in its
// place is refused before anything is read from it.
QString readLocalFile(const QString& path, qint64 maxBytes, QByteArray* body, ReadFailure* kind) {
    *kind = ReadFailure::Other;
    const QByteArray name = QFile::encodeName(path);
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) {
        if (errno == ENOENT || errno == ENOTDIR)
            *kind = ReadFailure::NotFound;
        return QStringLiteral("Cannot open %1: %2")
            .arg(path, QString::fromLocal8Bit(strerror(errno)));
    }
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return QStringLiteral("Cannot read %1: %2")
            .arg(path, QString::fromLocal8Bit(strerror(errno)));
    if (!S_ISREG(st.st_mode)) {
        *kind = ReadFailure::NotAPicture;
        return QStringLiteral("%1 is not a regular file").arg(path);
    }
    if (st.st_size > maxBytes) {
        *kind = ReadFailure::TooLarge;
        return QStringLiteral("The picture is too large to load (%1; at most %2)")
            .arg(sizeText(st.st_size), sizeText(maxBytes));
    }
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype used = 0;
    while (used < data.size()) {
        const ssize_t got = ::read(fd, data.data() + used, size_t(data.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return QStringLiteral("Cannot read %1: %2")
                .arg(path, QString::fromLocal8Bit(strerror(errno)));
        if (got == 0)
            break; // the file shrank meanwhile: what is there is decoded, or found incomplete
        used += got;
    }
    data.truncate(used);
    *body = std::move(data);
    *kind = ReadFailure::None;
    return {};
}

// How every request introduces itself, worked out once per run. Some picture services refuse a
// generic agent. Image servers choose the format of their answer from Accept, so it names what the
// picture service decodes (asked at run time: an image plug-in package added or removed changes
// it), and ends in a catch-all so that a server that does not negotiate still answers.
struct RequestIdentity {
    QByteArray userAgent;
    QByteArray accept;
};

const RequestIdentity& requestIdentity() {
    static const RequestIdentity identity = [] {
        RequestIdentity made;
        made.userAgent = QByteArray("Ondrelle/") + ondrelle::build::Version;
        if (*ondrelle::build::Homepage != '\0')
            made.userAgent += QByteArray(" (+") + ondrelle::build::Homepage + ')';
        QByteArrayList types = PictureMimeTypes();
        types.append("*/*;q=0.8");
        made.accept = types.join(',');
        return made;
    }();
    return identity;
}

bool isHttp(const QUrl& url) {
    const QString scheme = url.scheme().toLower();
    return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

// Marks the cached copy of `url` as stale, so that the next default request asks the server again
// with the copy's validators and gets the copy back on 304. (A request header such as
// Cache-Control: no-cache does not make this Qt revalidate a fresh entry.)
void expireCachedCopy(QNetworkAccessManager* manager, const QUrl& url) {
    QAbstractNetworkCache* cache = manager->cache();
    if (cache == nullptr)
        return;
    QNetworkCacheMetaData meta = cache->metaData(url);
    if (!meta.isValid())
        return;
    meta.setExpirationDate(QDateTime::currentDateTimeUtc().addSecs(-60));
    cache->updateMetaData(meta);
}

class NetworkAsyncReader : public AsyncReader {
public:
    NetworkAsyncReader() = default;

    ~NetworkAsyncReader() override {
        while (!m_pending.empty())
            abandon(m_pending.begin()->first);
    }

    bool AsyncRead(const QString& location, const QString& propertyName, int options,
                   QString* error) override {
        abandon(propertyName);
        const quint64 id = ++m_lastId;
        Pending& pending = m_pending[propertyName];
        pending.id = id;
        pending.credentials = credentialForms(location);

        QString failure;
        const QUrl url = resolveLocation(location, &failure);
        if (!url.isValid()) {
            // Reported like any other failed read, and never from inside this call.
            QTimer::singleShot(0, this, [this, propertyName, id, failure] {
                if (Pending* p = find(propertyName, id))
                    finishWith(propertyName, *p, failed(failure, ReadFailure::Other));
            });
            return true;
        }

        const AsyncReadLimits limits = asyncReadLimits();
        pending.limits = limits;
        if (url.isLocalFile()) {
            // Read here rather than by the network manager, whose get opens the file on this
            // thread and blocks for good on a named pipe.
            QByteArray body;
            ReadFailure kind = ReadFailure::None;
            const QString failure = readLocalFile(url.toLocalFile(), limits.maxBytes, &body, &kind);
            QTimer::singleShot(0, this, [this, propertyName, id, failure, kind, body]() mutable {
                Pending* p = find(propertyName, id);
                if (p == nullptr)
                    return;
                if (!failure.isEmpty()) {
                    finishWith(propertyName, *p, failed(failure, kind));
                    return;
                }
                p->progressSent = true;
                Q_EMIT AsyncReadProgress(propertyName, clamp32(body.size()), clamp32(body.size()));
                // The handler may have cancelled this read or started another one of the name.
                if (find(propertyName, id) != nullptr)
                    decode(propertyName, id, std::move(body));
            });
            return true;
        }
        QNetworkRequest request(url);
        // Kept by the redirects and the conditional requests that Qt makes from this one.
        request.setRawHeader("User-Agent", requestIdentity().userAgent);
        request.setRawHeader("Accept", requestIdentity().accept);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                             QNetworkRequest::NoLessSafeRedirectPolicy);
        request.setMaximumRedirectsAllowed(limits.maxRedirects);
        request.setTransferTimeout(limits.transferTimeoutMs);
        if (isHttp(url)) {
            if ((options & BINDF_GETNEWESTVERSION) != 0) {
                request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                                     QNetworkRequest::AlwaysNetwork);
            } else if ((options & BINDF_RESYNCHRONIZE) != 0) {
                expireCachedCopy(manager(), url);
            }
        }

        QNetworkReply* reply = manager()->get(request);
        // Qt's network thread reads as fast as the peer sends and queues everything for this
        // thread; without a bound, a fast length-less body had the whole overshoot in flight on
        // top of our own copy (1.8 times the size limit in bench_asyncread_nolength). With one,
        // the thread waits for us, and memory stays about the limit.
        reply->setReadBufferSize(kReadBufferBytes);
        pending.reply = reply;
        const bool revalidate =
            (options & BINDF_GETNEWESTVERSION) == 0 && (options & BINDF_RESYNCHRONIZE) != 0;
        connect(reply, &QNetworkReply::redirected, this, [this, revalidate](const QUrl& target) {
            if (revalidate)
                expireCachedCopy(manager(), target);
        });
        connect(reply, &QNetworkReply::metaDataChanged, this,
                [this, propertyName, id] { onMetaData(propertyName, id); });
        connect(reply, &QNetworkReply::readyRead, this,
                [this, propertyName, id] { onReadyRead(propertyName, id); });
        connect(reply, &QNetworkReply::downloadProgress, this,
                [this, propertyName, id](qint64 received, qint64 total) {
                    if (Pending* p = find(propertyName, id); p != nullptr && p->reply != nullptr)
                        progress(propertyName, *p, p->reply, received, total);
                });
        connect(reply, &QNetworkReply::finished, this,
                [this, propertyName, id] { onFinished(propertyName, id); });
        // The transfer timeout counts only silence: a server that sends a byte now and then
        // would hold the read open for ever.
        QTimer::singleShot(limits.totalTimeoutMs, reply, [this, propertyName, id, limits] {
            failFromLimit(propertyName, id,
                          QStringLiteral("The download took longer than %1 seconds and was "
                                         "stopped")
                              .arg(limits.totalTimeoutMs / 1000.0),
                          ReadFailure::TimedOut);
        });
        if (error != nullptr)
            error->clear();
        return true;
    }

    void CancelAsyncRead(const QString& propertyName) override { abandon(propertyName); }

private:
    struct Pending {
        quint64 id = 0;
        QPointer<QNetworkReply> reply;
        QByteArray body;
        AsyncReadLimits limits;
        QString ownError; // set when this reader stopped the transfer (a limit was exceeded)
        ReadFailure ownFailure = ReadFailure::None; // and the kind of that failure
        QStringList credentials; // forms of the location's credentials, kept out of failure texts
        bool progressSent = false;
        std::shared_ptr<std::atomic<bool>> stopDecode; // its decode's stop, once it has one
    };

    Pending* find(const QString& propertyName, quint64 id) {
        auto it = m_pending.find(propertyName);
        return it != m_pending.end() && it->second.id == id ? &it->second : nullptr;
    }

    // Forgets the pending read of `propertyName`: its transfer stops and nothing of it is
    // delivered (a decode still running finds its read gone and drops its result).
    void abandon(const QString& propertyName) {
        auto it = m_pending.find(propertyName);
        if (it == m_pending.end())
            return;
        // Its decode ends at its next look at the flag, so that neither the next read of this
        // name nor the program's exit waits for a picture nobody will see.
        if (it->second.stopDecode)
            it->second.stopDecode->store(true, std::memory_order_relaxed);
        QPointer<QNetworkReply> reply = it->second.reply;
        m_pending.erase(it);
        stopReply(reply);
    }

    void stopReply(QNetworkReply* reply) {
        if (reply == nullptr)
            return;
        disconnect(reply, nullptr, this, nullptr);
        reply->abort();
        reply->deleteLater();
    }

    // `total` counts only when the source told the length: Qt also announces the size it counted
    // once a length-less body has ended, and that stays 0 here.
    void progress(const QString& propertyName, Pending& pending, QNetworkReply* reply,
                  qint64 received, qint64 total) {
        pending.progressSent = true;
        const bool told = reply->header(QNetworkRequest::ContentLengthHeader).isValid();
        Q_EMIT AsyncReadProgress(propertyName, clamp32(received), told ? clamp32(total) : 0);
    }

    void failFromLimit(const QString& propertyName, quint64 id, const QString& text,
                       ReadFailure kind) {
        Pending* p = find(propertyName, id);
        if (p == nullptr || p->reply == nullptr)
            return;
        p->ownError = text;
        p->ownFailure = kind;
        p->body.clear();
        p->reply->abort(); // finished follows, and reports ownError
    }

    void onMetaData(const QString& propertyName, quint64 id) {
        Pending* p = find(propertyName, id);
        if (p == nullptr || p->reply == nullptr)
            return;
        const QVariant length = p->reply->header(QNetworkRequest::ContentLengthHeader);
        if (length.isValid() && length.toLongLong() > p->limits.maxBytes) {
            failFromLimit(propertyName, id,
                          QStringLiteral("The picture is too large to download (%1; at most %2)")
                              .arg(sizeText(length.toLongLong()), sizeText(p->limits.maxBytes)),
                          ReadFailure::TooLarge);
        }
    }

    void onReadyRead(const QString& propertyName, quint64 id) {
        Pending* p = find(propertyName, id);
        if (p == nullptr || p->reply == nullptr || !p->ownError.isEmpty())
            return;
        appendBounded(*p, p->reply);
        if (p->body.size() > p->limits.maxBytes) {
            failFromLimit(propertyName, id,
                          QStringLiteral("The picture is too large to download (more than %1)")
                              .arg(sizeText(p->limits.maxBytes)),
                          ReadFailure::TooLarge);
        }
    }

    void onFinished(const QString& propertyName, quint64 id) {
        Pending* p = find(propertyName, id);
        if (p == nullptr)
            return;
        QNetworkReply* reply = p->reply;
        p->reply = nullptr;
        if (reply == nullptr)
            return;
        reply->deleteLater();
        disconnect(reply, nullptr, this, nullptr);

        ReadFailure kind = ReadFailure::Other;
        const QString failure = transferFailure(*p, reply, &kind);
        if (!failure.isEmpty()) {
            AsyncReadResult result = failed(failure, kind);
            result.retryAfter = retryAfter(reply);
            finishWith(propertyName, *p, std::move(result));
            return;
        }
        if (!p->progressSent) {
            // Every read reports progress at least once before it completes, files included.
            const qint64 length = reply->header(QNetworkRequest::ContentLengthHeader).toLongLong();
            progress(propertyName, *p, reply, p->body.size(), length);
            // The handler may have cancelled this read or started another one of the name.
            p = find(propertyName, id);
            if (p == nullptr)
                return;
        }

        QByteArray body = std::move(p->body);
        p->body = QByteArray();
        decode(propertyName, id, std::move(body));
    }

    // Moves what the reply holds into the body, never past one byte over the limit: a body of
    // unknown length grows in steps that stop at the limit, so memory stays about the limit
    // instead of the next doubling of it.
    static void appendBounded(Pending& p, QNetworkReply* reply) {
        const qint64 cap = p.limits.maxBytes + 1;
        for (;;) {
            const qint64 room = cap - p.body.size();
            const qint64 available = reply->bytesAvailable();
            if (room <= 0 || available <= 0)
                return;
            const qint64 take = std::min(room, available);
            const qint64 needed = p.body.size() + take;
            if (needed > p.body.capacity())
                p.body.reserve(std::min(cap, std::max(needed, p.body.capacity() * 2)));
            const qsizetype at = p.body.size();
            p.body.resize(needed);
            const qint64 got = reply->read(p.body.data() + at, take);
            p.body.resize(at + std::max<qint64>(got, 0));
            if (got <= 0)
                return;
        }
    }

    void decode(const QString& propertyName, quint64 id, QByteArray body) {
        Pending* pending = find(propertyName, id);
        if (pending == nullptr)
            return;
        auto stop = std::make_shared<std::atomic<bool>>(false);
        pending->stopDecode = stop;
        // The decode finishes on this thread through a watcher that the reader owns: destroying
        // the reader destroys the watcher, which the pool thread then can no longer reach. (A
        // continuation with the reader as its context would be started from the pool thread
        // against a reader that this thread may be destroying.)
        auto* watcher = new QFutureWatcher<AsyncReadResult>(this);
        connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, propertyName, id] {
            watcher->deleteLater();
            const AsyncReadResult picture = watcher->result();
            if (Pending* current = find(propertyName, id))
                finishWith(propertyName, *current, picture);
        });
        AsyncReadDecoder decoder;
        {
            QMutexLocker lock(&limitsMutex);
            decoder = currentDecoder;
        }
        // A drawing is drawn at the size it will be shown at; the screens are asked here, on
        // the thread that owns them.
        const QSize screen = LargestScreenPixels();
        watcher->setFuture(
            QtConcurrent::run([body = std::move(body), stop, decoder = std::move(decoder),
                               screen]() -> AsyncReadResult {
                const std::function<bool()> stopRequested = [stop] {
                    return stop->load(std::memory_order_relaxed);
                };
                // Abandoned while it waited for a thread: nothing to do.
                if (stopRequested())
                    return {};
                if (decoder)
                    return decoder(body, stopRequested);
                PictureResult result = LoadPicture(body, stopRequested, screen);
                return {std::move(result.picture), std::move(result.error)};
            }));
    }

    // The description of what went wrong with the transfer itself, or empty when the body is
    // complete and can be decoded.
    QString transferFailure(Pending& p, QNetworkReply* reply, ReadFailure* kind) {
        if (!p.ownError.isEmpty()) {
            *kind = p.ownFailure;
            return p.ownError;
        }
        if (!reply->isFinished() || reply->bytesAvailable() > 0)
            appendBounded(p, reply);
        *kind = failureKind(reply);
        if (p.body.size() > p.limits.maxBytes) {
            *kind = ReadFailure::TooLarge;
            return QStringLiteral("The picture is too large to download (more than %1)")
                .arg(sizeText(p.limits.maxBytes));
        }
        switch (reply->error()) {
        case QNetworkReply::NoError:
            break;
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::TimeoutError:
            return QStringLiteral("The transfer timed out: no data arrived for %1 seconds (%2)")
                .arg(p.limits.transferTimeoutMs / 1000.0)
                .arg(reply->errorString());
        case QNetworkReply::ProxyAuthenticationRequiredError:
            // The program keeps no password: a login goes into the proxy setting itself.
            return QStringLiteral("The proxy server asks for a login, and none was accepted. "
                                  "Give the user name and password in the proxy setting "
                                  "(http://user:password@host:port/) or ask for a proxy that "
                                  "needs none");
        case QNetworkReply::RemoteHostClosedError:
            if (const QString shortBody = shortBodyFailure(p, reply); !shortBody.isEmpty()) {
                *kind = ReadFailure::Other;
                return QStringLiteral("%1 (%2)").arg(shortBody, reply->errorString());
            }
            return reply->errorString();
        default:
            if (const QString unpacking = unpackingFailure(reply); !unpacking.isEmpty())
                return unpacking;
            return reply->errorString();
        }
        if (isHttp(reply->url()) || isHttp(reply->request().url())) {
            const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
            const int code = status.toInt();
            if (status.isValid() && (code < 200 || code > 299)) {
                return QStringLiteral("The server answered %1 %2")
                    .arg(code)
                    .arg(reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString());
            }
            return shortBodyFailure(p, reply);
        }
        return {};
    }

    // The kind of a transfer's failure from the server's status, or else from Qt's error.
    static ReadFailure failureKind(QNetworkReply* reply) {
        const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        if (status.isValid() && status.toInt() >= 400) {
            const int code = status.toInt();
            return code == 404 || code == 410 ? ReadFailure::NotFound : ReadFailure::Refused;
        }
        switch (reply->error()) {
        case QNetworkReply::ConnectionRefusedError:
        case QNetworkReply::RemoteHostClosedError:
        case QNetworkReply::ProxyConnectionRefusedError:
        case QNetworkReply::ProxyConnectionClosedError:
        case QNetworkReply::ContentAccessDenied:
        case QNetworkReply::AuthenticationRequiredError:
        case QNetworkReply::ProxyAuthenticationRequiredError:
            return ReadFailure::Refused;
        case QNetworkReply::HostNotFoundError:
        case QNetworkReply::ProxyNotFoundError:
        case QNetworkReply::ContentNotFoundError:
        case QNetworkReply::ContentGoneError:
            return ReadFailure::NotFound;
        case QNetworkReply::TimeoutError:
        case QNetworkReply::OperationCanceledError:
        case QNetworkReply::ProxyTimeoutError:
            return ReadFailure::TimedOut;
        default:
            break;
        }
        return ReadFailure::Other;
    }

    // A server that is overloaded (503) or asked too often (429) may say when to come back.
    static QDateTime retryAfter(QNetworkReply* reply) {
        const int code = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (code != 429 && code != 503)
            return {};
        return parseRetryAfter(reply->rawHeader("Retry-After"), QDateTime::currentDateTimeUtc());
    }

    static AsyncReadResult failed(const QString& text, ReadFailure kind) {
        AsyncReadResult result;
        result.error = text;
        result.failure = kind == ReadFailure::None ? ReadFailure::Other : kind;
        return result;
    }

    // A compressed body that the toolkit would not unpack. Its own words name no reason when its
    // check against decompression bombs stopped the body (it unpacked past the request's safety
    // threshold at a ratio no real file reaches), only "Decompression failed: ".
    static QString unpackingFailure(QNetworkReply* reply) {
        const QString text = reply->errorString();
        const QLatin1String prefix("Decompression failed:");
        if (!text.startsWith(prefix))
            return {};
        const QString reason = text.mid(prefix.size()).trimmed();
        if (!reason.isEmpty())
            return QStringLiteral("The server's compressed data could not be unpacked: %1")
                .arg(reason);
        return QStringLiteral("The server's compressed data unpacks to more than %1, far more than "
                              "it holds: refused as a decompression bomb")
            .arg(sizeText(reply->request().decompressedSafetyCheckThreshold()));
    }

    // A body that stops short of its announced length would still decode (a JPEG shows its top
    // part), so it is a failure. A compressed body is measured after inflating, so its length
    // cannot be compared.
    static QString shortBodyFailure(const Pending& p, QNetworkReply* reply) {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        const QByteArray encoding = reply->rawHeader("Content-Encoding").trimmed().toLower();
        const bool plain = encoding.isEmpty() || encoding == "identity";
        if (!plain || !length.isValid() || p.body.size() >= length.toLongLong())
            return {};
        return QStringLiteral("The download ended early: %1 of %2 bytes received")
            .arg(p.body.size())
            .arg(length.toLongLong());
    }

    void finishWith(const QString& propertyName, Pending& pending, AsyncReadResult result) {
        // Forgotten before the notification, so a handler may start the next read of this name.
        QPointer<QNetworkReply> reply = pending.reply;
        result.error = withoutCredentials(result.error, pending.credentials);
        if (!result.ok() && result.failure == ReadFailure::None) {
            // A decode's failure: the picture's own limit, or data that is no picture.
            result.failure = result.error.startsWith(QLatin1String("The picture is too large")) ||
                                     result.error.startsWith(QLatin1String("Not enough memory"))
                                 ? ReadFailure::TooLarge
                                 : ReadFailure::NotAPicture;
        }
        m_pending.erase(propertyName);
        stopReply(reply);
        Q_EMIT AsyncReadComplete(propertyName, result);
        // A picture passes through buffers of tens of megabytes (the body, the decoded picture, the
        // bitmap, scaled copies) on more than one thread. The allocator keeps what they freed
        // unless asked, so a program that refreshes all day would otherwise hold on to the largest
        // mix of them it ever met.
        ::malloc_trim(0);
    }

    // Made at the first read: a control that never reads (or not yet) needs no network stack.
    QNetworkAccessManager* manager() {
        if (m_manager == nullptr)
            m_manager = sharedManager();
        return m_manager;
    }

    QNetworkAccessManager* m_manager = nullptr;
    std::map<QString, Pending> m_pending;
    quint64 m_lastId = 0;
};

} // namespace

AsyncReadLimits asyncReadLimits() {
    QMutexLocker lock(&limitsMutex);
    return currentLimits;
}

void setAsyncReadLimits(const AsyncReadLimits& limits) {
    QMutexLocker lock(&limitsMutex);
    currentLimits = limits;
}

void setAsyncReadDecoder(AsyncReadDecoder decoder) {
    QMutexLocker lock(&limitsMutex);
    currentDecoder = std::move(decoder);
}

std::unique_ptr<AsyncReader> createNetworkAsyncReader() {
    return std::make_unique<NetworkAsyncReader>();
}

} // namespace platform
