// Proxy auto-config scripts in the real engine (libondrelle-pac, opened as the program opens it):
// the standard helpers, hostile scripts (endless loops, errors, scripts that try to reach out)
// ending within their time, and the reading of a script's answer.

#include "platform/network/PacEngine.h"
#include "platform/network/ProxyAutoConfig.h"

#include <QDate>
#include <QElapsedTimer>
#include <QtTest>

using platform::PacEngine;

namespace {

// The time limit for the hostile scripts; the whole of such a test must finish within ten times
// this.
constexpr int kTimeoutMs = 300;

// Opens a fresh engine for each test so no script state carries over; returns null with a warning
// that gives the reason when the engine cannot be made.
std::unique_ptr<PacEngine> engine() {
    QString error;
    std::unique_ptr<PacEngine> made = platform::createPacEngine(&error);
    if (made == nullptr)
        qWarning("%s", qPrintable(error));
    return made;
}

// A script whose FindProxyForURL returns `expression` as a text.
QString returning(const QString& expression) {
    // String() turns any value into text, so booleans and numbers compare as words: true and false
    // become "true false" once joined.
    return QStringLiteral("function FindProxyForURL(url, host) { return String(%1); }")
        .arg(expression);
}

} // namespace

class TestPac : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void helpers_data() {
        QTest::addColumn<QString>("expression");
        QTest::addColumn<QString>("expected");
        // This month's three-letter name in the C locale, upper-cased as the PAC month names are,
        // so dateRange of it is true whenever the test runs.
        const QString today =
            QLocale::c().toString(QDate::currentDate(), QStringLiteral("MMM")).toUpper();
        const QString year = QString::number(QDate::currentDate().year());
        // Each expression joins several helper results with spaces, so one row checks both the
        // true and false cases of a helper against one expected line.
        const QList<QPair<QString, QString>> rows{
            {"isPlainHostName(\"intranet\") + \" \" + isPlainHostName(\"www.example.org\")",
             "true false"},
            {"dnsDomainIs(\"www.Example.org\", \".example.org\") + \" \" + "
             "dnsDomainIs(\"www.example.org.evil\", \".example.org\")",
             "true false"},
            {"localHostOrDomainIs(\"www\", \"www.example.org\") + \" \" + "
             "localHostOrDomainIs(\"www.example.org\", \"www.example.org\") + \" \" + "
             "localHostOrDomainIs(\"www.other.org\", \"www.example.org\")",
             "true true false"},
            {"isInNet(\"10.1.2.3\", \"10.0.0.0\", \"255.0.0.0\") + \" \" + "
             "isInNet(\"192.168.1.200\", \"192.168.1.0\", \"255.255.255.128\") + \" \" + "
             "isInNet(\"255.255.255.255\", \"255.255.255.0\", \"255.255.255.0\") + \" \" + "
             "isInNet(\"localhost\", \"127.0.0.0\", \"255.0.0.0\") + \" \" + "
             "isInNet(\"not a host\", \"0.0.0.0\", \"0.0.0.0\")",
             "true false true true false"},
            {"dnsResolve(\"localhost\") + \" \" + dnsResolve(\"no-such-host.invalid\") + \" \" + "
             "dnsResolve(\"10.0.0.7\")",
             "127.0.0.1 null 10.0.0.7"},
            {"isResolvable(\"localhost\") + \" \" + isResolvable(\"no-such-host.invalid\")",
             "true false"},
            {"/^\\d+\\.\\d+\\.\\d+\\.\\d+$/.test(myIpAddress())", "true"},
            {"dnsDomainLevels(\"www.example.org\") + \" \" + dnsDomainLevels(\"intranet\")", "2 0"},
            {"shExpMatch(\"http://www.example.org/a/b\", \"*.example.org/*\") + \" \" + "
             "shExpMatch(\"a.b\", \"a?b\") + \" \" + shExpMatch(\"axb\", \"a.b\") + \" \" + "
             "shExpMatch(\"(x)+\", \"(x)+\") + \" \" + shExpMatch(\"abc\", \"b*\")",
             "true true false true false"},
            {"weekdayRange(\"SUN\", \"SAT\") + \" \" + weekdayRange(\"MON\", \"SUN\", \"GMT\") + "
             "\" \" + weekdayRange(\"NOD\")",
             "true true false"},
            {QStringLiteral("dateRange(1, 31) + \" \" + dateRange(\"JAN\", \"DEC\") + \" \" + "
                            "dateRange(\"") +
                 today + QStringLiteral("\") + \" \" + dateRange(") + year +
                 QStringLiteral(") + \" \" + dateRange(1995) + \" \" + dateRange(1, \"JAN\", 1995, "
                                "31, \"DEC\", "
                                "1995) + \" \" + dateRange(\"JAN\", 1995, \"DEC\", 2999, \"GMT\")"),
             "true true true true false false true"},
            {"timeRange(0, 24) + \" \" + timeRange(0, 0, 0, 23, 59, 59) + \" \" + "
             "timeRange(0, 0, 0, 0, 0, 0, \"GMT\") + \" \" + timeRange(\"x\")",
             "true true false false"},
            {"url + \" \" + host", "http://pictures.test/a.png pictures.test"},
        };
        for (const auto& [expression, expected] : rows) {
            // Each row is named after the text before the first bracket, which is usually the
            // helper's name.
            QTest::newRow(qPrintable(expression.section(QLatin1Char('('), 0, 0)))
                << expression << expected;
        }
    }
    // Each helper gives the answers that scripts written for browsers expect.
    void helpers() {
        QFETCH(QString, expression);
        QFETCH(QString, expected);
        const std::unique_ptr<PacEngine> pac = engine();
        QVERIFY(pac != nullptr);
        QString error;
        // The load and the call get five seconds each, far longer than these helpers should need,
        // so only wrong answers fail the row.
        QVERIFY2(pac->load(returning(expression), 5000, &error), qPrintable(error));
        const QString answer = pac->findProxy(QStringLiteral("http://pictures.test/a.png"),
                                              QStringLiteral("pictures.test"), 5000, &error);
        // A null answer means the call failed, and `error` says why.
        QVERIFY2(!answer.isNull(), qPrintable(error));
        QCOMPARE(answer, expected);
    }

    void hostileScripts_data() {
        QTest::addColumn<QString>("script");
        QTest::addColumn<bool>("loads");
        QTest::addColumn<QString>("expectedError"); // the start of the error; empty: an answer
        QTest::addColumn<QString>("expectedAnswer");
        // An expected answer is checked only when the expected error is empty; otherwise the
        // answer must be null.
        QTest::newRow("endless loop when asked")
            << "function FindProxyForURL(url, host) { for (;;) {} }" << true
            << "The script ran longer than"
            << "";
        // The top level runs during the load, so this loop must be cut off at the load itself,
        // which then fails.
        QTest::newRow("endless loop at its top level")
            << "while (true) {} function FindProxyForURL(url, host) { return \"DIRECT\"; }" << false
            << "The script ran longer than"
            << "";
        // The call fails, but only the start of the error is fixed, not the engine's own words for
        // running out of stack.
        QTest::newRow("endless recursion")
            << "function f() { return f() + 1; } function FindProxyForURL(u, h) { return f(); }"
            << true << "FindProxyForURL fails"
            << "";
        QTest::newRow("syntax error") << "function FindProxyForURL(url, host) { return \"DIRECT\";"
                                      << false << "The script fails: SyntaxError"
                                      << "";
        QTest::newRow("no FindProxyForURL")
            << "function findProxyForUrl(url, host) { return \"DIRECT\"; }" << false
            << "The script defines no function FindProxyForURL"
            << "";
        QTest::newRow("throws")
            << "function FindProxyForURL(url, host) { throw new Error(\"no\"); }" << true
            << "FindProxyForURL fails: Error: no"
            << "";
        QTest::newRow("returns no text") << "function FindProxyForURL(url, host) { return 42; }"
                                         << true << "FindProxyForURL returned 42, not a text"
                                         << "";
        // Every way out that other engines offer scripts, and the helpers' own back door.
        QTest::newRow("tries to reach out")
            << "function FindProxyForURL(url, host) {"
               "  var ways = [], global = (function () { return this; })();"
               "  [\"XMLHttpRequest\", \"fetch\", \"Qt\", \"console\", \"print\", \"load\","
               "   \"readFile\", \"read\", \"require\", \"process\", \"importScripts\", \"gc\","
               "   \"native\", \"WebSocket\", \"setTimeout\"].forEach(function (name) {"
               "    if (typeof global[name] !== \"undefined\") ways.push(name); });"
               "  try { eval(\"import('file:///etc/hostname')\"); ways.push(\"import\"); }"
               "  catch (e) {}"
               "  return ways.length ? \"PROXY reached:\" + ways.join(\"-\") : \"DIRECT\"; }"
            << true << ""
            << "DIRECT";
        // isResolvable must still answer false for the unresolvable host within the time limit, so
        // it cannot go through the script's replacement dnsResolve, whose loop would run until the
        // timeout.
        QTest::newRow("replaces a helper")
            << "dnsResolve = function () { for (;;) {} };"
               "function FindProxyForURL(url, host) { return String(isResolvable(host)); }"
            << true << ""
            << "false";
    }
    // A hostile script ends within its time with a reason, and reaches nothing outside.
    void hostileScripts() {
        QFETCH(QString, script);
        QFETCH(bool, loads);
        QFETCH(QString, expectedError);
        QFETCH(QString, expectedAnswer);
        const std::unique_ptr<PacEngine> pac = engine();
        QVERIFY(pac != nullptr);
        QElapsedTimer clock;
        // The clock covers the load and the call together.
        clock.start();
        QString error;
        // Every script gets only kTimeoutMs, so a script that never returns is interrupted.
        QCOMPARE(pac->load(script, kTimeoutMs, &error), loads);
        if (!loads) {
            QVERIFY2(error.startsWith(expectedError), qPrintable(error));
        } else {
            const QString answer =
                pac->findProxy(QStringLiteral("http://no-such-host.invalid/"),
                               QStringLiteral("no-such-host.invalid"), kTimeoutMs, &error);
            if (expectedError.isEmpty()) {
                QVERIFY2(answer == expectedAnswer, qPrintable(answer + QLatin1Char(' ') + error));
            } else {
                QVERIFY(answer.isNull());
                QVERIFY2(error.startsWith(expectedError), qPrintable(error));
            }
        }
        // The bound is generous so a slow machine passes, but an engine that ignored the timeout
        // would take far longer.
        QVERIFY2(clock.elapsed() < 10 * kTimeoutMs, qPrintable(QString::number(clock.elapsed())));
        // The engine still answers after an interrupted script.
        QVERIFY2(pac->load(returning(QStringLiteral("\"DIRECT\"")), kTimeoutMs, &error),
                 qPrintable(error));
        // The new load replaces the interrupted script, and the same engine answers normally.
        QCOMPARE(
            pac->findProxy(QStringLiteral("http://a/"), QStringLiteral("a"), kTimeoutMs, &error),
            QStringLiteral("DIRECT"));
    }

    void answers_data() {
        QTest::addColumn<QString>("answer");
        QTest::addColumn<QStringList>("proxies"); // "http host port", "socks5 host port", "direct"
        QTest::addColumn<QStringList>("skipped");
        QTest::newRow("direct") << "DIRECT" << QStringList{"direct"} << QStringList{};
        // Entries keep the order of the answer, with DIRECT becoming a no-proxy entry.
        QTest::newRow("proxy, then direct")
            << "PROXY proxy.example:3128; DIRECT"
            << QStringList{"http proxy.example 3128", "direct"} << QStringList{};
        // Keywords match in any case, spaces around entries and empty entries between semicolons
        // are ignored, and none of that counts as skipped.
        QTest::newRow("spacing and case")
            << "  proxy   a.example:8080 ;;socks5 b.example:1081;  "
            << QStringList{"http a.example 8080", "socks5 b.example 1081"} << QStringList{};
        // PROXY and HTTP both give HTTP proxies, with port 80 when none is written; SOCKS means
        // SOCKS5 with port 1080, and an IPv6 host loses its brackets.
        QTest::newRow("default ports and IPv6")
            << "PROXY a.example; SOCKS [::1]:1080; HTTP 10.0.0.1:81"
            << QStringList{"http a.example 80", "socks5 ::1 1080", "http 10.0.0.1 81"}
            << QStringList{};
        // An HTTPS proxy, SOCKS4, a port above 65535, credentials in the host, an unknown keyword
        // and a PROXY with no host are all skipped, each reported in its own words without the
        // separators, and the one usable entry after them is kept.
        QTest::newRow("what cannot be used is skipped")
            << "HTTPS secure.example:443; SOCKS4 old.example:1080; PROXY a:99999; "
               "PROXY u:p@a.example:8080; BOGUS x:1; PROXY; PROXY a.example:8080"
            << QStringList{"http a.example 8080"}
            << QStringList{"HTTPS secure.example:443",
                           "SOCKS4 old.example:1080",
                           "PROXY a:99999",
                           "PROXY u:p@a.example:8080",
                           "BOGUS x:1",
                           "PROXY"};
        // With nothing usable the list is empty, and no direct connection is added in its place.
        QTest::newRow("nothing usable")
            << "HTTPS a:443; nonsense" << QStringList{} << QStringList{"HTTPS a:443", "nonsense"};
        // An empty answer yields neither proxies nor skipped entries.
        QTest::newRow("empty") << "" << QStringList{} << QStringList{};
    }
    // A script's answer as the downloads' proxies: the usable entries, in order.
    void answers() {
        QFETCH(QString, answer);
        QFETCH(QStringList, proxies);
        QFETCH(QStringList, skipped);
        QStringList seenSkipped;
        QStringList seen;
        // The skipped entries are written into the list passed here, alongside the returned
        // proxies.
        for (const QNetworkProxy& proxy : platform::parsePacAnswer(answer, &seenSkipped)) {
            switch (proxy.type()) {
            case QNetworkProxy::NoProxy:
                seen << QStringLiteral("direct");
                break;
            case QNetworkProxy::HttpProxy:
                seen << QStringLiteral("http %1 %2").arg(proxy.hostName()).arg(proxy.port());
                break;
            case QNetworkProxy::Socks5Proxy:
                seen << QStringLiteral("socks5 %1 %2").arg(proxy.hostName()).arg(proxy.port());
                break;
            // Any other proxy type shows as "other", so it fails the comparison instead of being
            // dropped from it.
            default:
                seen << QStringLiteral("other");
            }
        }
        QCOMPARE(seen, proxies);
        QCOMPARE(seenSkipped, skipped);
    }
};

QTEST_GUILESS_MAIN(TestPac)
#include "tst_pac.moc"
