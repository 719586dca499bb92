// Downloads through the proxy that the user set: in the environment, in GNOME's settings and in
// KDE's, each met by the real reader in a process of its own,
// through a forwarding proxy on loopback to the loopback HTTP server. A proxy that asks for a
// login gets a clear error that shows no password.

#include "tests/support/http/HttpTestServer.h"
#include "tests/support/session/SessionBus.h"

#include <QBuffer>
#include <QDir>
#include <QImage>
#include <QPointer>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QtTest>

using ondrelle::testhttp::HttpRoute;
using ondrelle::testhttp::HttpTestServer;

namespace {

// A host that no resolver knows: only a proxy can reach it.
const QString kHost = QStringLiteral("pictures.test");

// An HTTP proxy on 127.0.0.1 that forwards every request to one upstream port, whatever host it
// names, or answers every request with 407.
class LoopbackProxy : public QObject {
public:
    bool askForLogin = false;
    quint16 upstream = 0;
    QList<QByteArray> requestLines;

    bool listen() {
        // One newConnection signal can stand for several queued clients, so the loop drains them
        // all and gives each its own serve call.
        connect(&m_server, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* client = m_server.nextPendingConnection())
                serve(client);
        });
        return m_server.listen(QHostAddress::LocalHost);
    }
    quint16 port() const { return m_server.serverPort(); }

private:
    // Handles one client connection: it gathers the request head, then either answers 407 or
    // rewrites the request and pipes bytes both ways to the upstream port.
    void serve(QTcpSocket* client) {
        connect(client, &QTcpSocket::disconnected, client, &QObject::deleteLater);
        // The head buffer is shared with the lambda so it survives between readyRead calls and
        // collects bytes until the blank line that ends the headers.
        auto head = std::make_shared<QByteArray>();
        connect(client, &QTcpSocket::readyRead, this, [this, client, head] {
            // Once the connection is forwarding, the relay handler connected further down reads
            // and passes on the client's bytes; this early return keeps the header parser from
            // consuming them.
            if (client->property("forwarding").toBool())
                return;
            head->append(client->readAll());
            const qsizetype end = head->indexOf("\r\n\r\n");
            if (end < 0)
                return;
            // Splitting on '\n' leaves a '\r' at the end of each line, which is why lines are
            // trimmed before use.
            QList<QByteArray> lines = head->left(end).split('\n');
            const QList<QByteArray> request = lines.value(0).trimmed().split(' ');
            // Logged before the 407 decision, so refused requests are recorded too; the tests read
            // this list.
            requestLines << lines.value(0).trimmed();
            // Anything other than "method target version" is refused in the same way; clearing the
            // head lets the next request on a kept-alive connection be parsed from scratch.
            if (askForLogin || request.size() != 3) {
                client->write("HTTP/1.1 407 Proxy Authentication Required\r\n"
                              "Proxy-Authenticate: Basic realm=\"loopback\"\r\n"
                              "Content-Length: 0\r\n\r\n");
                head->clear();
                return;
            }
            const QUrl target(QString::fromLatin1(request.at(1)));
            // Rebuilds the request line in origin form, for example "GET /a.png HTTP/1.1\r\n",
            // which the upstream server expects.
            QByteArray forwarded = request.at(0) + ' ' +
                                   target.path(QUrl::FullyEncoded).toLatin1() +
                                   (target.hasQuery() ? '?' + target.query().toLatin1() : "") +
                                   ' ' + request.at(2) + "\r\n";
            // Copies the other headers but drops any whose name starts with "proxy-" in any letter
            // case, so Proxy-Authorization and similar headers never reach the server.
            for (const QByteArray& line : lines.mid(1)) {
                if (!line.toLower().startsWith("proxy-"))
                    forwarded += line.trimmed() + "\r\n";
            }
            // Bytes that came after the blank line (the start of a body) are sent after the
            // rewritten head.
            forwarded += "\r\n" + head->mid(end + 4);
            client->setProperty("forwarding", true);
            // The upstream socket is a child of the client, so it is deleted when the client is
            // deleted.
            auto* server = new QTcpSocket(client);
            connect(server, &QTcpSocket::connected, server,
                    [server, forwarded] { server->write(forwarded); });
            connect(server, &QTcpSocket::readyRead, client,
                    [server, client] { client->write(server->readAll()); });
            // When the server closes, the client side is closed as well, and its disconnected
            // signal then deletes it.
            connect(server, &QTcpSocket::disconnected, client, &QTcpSocket::disconnectFromHost);
            connect(client, &QTcpSocket::readyRead, server,
                    [server, client] { server->write(client->readAll()); });
            server->connectToHost(QHostAddress::LocalHost, upstream);
        });
    }

    QTcpServer m_server;
};

