// libondrelle-pac: proxy auto-config scripts run in a bare script engine. The engine has no
// extensions installed (no console, no timers, no XMLHttpRequest, no Qt object), so a script
// reaches neither files nor the network; its only ways out are the name lookups of the standard
// helpers, each bounded by the time left to the call. A watchdog thread interrupts a script that
// runs past its time.

#include "platform/network/PacEngine.h"

#include <QHostAddress>
#include <QHostInfo>
#include <QJSEngine>
#include <QJSValue>
#include <QNetworkInterface>
#include <QObject>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {
namespace {

using Clock = std::chrono::steady_clock;

// The helpers every auto-config script may call, written in the script language. Those that need
// the system (dnsResolve, myIpAddress) go through `native`, which they keep in a closure: the
// script itself never sees it.
const char* const kHelpers = R"JS(
(function (global, native) {
    "use strict";
    function hostOf(host) { return String(host); }
    function ipv4Number(text) {
        var parts = String(text).split(".");
        if (parts.length !== 4)
            return null;
        var value = 0;
        for (var i = 0; i < 4; ++i) {
            if (!/^\d{1,3}$/.test(parts[i]) || Number(parts[i]) > 255)
                return null;
            value = value * 256 + Number(parts[i]);
        }
        return value;
    }
    global.isPlainHostName = function (host) { return hostOf(host).indexOf(".") < 0; };
    global.dnsDomainIs = function (host, domain) {
        host = hostOf(host).toLowerCase();
        domain = String(domain).toLowerCase();
        return host.length >= domain.length &&
               host.substring(host.length - domain.length) === domain;
    };
    global.localHostOrDomainIs = function (host, hostdom) {
        host = hostOf(host).toLowerCase();
        hostdom = String(hostdom).toLowerCase();
        if (host === hostdom)
            return true;
        return host.indexOf(".") < 0 && hostdom.indexOf(host + ".") === 0;
    };
    global.dnsResolve = function (host) {
        var address = native.resolve(hostOf(host));
        return address === "" ? null : address;
    };
    global.isResolvable = function (host) { return native.resolve(hostOf(host)) !== ""; };
    global.myIpAddress = function () { return native.myAddress(); };
    global.isInNet = function (host, pattern, mask) {
        var address = ipv4Number(host);
        if (address === null) {
            var resolved = native.resolve(hostOf(host));
            address = resolved === "" ? null : ipv4Number(resolved);
        }
        var net = ipv4Number(pattern), bits = ipv4Number(mask);
        if (address === null || net === null || bits === null)
            return false;
        // Unsigned 32-bit arithmetic without bit operators, which would turn the values signed.
        for (var i = 0; i < 4; ++i) {
            var a = Math.floor(address / Math.pow(256, 3 - i)) % 256;
            var n = Math.floor(net / Math.pow(256, 3 - i)) % 256;
            var m = Math.floor(bits / Math.pow(256, 3 - i)) % 256;
            if ((a & m) !== (n & m))
                return false;
        }
        return true;
    };
    global.dnsDomainLevels = function (host) {
        var dots = hostOf(host).match(/\./g);
        return dots === null ? 0 : dots.length;
    };
    global.shExpMatch = function (text, pattern) {
        var expression = "^" + String(pattern).replace(/[.+^${}()|[\]\\]/g, "\\$&")
                                              .replace(/\*/g, ".*").replace(/\?/g, ".") + "$";
        return new RegExp(expression).test(String(text));
    };

    var DAYS = ["SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"];
    var MONTHS = ["JAN", "FEB", "MAR", "APR", "MAY", "JUN", "JUL", "AUG", "SEP", "OCT", "NOV",
                  "DEC"];
    // The arguments without a trailing "GMT", and whether it was there.
    function split(args) {
        var list = Array.prototype.slice.call(args);
        var gmt = list.length > 0 && list[list.length - 1] === "GMT";
        if (gmt)
            list.pop();
        return { list: list, gmt: gmt };
    }
    function inRange(low, value, high) {
        return low <= high ? low <= value && value <= high : value >= low || value <= high;
    }
    global.weekdayRange = function () {
        var a = split(arguments);
        if (a.list.length < 1 || a.list.length > 2)
            return false;
        var first = DAYS.indexOf(String(a.list[0]));
        var last = a.list.length === 2 ? DAYS.indexOf(String(a.list[1])) : first;
        if (first < 0 || last < 0)
            return false;
        var now = new Date();
        return inRange(first, a.gmt ? now.getUTCDay() : now.getDay(), last);
    };
    // One end of a date range: a day of the month (1-31), a month name, a year (four digits).
    function datePart(values) {
        var part = { day: null, month: null, year: null };
        for (var i = 0; i < values.length; ++i) {
            var month = MONTHS.indexOf(String(values[i]));
            var number = Number(values[i]);
            if (month >= 0)
                part.month = month;
            else if (Number.isInteger(number) && number >= 1 && number <= 31)
                part.day = number;
            else if (Number.isInteger(number) && number > 31)
                part.year = number;
            else
                return null;
        }
        return part;
    }
    function dateKey(part, year, month, day) {
        return (part.year !== null ? year * 10000 : 0) + (part.month !== null ? month * 100 : 0) +
               (part.day !== null ? day : 0);
    }
    global.dateRange = function () {
        var a = split(arguments);
        var count = a.list.length;
        if (count < 1 || count > 6 || (count > 1 && count % 2 !== 0))
            return false;
        var from = datePart(count === 1 ? a.list : a.list.slice(0, count / 2));
        var to = datePart(count === 1 ? a.list : a.list.slice(count / 2));
        if (from === null || to === null || (from.day === null) !== (to.day === null) ||
            (from.month === null) !== (to.month === null) ||
            (from.year === null) !== (to.year === null))
            return false;
        var now = new Date();
        var year = a.gmt ? now.getUTCFullYear() : now.getFullYear();
        var month = a.gmt ? now.getUTCMonth() : now.getMonth();
        var day = a.gmt ? now.getUTCDate() : now.getDate();
        var today = dateKey(from, year, month, day);
        var low = dateKey(from, from.year, from.month, from.day);
        var high = dateKey(to, to.year, to.month, to.day);
        return from.year !== null ? low <= today && today <= high : inRange(low, today, high);
    };
    global.timeRange = function () {
        var a = split(arguments);
        var v = a.list.map(Number);
        if (v.some(function (x) { return !Number.isInteger(x) || x < 0; }))
            return false;
        var now = new Date();
        var h = a.gmt ? now.getUTCHours() : now.getHours();
        var m = a.gmt ? now.getUTCMinutes() : now.getMinutes();
        var s = a.gmt ? now.getUTCSeconds() : now.getSeconds();
        switch (v.length) {
        case 1: return h === v[0];
        case 2: return v[0] <= v[1] ? v[0] <= h && h < v[1] : h >= v[0] || h < v[1];
        case 4: {
            var t = h * 60 + m, from = v[0] * 60 + v[1], to = v[2] * 60 + v[3];
            return from <= to ? from <= t && t < to : t >= from || t < to;
        }
        case 6:
            return inRange(v[0] * 3600 + v[1] * 60 + v[2], h * 3600 + m * 60 + s,
                           v[3] * 3600 + v[4] * 60 + v[5]);
        default: return false;
        }
    };
})
)JS";

