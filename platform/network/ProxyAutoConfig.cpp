/*
 * Decides which proxy each download takes when the desktop's proxy setting is automatic.
 * desktopAutoConfig reads GNOME's setting, through GIO loaded at run time, or KDE's kioslaverc.
 * prepare() compares that setting with the shared State and fetches the named script when it
 * changed or never loaded; fetched() stores the text and then runs the callers' ready callbacks.
 * The PacProxyFactory on the manager reads the same State under its mutex and loads the text into
 * a PacEngine on first use on each thread. parsePacAnswer turns each FindProxyForURL answer into
 * proxies, and any failure in automatic mode goes DIRECT.
 */
#include <gio/gio.h>

#include "platform/network/ProxyAutoConfig.h"

#include "platform/network/PacEngine.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <dlfcn.h>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace platform {

namespace {

// Guards currentLimits, which the factory reads on the manager's thread while setPacLimits may
// write it from another.
QMutex limitsMutex;
PacLimits currentLimits;

// ---------------------------------------------------------------------------------------------
// The desktop's setting

bool desktopNamed(const char* name) {
    // The variable may list several names joined by ':', e.g. "Budgie:GNOME"; a match on any one
    // of them, case aside, counts.
    const QList<QByteArray> desktops = qgetenv("XDG_CURRENT_DESKTOP").split(':');
    for (const QByteArray& desktop : desktops) {
        if (desktop.compare(name, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// The sessions whose proxy settings are GNOME's.
bool gnomeSession() {
    return !qEnvironmentVariableIsEmpty("GNOME_DESKTOP_SESSION_ID") ||
           qgetenv("DESKTOP_SESSION") == "gnome" || desktopNamed("GNOME") ||
           desktopNamed("Unity") || desktopNamed("Budgie") || desktopNamed("X-Cinnamon");
}

bool kdeSession() {
    return !qEnvironmentVariableIsEmpty("KDE_FULL_SESSION") || desktopNamed("KDE");
}

// GIO is opened when a GNOME session is first asked, as the wallpaper backend does: a program on
// another desktop never loads it.
#define ONDRELLE_PAC_GIO_FUNCTIONS(X)                                                              \
    X(g_settings_schema_source_get_default)                                                        \
    X(g_settings_schema_source_lookup)                                                             \
    X(g_settings_schema_unref)                                                                     \
    X(g_settings_new_full)                                                                         \
    X(g_settings_get_string)                                                                       \
    X(g_object_unref)                                                                              \
    X(g_free)

// One pointer for each GIO function in the list, typed through decltype as the real function's
// pointer, so calls through it are checked against the GIO headers.
struct Gio {
#define ONDRELLE_PAC_GIO_MEMBER(name) decltype(&::name) name = nullptr;
    ONDRELLE_PAC_GIO_FUNCTIONS(ONDRELLE_PAC_GIO_MEMBER)
#undef ONDRELLE_PAC_GIO_MEMBER
};

const Gio* gio() {
    // Resolved once: a library that cannot be opened, or any one missing symbol, gives nullptr for
    // good. The handle stays open because the pointers point into it.
    static const Gio* const loaded = []() -> const Gio* {
        void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        // Static so the pointer returned outlives the lambda.
        static Gio api;
        bool all = true;
#define ONDRELLE_PAC_GIO_RESOLVE(name)                                                             \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(library, #name));                      \
    all = all && api.name != nullptr;
        ONDRELLE_PAC_GIO_FUNCTIONS(ONDRELLE_PAC_GIO_RESOLVE)
#undef ONDRELLE_PAC_GIO_RESOLVE
        return all ? &api : nullptr;
    }();
    return loaded;
}

DesktopAutoConfig gnomeAutoConfig() {
    DesktopAutoConfig config;
    config.source = QStringLiteral("GNOME");
    const Gio* api = gio();
    if (api == nullptr)
        return config;
    // Opening a schema that is not installed would end the process.
    GSettingsSchemaSource* source = api->g_settings_schema_source_get_default();
    // TRUE also searches the parent sources; a schema not found leaves config not automatic.
    GSettingsSchema* schema =
        source == nullptr
            ? nullptr
            : api->g_settings_schema_source_lookup(source, "org.gnome.system.proxy", TRUE);
    if (schema == nullptr)
        return config;
    GSettings* settings = api->g_settings_new_full(schema, nullptr, nullptr);
    // The settings object keeps its own reference to the schema, so this one is dropped at once.
    api->g_settings_schema_unref(schema);
    if (settings == nullptr)
        return config;
    // g_settings_get_string hands over a new string that the caller frees; fromUtf8 copies it
    // before the free.
    const auto text = [api, settings](const char* key) {
        gchar* value = api->g_settings_get_string(settings, key);
        const QString result = QString::fromUtf8(value);
        api->g_free(value);
        return result;
    };
    // Only the mode "auto" counts, and the script URL is read only then.
    config.automatic = text("mode") == QLatin1String("auto");
    if (config.automatic)
        config.script = QUrl(text("autoconfig-url").trimmed());
    api->g_object_unref(settings);
    return config;
}

DesktopAutoConfig kdeAutoConfig() {
    DesktopAutoConfig config;
    config.source = QStringLiteral("KDE");
    QFile file(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/kioslaverc"));
    // A file over 1 MiB is not read. A missing file has size 0, so open() fails and config stays
    // not automatic.
    if (file.size() > 1024 * 1024 || !file.open(QIODevice::ReadOnly))
        return config;
    bool inSection = false;
    QString type;
    QString script;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        // A section header switches sections, and only keys under [Proxy Settings] are kept; a
        // later key overrides an earlier one.
        if (line.startsWith(QLatin1Char('['))) {
            inSection = line == QLatin1String("[Proxy Settings]");
            continue;
        }
        // Lines without '=' are skipped. The split is at the first '=', so "a=b=c" gives key "a"
        // and value "b=c".
        const qsizetype equals = line.indexOf(QLatin1Char('='));
        if (!inSection || equals < 0)
            continue;
        const QString key = line.left(equals).trimmed();
        const QString value = line.mid(equals + 1).trimmed();
        if (key == QLatin1String("ProxyType"))
            type = value;
        else if (key == QLatin1String("Proxy Config Script"))
            script = value;
    }
    // 2: the script given; 3: discovery on the network.
    config.automatic = type == QLatin1String("2") || type == QLatin1String("3");
    if (type == QLatin1String("2"))
        config.script = QUrl::fromUserInput(script);
    return config;
}

// ---------------------------------------------------------------------------------------------
// The script

// Reads a script from a file without ever blocking: a named pipe or a device in its place is
// refused before anything is read from it.
QString readScriptFile(const QString& path, qint64 maxBytes, QByteArray* body) {
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK keeps open() from waiting on a FIFO that has no writer, and the fstat check then
    // refuses anything that is not a regular file.
    const int fd = ::open(name.constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return QStringLiteral("cannot open %1: %2")
            .arg(path, QString::fromLocal8Bit(strerror(errno)));
    const auto closeFd = qScopeGuard([fd] { ::close(fd); });
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        return QStringLiteral("%1 is not a regular file").arg(path);
    // Refused before any buffer is allocated.
    if (st.st_size > maxBytes)
        return QStringLiteral("the script is larger than %1 bytes").arg(maxBytes);
    QByteArray data(qsizetype(st.st_size), Qt::Uninitialized);
    qsizetype used = 0;
    // Reads up to the size fstat gave. EINTR is retried, end of file or a failed read stops the
    // loop, and truncate keeps only what was read, so a file that shrank in the meantime gives its
    // shorter text.
    while (used < data.size()) {
        const ssize_t got = ::read(fd, data.data() + used, size_t(data.size() - used));
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            break;
        used += got;
    }
    data.truncate(used);
    *body = std::move(data);
    return {};
}

// What a query asks the script about: the URL (an https URL without its path and query, which
// are none of the proxy's business) and its host.
QUrl urlForScript(const QNetworkProxyQuery& query) {
    QUrl url = query.url();
    if (!url.isValid() || url.host().isEmpty()) {
        url = QUrl();
        url.setScheme(query.protocolTag().isEmpty() ? QStringLiteral("http") : query.protocolTag());
        url.setHost(query.peerHostName());
        if (query.peerPort() > 0)
            url.setPort(query.peerPort());
    }
    url.setUserInfo({});
    url.setFragment({});
    if (url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) == 0) {
        url.setPath(QStringLiteral("/"));
        url.setQuery(QString());
    }
    return url;
}

} // namespace

// ---------------------------------------------------------------------------------------------

DesktopAutoConfig desktopAutoConfig() {
    // GNOME is tried before KDE. A session that is neither gives a config that is not automatic,
    // and the factory then defers to QNetworkProxyFactory::proxyForQuery.
    if (gnomeSession())
        return gnomeAutoConfig();
    if (kdeSession())
        return kdeAutoConfig();
    return {};
}

// Each ';'-separated entry gives at most one proxy, in the script's order. For example "PROXY
// p:3128; SOCKS s; DIRECT" gives HTTP p:3128, SOCKS5 s:1080 and NoProxy. Other kinds, extra words
// or bad addresses land in skipped instead.
QList<QNetworkProxy> parsePacAnswer(const QString& answer, QStringList* skipped) {
    QList<QNetworkProxy> proxies;
    for (const QString& entry : answer.split(QLatin1Char(';'), Qt::SkipEmptyParts)) {
        const QStringList words = entry.simplified().split(QLatin1Char(' '), Qt::SkipEmptyParts);
        if (words.isEmpty())
            continue;
        const QString kind = words.first().toUpper();
        if (kind == QLatin1String("DIRECT") && words.size() == 1) {
            proxies.append(QNetworkProxy(QNetworkProxy::NoProxy));
            continue;
        }
        // DefaultProxy marks a kind not handled, such as HTTPS or SOCKS4; `where` then stays
        // invalid and the entry is skipped.
        QNetworkProxy::ProxyType type = QNetworkProxy::DefaultProxy;
        quint16 defaultPort = 0;
        if (kind == QLatin1String("PROXY") || kind == QLatin1String("HTTP")) {
            type = QNetworkProxy::HttpProxy;
            defaultPort = 80;
        } else if (kind == QLatin1String("SOCKS") || kind == QLatin1String("SOCKS5")) {
            type = QNetworkProxy::Socks5Proxy;
            defaultPort = 1080;
        }
        // host, host:port, [v6]:port; the toolkit speaks neither HTTPS to a proxy nor SOCKS4.
        QUrl where;
        if (type != QNetworkProxy::DefaultProxy && words.size() == 2)
            where = QUrl(QStringLiteral("proxy://") + words.at(1), QUrl::StrictMode);
        // A path, user info, query or port 0 makes the entry unusable. A missing port takes the
        // kind's default, 80 or 1080.
        const bool usable = where.isValid() && !where.host().isEmpty() && where.path().isEmpty() &&
                            where.userInfo().isEmpty() && !where.hasQuery() &&
                            where.port(defaultPort) > 0;
        if (!usable) {
            if (skipped != nullptr)
                skipped->append(entry.simplified());
            continue;
        }
        proxies.append(QNetworkProxy(type, where.host(), quint16(where.port(defaultPort))));
    }
    return proxies;
}

PacLimits pacLimits() {
    QMutexLocker lock(&limitsMutex);
    return currentLimits;
}

void setPacLimits(const PacLimits& limits) {
    QMutexLocker lock(&limitsMutex);
    currentLimits = limits;
}

// Shared by the configuration, which fetches on its thread, and the factory, which the manager
// asks from its own.
struct ProxyAutoConfig::State {
    // Held for every read and write of the fields below, by the configuration's thread and the
    // manager's.
    QMutex mutex;
    bool automatic = false; // the desktop's mode is automatic: the script, or DIRECT
    QUrl script;            // the script named; empty: discovery, not done, so DIRECT
    // The desktop the setting came from, used in warnings and in telling one setting from another.
    QString source;
    bool loaded = false; // `text` holds the script as fetched
    QString text;
    std::unique_ptr<PacEngine> engine; // `text` run, on `engineThread`
    // The thread the engine was made on; a query from another thread makes and loads a new engine.
    Qt::HANDLE engineThread = nullptr;
    bool broken = false; // the script does not run: DIRECT until another one comes
};

namespace {

class PacProxyFactory : public QNetworkProxyFactory {
public:
    explicit PacProxyFactory(std::shared_ptr<ProxyAutoConfig::State> state)
        : m_state(std::move(state)) {}

    // Holds the mutex for the whole query, the script's run included, so two threads never use the
    // engine or the text at once.
    QList<QNetworkProxy> queryProxy(const QNetworkProxyQuery& query) override {
        using State = ProxyAutoConfig::State;
        State& s = *m_state;
        QMutexLocker lock(&s.mutex);
        if (!s.automatic) {
            lock.unlock();
            // The mutex is released before deferring to QNetworkProxyFactory::proxyForQuery.
            return QNetworkProxyFactory::proxyForQuery(query);
        }
        const QList<QNetworkProxy> direct{QNetworkProxy(QNetworkProxy::NoProxy)};
        // No script named, none fetched yet, or one that failed to load: DIRECT without running
        // anything.
        if (s.script.isEmpty() || !s.loaded || s.broken)
            return direct;
        const PacLimits limits = pacLimits();
        if (s.engine == nullptr || s.engineThread != QThread::currentThreadId()) {
            QString error;
            s.engine = createPacEngine(&error);
            s.engineThread = QThread::currentThreadId();
            if (s.engine == nullptr || !s.engine->load(s.text, limits.runTimeoutMs, &error)) {
                s.engine.reset();
                // broken makes every later query DIRECT with no retry, until prepare() or
                // fetched() brings a script and clears it.
                s.broken = true;
                qWarning("Ondrelle: the proxy auto-config script %s (%s) is not used: %s; "
                         "downloads go DIRECT",
                         qUtf8Printable(s.script.toDisplayString(QUrl::RemoveUserInfo)),
                         qUtf8Printable(s.source), qUtf8Printable(error));
                return direct;
            }
        }
        const QUrl url = urlForScript(query);
        QString error;
        const QString answer = s.engine->findProxy(
            url.toString(QUrl::FullyEncoded), url.host().toLower(), limits.runTimeoutMs, &error);
        // A null answer fails only this query. broken stays false, so the next query runs the
        // script again.
        if (answer.isNull()) {
            qWarning("Ondrelle: the proxy auto-config script %s gave no proxy for %s: %s; the "
                     "download goes DIRECT",
                     qUtf8Printable(s.script.toDisplayString(QUrl::RemoveUserInfo)),
                     qUtf8Printable(url.host()), qUtf8Printable(error));
            return direct;
        }
        QStringList skipped;
        QList<QNetworkProxy> proxies = parsePacAnswer(answer, &skipped);
        // An empty answer, or one naming no usable entry, also goes DIRECT; the warning quotes at
        // most 200 characters of it.
        if (proxies.isEmpty()) {
            qWarning("Ondrelle: the proxy auto-config script %s answered \"%s\" for %s, which "
                     "names no usable proxy; the download goes DIRECT",
                     qUtf8Printable(s.script.toDisplayString(QUrl::RemoveUserInfo)),
                     qUtf8Printable(answer.left(200)), qUtf8Printable(url.host()));
            return direct;
        }
        return proxies;
    }

private:
    std::shared_ptr<ProxyAutoConfig::State> m_state;
};

} // namespace

// Parented to the manager, which is handed the factory. State is shared through the shared_ptr, so
// it lives as long as whichever of the two is destroyed last.
ProxyAutoConfig::ProxyAutoConfig(QNetworkAccessManager* manager)
    : QObject(manager), m_state(std::make_shared<State>()) {
    manager->setProxyFactory(new PacProxyFactory(m_state));
}

ProxyAutoConfig::~ProxyAutoConfig() = default;

// Calls ready at once when nothing needs fetching. Otherwise it queues ready, guarded by context
// so that a destroyed context's callback is dropped, and starts a fetch unless one for this script
// is already under way.
void ProxyAutoConfig::prepare(QObject* context, std::function<void()> ready) {
    const DesktopAutoConfig desktop = desktopAutoConfig();
    {
        QMutexLocker lock(&m_state->mutex);
        // A changed setting resets everything derived from the old script. An unchanged one keeps
        // a loaded script and its broken mark.
        const bool same = m_state->automatic == desktop.automatic &&
                          m_state->script == desktop.script && m_state->source == desktop.source;
        if (!same) {
            m_state->automatic = desktop.automatic;
            m_state->script = desktop.script;
            m_state->source = desktop.source;
            m_state->loaded = false;
            m_state->text.clear();
            m_state->engine.reset();
            m_state->broken = false;
        }
        // A script that could not be fetched is asked for again by the next download.
        if (!desktop.automatic || desktop.script.isEmpty() || m_state->loaded) {
            // Warns only when the setting changed, so repeated prepare() calls do not repeat the
            // warning.
            if (desktop.automatic && desktop.script.isEmpty() && !same)
                qWarning("Ondrelle: %s's proxy setting is automatic without a script; proxy "
                         "discovery is not done, so downloads go DIRECT",
                         qUtf8Printable(desktop.source));
            lock.unlock();
            ready();
            return;
        }
    }
    QPointer<QObject> guard(context);
    m_waiting.append([guard, ready = std::move(ready)] {
        if (guard)
            ready();
    });
    // Callers that arrive during a fetch share it; all their callbacks run when it ends.
    if (m_fetching != desktop.script)
        startFetch(desktop.script, desktop.source);
}

void ProxyAutoConfig::startFetch(const QUrl& script, const QString& source) {
    Q_UNUSED(source);
    m_fetching = script;
    const PacLimits limits = pacLimits();
    if (script.isLocalFile()) {
        QByteArray body;
        const QString error = readScriptFile(script.toLocalFile(), limits.maxScriptBytes, &body);
        // A local read also reports through a zero-delay timer, so a queued ready never runs
        // inside prepare() itself, just as with a network fetch.
        QTimer::singleShot(0, this, [this, script, body, error] { fetched(script, body, error); });
        return;
    }
    const QString scheme = script.scheme().toLower();
    if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) {
        QTimer::singleShot(0, this, [this, script] {
            fetched(script, {}, QStringLiteral("only http, https and file locations are read"));
        });
        return;
    }
    // One manager for fetching, made on first need and reused.
    if (m_fetcher == nullptr) {
        // The script is fetched directly: it is what tells which proxy to use.
        m_fetcher = new QNetworkAccessManager(this);
        m_fetcher->setProxy(QNetworkProxy::NoProxy);
        // This policy refuses a redirect from https to http; at most 5 redirects are followed.
        m_fetcher->setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    }
    QNetworkRequest request(script);
    request.setTransferTimeout(limits.fetchTimeoutMs);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setMaximumRedirectsAllowed(5);
    QNetworkReply* reply = m_fetcher->get(request);
    auto body = std::make_shared<QByteArray>();
    auto tooLarge = std::make_shared<bool>(false);
    const qint64 maxBytes = limits.maxScriptBytes;
    // Aborts when the announced length, or the bytes held plus those waiting, would pass the
    // limit. With a limit of 1000, 900 bytes held and 200 waiting, it aborts; tooLarge tells
    // finished() the cause.
    const auto overLimit = [reply, body, tooLarge, maxBytes] {
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        if ((length.isValid() && length.toLongLong() > maxBytes) ||
            body->size() + reply->bytesAvailable() > maxBytes) {
            *tooLarge = true;
            reply->abort();
        }
    };
    connect(reply, &QNetworkReply::metaDataChanged, this, overLimit);
    // Checked before appending, so the body never grows past the limit.
    connect(reply, &QNetworkReply::readyRead, this, [reply, body, tooLarge, overLimit] {
        overLimit();
        if (!*tooLarge)
            body->append(reply->readAll());
    });
    // The transfer timeout counts silence only: a server that trickles is stopped here.
    QTimer::singleShot(limits.fetchTimeoutMs, reply, [reply] { reply->abort(); });
    connect(reply, &QNetworkReply::finished, this,
            [this, reply, body, tooLarge, script, maxBytes, limits] {
                // deleteLater because this slot runs inside the reply's own signal.
                reply->deleteLater();
                QString error;
                const int status =
                    reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
                // The size abort and the timer's abort both end as OperationCanceledError, so
                // tooLarge is tested first to tell them apart. Status 0 means there is no HTTP
                // status and is accepted.
                if (*tooLarge)
                    error = QStringLiteral("the script is larger than %1 bytes").arg(maxBytes);
                else if (reply->error() == QNetworkReply::OperationCanceledError)
                    error =
                        QStringLiteral("no script within %1 s").arg(limits.fetchTimeoutMs / 1000.0);
                else if (reply->error() != QNetworkReply::NoError)
                    error = reply->errorString();
                else if (status != 0 && (status < 200 || status > 299))
                    error = QStringLiteral("the server answered %1").arg(status);
                else
                    body->append(reply->readAll());
                // Only a reply without error passes its body; a failed one passes an empty body.
                fetched(script, error.isEmpty() ? *body : QByteArray(), error);
            });
}

void ProxyAutoConfig::fetched(const QUrl& script, const QByteArray& body, const QString& error) {
    // Cleared only when this is the pending fetch, so an old URL's late end does not clear a newer
    // fetch.
    if (m_fetching == script)
        m_fetching = QUrl();
    {
        QMutexLocker lock(&m_state->mutex);
        // The setting moved on while this fetch ran, and its result is dropped.
        if (m_state->script != script) {
            // The setting names another script now: those waiting wait for its fetch, if one
            // is under way, and go on at once otherwise.
            if (!m_fetching.isEmpty())
                return;
        } else if (error.isEmpty()) {
            // The new text clears the engine and the broken mark, so the next query loads it
            // afresh.
            m_state->loaded = true;
            m_state->text = QString::fromUtf8(body);
            m_state->engine.reset();
            m_state->broken = false;
        } else {
            // loaded stays false. The waiting callers still run and their downloads go DIRECT; the
            // next prepare() fetches again.
            qWarning("Ondrelle: the proxy auto-config script %s (%s) could not be read: %s; "
                     "downloads go DIRECT",
                     qUtf8Printable(script.toDisplayString(QUrl::RemoveUserInfo)),
                     qUtf8Printable(m_state->source), qUtf8Printable(error));
        }
    }
    // Taken out before the callbacks run, so one that calls prepare() again queues onto a fresh
    // list, not the one being walked.
    const QList<std::function<void()>> waiting = std::exchange(m_waiting, {});
    for (const std::function<void()>& ready : waiting)
        ready();
}

std::unique_ptr<PacEngine> createPacEngine(QString* error) {
    // The engine's library lies beside this one.
    Dl_info info{};
    // dladdr on this very function gives the path of the library that holds it, and the engine's
    // library is looked for in that directory.
    if (::dladdr(reinterpret_cast<void*>(&createPacEngine), &info) == 0 ||
        info.dli_fname == nullptr) {
        *error = QStringLiteral("the platform library's location is unknown");
        return nullptr;
    }
    const QString path = QFileInfo(QFile::decodeName(info.dli_fname)).absolutePath() +
                         QStringLiteral("/libondrelle-pac.so");
    void* library = ::dlopen(QFile::encodeName(path).constData(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        *error =
            QStringLiteral("cannot open %1: %2").arg(path, QString::fromLocal8Bit(::dlerror()));
        return nullptr;
    }
    // Kept open: engines made from it may outlive any one caller.
    const auto create =
        reinterpret_cast<CreatePacEngineFunction>(::dlsym(library, kCreatePacEngineSymbol));
    if (create == nullptr) {
        *error = QStringLiteral("%1 has no %2").arg(path, QLatin1String(kCreatePacEngineSymbol));
        return nullptr;
    }
    // The caller owns the engine the entry point returns.
    return std::unique_ptr<PacEngine>(create());
}

} // namespace platform
