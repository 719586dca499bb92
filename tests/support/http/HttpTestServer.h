#pragma once
// A small HTTP/1.1 server on 127.0.0.1 for tests and benchmarks. Each path answers as its route
// says: plain bytes with validators (and 304 for a matching conditional request), slow, stalled,
// truncated or length-less bodies, redirects and error statuses. Every request is recorded so a
// test can check what the client sent and how many body bytes went out.
//
//   ondrelle::testhttp::HttpTestServer server;
//   QVERIFY(server.listen());
//   server.setRoute("/a.jpg", HttpRoute::bytes(jpeg, "image/jpeg").withEtag("\"v1\""));
//   reader.AsyncRead(server.url("/a.jpg").toString(), ...);
//   QCOMPARE(server.requests("/a.jpg").last().header("if-none-match"), "\"v1\"");
//
// The server lives on the thread that creates it and needs that thread's event loop to run.

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QUrl>

#include <memory>

class QHostAddress;
class QTcpServer;

namespace ondrelle::testhttp {

struct HttpRoute {
    // How the body's end is told to the client.
    enum class Framing {
        ContentLength,  // Content-Length: the body's size (or declaredLength when set)
        Chunked,        // Transfer-Encoding: chunked
        CloseDelimited, // no length at all: the body ends when the connection closes
    };

    int status = 200;
    QByteArray reason;      // empty: the usual phrase for `status`
    QByteArray contentType; // empty: no Content-Type header
    QByteArray body;
    QByteArray etag;         // sent as ETag (quote it yourself); a matching If-None-Match → 304
    QDateTime lastModified;  // sent as Last-Modified; If-Modified-Since not older → 304
    QByteArray cacheControl; // sent as Cache-Control when not empty
    QByteArray location;     // sent as Location when not empty (redirects)
    Framing framing = Framing::ContentLength;
    qint64 declaredLength = -1; // Content-Length to announce instead of body.size() (truncation)
    qint64 sendLimit = -1;      // stop after this many body bytes and close (-1: whole body)
    bool stall = false;         // send the headers, then nothing, never close
    int chunkBytes = 0;         // > 0: send the body this many bytes at a time...
    int chunkIntervalMs = 0;    // ...every this many milliseconds
    QList<QPair<QByteArray, QByteArray>> extraHeaders;

    // Building blocks; the with* helpers return a modified copy so routes read as one line.
    static HttpRoute bytes(const QByteArray& body, const QByteArray& contentType = {});
    static HttpRoute redirect(const QByteArray& location, int status = 302);
    static HttpRoute notFound();
    static HttpRoute html(const QByteArray& page = {});
    // Headers announcing `declared` bytes, then only `body` and a closed connection.
    static HttpRoute truncated(const QByteArray& body, qint64 declared);
    static HttpRoute stalled(qint64 declaredLength = 1000);

    HttpRoute withEtag(const QByteArray& tag) const;
    HttpRoute withLastModified(const QDateTime& when) const;
    HttpRoute withCacheControl(const QByteArray& value) const;
    HttpRoute withFraming(Framing how) const;
    HttpRoute withSlowBody(int bytesPerStep, int intervalMs) const;
    HttpRoute withHeader(const QByteArray& name, const QByteArray& value) const;
};

struct RecordedRequest {
    QByteArray method;
    QByteArray path;                              // as requested, query included
    QList<QPair<QByteArray, QByteArray>> headers; // names in lower case, in the order received
    int status = 0;                               // the status the server answered
    qint64 bodyBytesSent = 0;                     // body bytes written for this request so far

    bool hasHeader(const QByteArray& lowerCaseName) const;
    QByteArray header(const QByteArray& lowerCaseName) const; // empty when absent
};

class HttpTestServer : public QObject {
    Q_OBJECT
public:
    explicit HttpTestServer(QObject* parent = nullptr);
    ~HttpTestServer() override;

    // Listens on 127.0.0.1; port 0 picks a free one.
    bool listen(quint16 port = 0);
    // Listens on `address` (an IPv4 address of this computer); url() then names it.
    bool listen(const QHostAddress& address, quint16 port = 0);
    // Stops listening and drops every open connection (a later connect is refused).
    void close();
    quint16 port() const;
    QUrl url(const QString& path) const; // http://<address>:<port><path>

    void setRoute(const QString& path, const HttpRoute& route); // the path without the query
    void removeRoute(const QString& path);
    // How files below the root directory are served.
    struct DirectoryOptions {
        bool etag = true;         // ETag from the file's size and modification time
        bool lastModified = true; // Last-Modified from the file's modification time
        QByteArray cacheControl;  // sent when not empty
        HttpRoute::Framing framing = HttpRoute::Framing::ContentLength;
        int chunkBytes = 0; // slow bodies, as in HttpRoute
        int chunkIntervalMs = 0;
    };
    // Paths without a route are served from files below `directory`; "..", hidden and missing
    // files answer 404. Empty: everything without a route is 404.
    void setRootDirectory(const QString& directory, const DirectoryOptions& options);
    void setRootDirectory(const QString& directory) { setRootDirectory(directory, {}); }

    QList<RecordedRequest> requests() const;
    QList<RecordedRequest> requests(const QString& path) const; // query ignored
    qint64 bodyBytesServed() const;                             // over all requests
    qint64 bodyBytesServed(const QString& path) const;
    void clearRequests();

Q_SIGNALS:
    void requestReceived(const ondrelle::testhttp::RecordedRequest& request);

private:
    class Connection;
    friend class Connection;
    HttpRoute routeFor(const QByteArray& path) const;
    int record(const RecordedRequest& request);
    void addBodyBytes(int requestIndex, qint64 bytes);

    QTcpServer* m_server;
    QString m_address = QStringLiteral("127.0.0.1");
    QList<QPair<QString, HttpRoute>> m_routes;
    QString m_root;
    DirectoryOptions m_rootOptions;
    QList<RecordedRequest> m_requests;
};

} // namespace ondrelle::testhttp