// The picture is 4 by 3 pixels, which is where the expected "ok 4x3" answer comes from.
QByteArray pngPicture() {
    QImage picture(4, 3, QImage::Format_RGB32);
    picture.fill(Qt::darkGreen);
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    picture.save(&buffer, "PNG");
    return buffer.data();
}

// Succeeds only if the program finishes within 30 seconds, exits normally and returns code 0; it
// blocks while it waits, so the proxy gets no service during that time.
bool run(const QString& program, const QStringList& arguments) {
    QProcess process;
    process.start(program, arguments);
    return process.waitForFinished(30000) && process.exitStatus() == QProcess::NormalExit &&
           process.exitCode() == 0;
}

} // namespace

class TestProxy : public QObject {
    Q_OBJECT
    test::SessionBus m_bus;
    HttpTestServer m_server;
    LoopbackProxy m_proxy;

    // The host name cannot be resolved, so this URL can only be reached through the proxy, which
    // forwards it to the server's port.
    QString url() const {
        return QStringLiteral("http://%1:%2/a.png").arg(kHost).arg(m_server.port());
    }
    QString kioslaverc() const {
        return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) +
               QStringLiteral("/kioslaverc");
    }

    // The real reader's answer for `url()`, in a process with `environment` added to this one's
    // without any proxy or desktop variables of its own.
    QString fetch(const QStringList& environment) {
        // Starts from this process's environment and removes every proxy and desktop variable, so
        // only the variables a row adds decide where the reader looks for a proxy.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        for (const char* name :
             {"http_proxy", "https_proxy", "HTTP_PROXY", "HTTPS_PROXY", "all_proxy", "ALL_PROXY",
              "no_proxy", "NO_PROXY", "DESKTOP_SESSION", "GNOME_DESKTOP_SESSION_ID",
              "KDE_FULL_SESSION", "XDG_CURRENT_DESKTOP"})
            env.remove(QString::fromLatin1(name));
        for (const QString& pair : environment)
            env.insert(pair.section(QLatin1Char('='), 0, 0), pair.section(QLatin1Char('='), 1));
        QProcess process;
        process.setProcessEnvironment(env);
        // The child's stderr goes straight to the test log, so stdout carries only the answer.
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral(ONDRELLE_PROXY_FETCH), {url()});
        // The proxy and the server answer from this thread's event loop.
        QDeadlineTimer deadline(60000);
        // Polling with qWait keeps this thread's event loop running; waitForFinished would block
        // it and the proxy and server could never answer.
        while (process.state() != QProcess::NotRunning && !deadline.hasExpired())
            QTest::qWait(20);
        QString answer = QString::fromUtf8(process.readAllStandardOutput()).trimmed();
        // A proxy module that brings the reader down as it ends (one did) is a failure too.
        if (process.exitStatus() != QProcess::NormalExit || process.exitCode() != 0)
            answer += QStringLiteral(" (the reader ended abnormally)");
        return answer;
    }

    // Each setting is split on spaces into schema, key and value, so a value must not contain
    // spaces; the first failing gsettings call stops the loop and returns false.
    bool gsettings(const QStringList& settings) {
        for (const QString& setting : settings) {
            if (!run(QStringLiteral("gsettings"),
                     QStringList{QStringLiteral("set")} + setting.split(QLatin1Char(' '))))
                return false;
        }
        return true;
    }

    // The "[Proxy Settings]" group header is written before the given lines; if the file cannot be
    // opened, nothing is written.
    void writeKioslaverc(const QByteArray& text) {
        QDir().mkpath(QFileInfo(kioslaverc()).path());
        QFile file(kioslaverc());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write("[Proxy Settings]\n" + text);
    }