// What the helpers ask of the system. Each lookup waits at most until the deadline of the call
// under way: a resolver that hangs ends the call, not the program's wait for it.
class Native : public QObject {
    Q_OBJECT
public:
    // Set by run to the deadline of the call under way, so every lookup the helpers make ends when
    // the call's time ends. Before any run it is the moment of construction, already past, so a
    // lookup returns at once unless it has finished.
    Clock::time_point deadline = Clock::now();

    Q_INVOKABLE QString resolve(const QString& host) {
        QHostAddress literal;
        if (literal.setAddress(host))
            return literal.protocol() == QAbstractSocket::IPv4Protocol ? literal.toString()
                                                                       : QString();
        // The result is shared between this call and the lookup thread. Holding it through a
        // shared_ptr keeps it alive when resolve returns at the deadline before the thread has
        // written into it; the last of the two owners frees it.
        struct Lookup {
            std::mutex mutex;
            std::condition_variable done;
            bool finished = false;
            QString address;
        };
        auto lookup = std::make_shared<Lookup>();
        // QHostInfo::fromName blocks, so it runs on its own thread and this call only waits. The
        // thread is detached and never joined: a resolver that hangs keeps that thread alive until
        // fromName returns, while the script's call goes on without it.
        std::thread([lookup, host] {
            QString found;
            // The helpers deal only in IPv4, so the first IPv4 address is taken. A name with none,
            // or one that fails, leaves `found` empty, which the helpers treat the same as a
            // failed lookup.
            for (const QHostAddress& address : QHostInfo::fromName(host).addresses()) {
                if (address.protocol() == QAbstractSocket::IPv4Protocol) {
                    found = address.toString();
                    break;
                }
            }
            // The address and the flag are written under the mutex, so the waiting side sees both
            // together or neither.
            std::lock_guard lock(lookup->mutex);
            lookup->address = found;
            lookup->finished = true;
            lookup->done.notify_all();
        }).detach();
        std::unique_lock lock(lookup->mutex);
        // The predicate covers a lookup that finished before the wait began, and spurious wakeups.
        // When the deadline passes first, the answer is empty: dnsResolve gives null, and
        // isResolvable and isInNet give false.
        if (!lookup->done.wait_until(lock, deadline, [&] { return lookup->finished; }))
            return {};
        return lookup->address;
    }

