#pragma once
// The desktop's automatic proxy configuration: GNOME's org.gnome.system.proxy in mode 'auto' with
// an autoconfig-url, KDE's kioslaverc with ProxyType=2 and a Proxy Config Script. The script is
// fetched (directly, at most 1 MiB, within 10 s), kept until the setting names another one, and
// asked for each request's proxy in a bare script engine, each call within 1 s.
//
// A script that cannot be fetched, does not run, runs too long or answers nothing usable leaves
// the request DIRECT, as browsers do, with a line in the log that says why. Every other setting
// (manual proxies, none, the environment's) is left to the toolkit's own system proxy lookup.

#include <QList>
#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QObject>
#include <QString>
#include <QUrl>

#include <functional>
#include <memory>

class QNetworkAccessManager;

namespace platform {

// What the desktop says of an automatic configuration.
struct DesktopAutoConfig {
    bool automatic = false; // the desktop's proxy mode is automatic
    QUrl script;            // the script it names; empty: none (discovery, which is not done)
    QString source;         // "GNOME" or "KDE", for the log
};
// Asks the desktop of this session (GNOME's settings, KDE's kioslaverc), afresh on every call.
DesktopAutoConfig desktopAutoConfig();

// The proxies of a script's answer ("PROXY a:3128; SOCKS5 b:1080; DIRECT") that the toolkit can
// use, in their order; DIRECT is QNetworkProxy::NoProxy. Entries it cannot use (HTTPS, SOCKS4,
// unknown words, bad ports) are skipped, and named in `skipped` when given. An answer with no
// usable entry is empty.
QList<QNetworkProxy> parsePacAnswer(const QString& answer, QStringList* skipped = nullptr);

// Limits of the script and its calls; tests shorten them.
struct PacLimits {
    qint64 maxScriptBytes = 1024 * 1024;
    int fetchTimeoutMs = 10000;
    int runTimeoutMs = 1000; // the script's top level, and each FindProxyForURL
};
PacLimits pacLimits();
void setPacLimits(const PacLimits& limits);

// The automatic configuration of one network manager: installs its proxy factory on the manager
// and fetches the script before the manager's requests need it.
class ProxyAutoConfig : public QObject {
    Q_OBJECT
public:
    explicit ProxyAutoConfig(QNetworkAccessManager* manager);
    ~ProxyAutoConfig() override;

    // Calls `ready` once the script that the desktop names now is at hand, or has failed to come;
    // at once when none is named or it is already here, else from this thread's event loop. Not
    // called when `context` is destroyed before.
    void prepare(QObject* context, std::function<void()> ready);

    struct State;

private:
    void startFetch(const QUrl& script, const QString& source);
    void fetched(const QUrl& script, const QByteArray& body, const QString& error);

    std::shared_ptr<State> m_state;
    QNetworkAccessManager* m_fetcher = nullptr;
    QUrl m_fetching;
    QList<std::function<void()>> m_waiting;
};

} // namespace platform