private Q_SLOTS:
    // The server has to listen before the proxy is set up, because the proxy takes the server's
    // port as its upstream.
    void initTestCase() {
        QVERIFY2(m_bus.start(), qPrintable(m_bus.error()));
        QVERIFY(m_server.listen());
        m_server.setRoute(QStringLiteral("/a.png"), HttpRoute::bytes(pngPicture(), "image/png"));
        m_proxy.upstream = m_server.port();
        QVERIFY(m_proxy.listen());
        if (QStandardPaths::findExecutable(QStringLiteral("gsettings")).isEmpty())
            QSKIP(qPrintable(test::installLine(QStringLiteral("libglib2.0-bin"))));
    }
    // Resets everything a row can change (the login refusal, the request log, the KDE file and the
    // GNOME mode) so that settings from one row do not carry over to the next.
    void init() {
        m_proxy.askForLogin = false;
        m_proxy.requestLines.clear();
        QFile::remove(kioslaverc());
        QVERIFY(gsettings({QStringLiteral("org.gnome.system.proxy mode none")}));
    }

    void followsTheUsersProxy_data() {
        QTest::addColumn<QString>("setting");
        QTest::addColumn<QStringList>("environment");
        QTest::newRow("environment") << "" << QStringList{"http_proxy=http://127.0.0.1:PORT/"};
        QTest::newRow("GNOME, manual") << "gnome manual" << QStringList{"DESKTOP_SESSION=gnome"};
        QTest::newRow("KDE, manual") << "kde manual" << QStringList{"KDE_FULL_SESSION=true"};
    }
    void followsTheUsersProxy() {
        QFETCH(QString, setting);
        QFETCH(QStringList, environment);
        const QString port = QString::number(m_proxy.port());
        // Replaces the PORT placeholder in the row's variables with the proxy's real port, which
        // is only known at run time.
        environment.replaceInStrings(QStringLiteral("PORT"), port);
        if (setting == QLatin1String("gnome manual")) {
            QVERIFY(gsettings({QStringLiteral("org.gnome.system.proxy.http host '127.0.0.1'"),
                               QStringLiteral("org.gnome.system.proxy.http port ") + port,
                               QStringLiteral("org.gnome.system.proxy mode manual")}));
        } else if (setting == QLatin1String("kde manual")) {
            writeKioslaverc("ProxyType=1\nhttpProxy=http://127.0.0.1 " + port.toLatin1() + "\n");
        }
        QCOMPARE(fetch(environment), QStringLiteral("ok 4x3"));
        QVERIFY(!m_proxy.requestLines.isEmpty());
        // The first request line must hold the full URL with the unresolvable host, which shows
        // the request went through the proxy.
        QCOMPARE(m_proxy.requestLines.first(), "GET " + url().toLatin1() + " HTTP/1.1");
    }

    // The proxy wants a login that it was not given, or not one that it accepts; the user is told
    // what to do, and a password in the setting is not shown.
    void proxyAsksForALogin_data() {
        QTest::addColumn<QString>("login");
        QTest::newRow("none given") << "";
        // The user:password@ prefix puts a password into the proxy URL; the test checks that the
        // answer never shows it.
        QTest::newRow("one given and refused") << "ondrelle:s3cret-word@";
    }
    void proxyAsksForALogin() {
        QFETCH(QString, login);
        m_proxy.askForLogin = true;
        const QString answer =
            fetch({QStringLiteral("http_proxy=http://") + login + QStringLiteral("127.0.0.1:") +
                   QString::number(m_proxy.port())});
        QVERIFY2(answer.startsWith(QLatin1String("error The proxy server asks for a login")),
                 qPrintable(answer + QLatin1Char(' ') + m_proxy.requestLines.join(" | ")));
        QVERIFY2(!answer.contains(QLatin1String("s3cret")), qPrintable(answer));
        // Checks that the reader did reach the proxy, so the login error came from the 407 reply.
        QVERIFY(!m_proxy.requestLines.isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestProxy)
#include "tst_proxy.moc"