    // The computer's own address on its network: the first IPv4 address of an interface that is
    // up and not the loopback one.
    Q_INVOKABLE QString myAddress() const {
        // Interfaces are taken in the order QNetworkInterface lists them, so the first match
        // decides the answer.
        for (const QNetworkInterface& interface : QNetworkInterface::allInterfaces()) {
            const auto flags = interface.flags();
            // An interface must be both up and running, and not the loopback one, to count.
            if (!flags.testFlag(QNetworkInterface::IsUp) ||
                !flags.testFlag(QNetworkInterface::IsRunning) ||
                flags.testFlag(QNetworkInterface::IsLoopBack))
                continue;
            for (const QNetworkAddressEntry& entry : interface.addressEntries()) {
                if (entry.ip().protocol() == QAbstractSocket::IPv4Protocol)
                    return entry.ip().toString();
            }
        }
        // With no such interface, the helpers still get an IPv4 address in the form scripts
        // expect.
        return QStringLiteral("127.0.0.1");
    }
};

// Interrupts the engine's script when it is still running at the deadline.
class Watchdog {
public:
    // The thread starts at construction and sleeps until the deadline, or until stop wakes it.
    // Only if it reaches the deadline without `m_finished` being set does it mark itself fired and
    // interrupt the engine from this second thread.
    Watchdog(QJSEngine* engine, Clock::time_point deadline)
        : m_thread([this, engine, deadline] {
              std::unique_lock lock(m_mutex);
              // The predicate also catches a stop that came before the thread began to wait, so
              // that case never fires.
              if (!m_done.wait_until(lock, deadline, [this] { return m_finished; })) {
                  m_fired = true;
                  engine->setInterrupted(true);
              }
          }) {}
    // Joins the thread even when the watched call leaves by an exception. After an explicit stop
    // this second call only sets the flag again, since the thread is no longer joinable.
    ~Watchdog() { stop(); }
    // Ends the watch; whether the script was interrupted.
    bool stop() {
        {
            std::lock_guard lock(m_mutex);
            m_finished = true;
        }
        m_done.notify_all();
        if (m_thread.joinable())
            m_thread.join();
        // Read after the join, so the thread's last write is visible here.
        return m_fired;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_done;
    bool m_finished = false;
    bool m_fired = false;
    // Declared last, so the mutex, condition and flags the thread uses are constructed before it
    // starts, and outlive it on destruction.
    std::thread m_thread;
};

QString describe(const QJSValue& error) {
    const QString line = error.property(QStringLiteral("lineNumber")).toString();
    return line.isEmpty() || line == QLatin1String("undefined")
               ? error.toString()
               : QStringLiteral("%1 (line %2)").arg(error.toString(), line);
}

class QmlPacEngine : public PacEngine {
public:
    // The engine owns Native through the parent link and deletes it with itself. The helper text
    // evaluates to a function, which is then called with the global object and the wrapped Native.
    // Native is thus only that function's parameter, kept in the helpers' closures and not set on
    // the global object.
    QmlPacEngine() {
        m_native = new Native;
        m_native->setParent(&m_engine);
        QJSValue install = m_engine.evaluate(QString::fromUtf8(kHelpers));
        install.call({m_engine.globalObject(), m_engine.newQObject(m_native)});
    }
    ~QmlPacEngine() override {
        // Interrupted scripts leave the engine interrupted; it is torn down as any other.
        m_engine.setInterrupted(false);
    }

    // The script's top level runs under the time limit. A syntax error or a thrown value comes
    // back as an error value, not as a false from run. Only after it has run does FindProxyForURL
    // exist as a global.
    bool load(const QString& script, int timeoutMs, QString* error) override {
        QJSValue result;
        if (!run(timeoutMs, error, [&] { result = m_engine.evaluate(script); }))
            return false;
        if (result.isError()) {
            *error = QStringLiteral("The script fails: %1").arg(describe(result));
            return false;
        }
        m_find = m_engine.globalObject().property(QStringLiteral("FindProxyForURL"));
        if (!m_find.isCallable()) {
            *error = QStringLiteral("The script defines no function FindProxyForURL");
            return false;
        }
        return true;
    }

    // Called per request after a successful load, with the same deadline scheme as load. Every
    // failure returns a null text and fills `error`.
    QString findProxy(const QString& url, const QString& host, int timeoutMs,
                      QString* error) override {
        if (!m_find.isCallable()) {
            *error = QStringLiteral("No script is loaded");
            return {};
        }
        QJSValue result;
        if (!run(timeoutMs, error, [&] { result = m_find.call({url, host}); }))
            return {};
        if (result.isError()) {
            *error = QStringLiteral("FindProxyForURL fails: %1").arg(describe(result));
            return {};
        }
        // A non-text answer is reported by its value. For example, returning 42 gives "returned
        // 42, not a text", and a missing return gives "returned nothing". The value is cut to 100
        // characters.
        if (!result.isString()) {
            *error = QStringLiteral("FindProxyForURL returned %1, not a text")
                         .arg(result.isUndefined() ? QStringLiteral("nothing")
                                                   : result.toString().left(100));
            return {};
        }
        QString text = result.toString();
        // An empty answer from the script becomes a non-null empty text, so it differs from the
        // null text of the failure returns above.
        if (text.isNull())
            text = QLatin1String("");
        return text;
    }

private:
    // One deadline serves both the watchdog and Native's lookups, so a lookup never outlasts the
    // call. For example, with 1000 ms, `while (true) {}` is interrupted one second in and yields
    // "ran longer than 1000 ms".
    template <typename Call> bool run(int timeoutMs, QString* error, Call call) {
        const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
        m_native->deadline = deadline;
        bool interrupted = false;
        {
            // Scoped so the watchdog thread is joined before the interrupted state is examined.
            Watchdog watchdog(&m_engine, deadline);
            call();
            interrupted = watchdog.stop();
        }
        if (interrupted || m_engine.isInterrupted()) {
            // The engine stays interrupted until this is cleared, and any later load or findProxy
            // would stop at once.
            m_engine.setInterrupted(false);
            *error =
                QStringLiteral("The script ran longer than %1 ms and was stopped").arg(timeoutMs);
            return false;
        }
        return true;
    }

    // Declared first, so it is destroyed last: `m_find`, a value of this engine, goes before it,
    // and Native goes with it as its child.
    QJSEngine m_engine;
    Native* m_native = nullptr;
    QJSValue m_find;
};

} // namespace
} // namespace platform

// An unmangled C entry point, so the engine can be created by looking it up by name in the
// library. The caller owns the returned engine.
extern "C" Q_DECL_EXPORT platform::PacEngine* ondrelle_create_pac_engine() {
    return new platform::QmlPacEngine;
}

#include "QmlPacEngine.moc"
