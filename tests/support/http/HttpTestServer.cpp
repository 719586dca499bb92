#include "tests/support/http/HttpTestServer.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QHostAddress>
#include <QLocale>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>

namespace ondrelle::testhttp {

namespace {

constexpr qsizetype kMaxRequestHead = 64 * 1024;

QByteArray httpDate(const QDateTime& when) {
    return QLocale::c()
        .toString(when.toUTC(), QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"))
        .toLatin1();
}

QDateTime parseHttpDate(const QByteArray& text) {
    QDateTime when = QLocale::c().toDateTime(QString::fromLatin1(text.trimmed()),
                                             QStringLiteral("ddd, dd MMM yyyy hh:mm:ss 'GMT'"));
    when.setTimeSpec(Qt::UTC);
    return when;
}

QByteArray reasonFor(int status) {
    switch (status) {
    case 200:
        return "OK";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 404:
        return "Not Found";
    case 500:
        return "Internal Server Error";
    default:
        return "Status";
    }
}

QByteArray contentTypeFor(const QString& fileName) {
    const QString suffix = QFileInfo(fileName).suffix().toLower();
    if (suffix == QLatin1String("jpg") || suffix == QLatin1String("jpeg"))
        return "image/jpeg";
    if (suffix == QLatin1String("png"))
        return "image/png";
    if (suffix == QLatin1String("gif"))
        return "image/gif";
    if (suffix == QLatin1String("bmp"))
        return "image/bmp";
    if (suffix == QLatin1String("html") || suffix == QLatin1String("htm"))
        return "text/html";
    return "application/octet-stream";
}

QByteArray pathWithoutQuery(const QByteArray& path) {
    const qsizetype q = path.indexOf('?');
    return q < 0 ? path : path.left(q);
}

// True when the If-None-Match list names `etag` (or is "*").
bool etagMatches(const QByteArray& ifNoneMatch, const QByteArray& etag) {
    const QList<QByteArray> tags = ifNoneMatch.split(',');
    for (QByteArray tag : tags) {
        tag = tag.trimmed();
        if (tag.startsWith("W/"))
            tag = tag.mid(2);
        if (tag == "*" || tag == etag)
            return true;
    }
    return false;
}

} // namespace

// ---- HttpRoute ----------------------------------------------------------------------------------

HttpRoute HttpRoute::bytes(const QByteArray& body, const QByteArray& contentType) {
    HttpRoute r;
    r.body = body;
    r.contentType = contentType;
    return r;
}

HttpRoute HttpRoute::redirect(const QByteArray& location, int status) {
    HttpRoute r;
    r.status = status;
    r.location = location;
    return r;
}

HttpRoute HttpRoute::notFound() {
    HttpRoute r;
    r.status = 404;
    r.contentType = "text/html";
    r.body = "<html><body><h1>Not Found</h1></body></html>\n";
    return r;
}

HttpRoute HttpRoute::html(const QByteArray& page) {
    return bytes(page.isEmpty()
                     ? QByteArray("<!DOCTYPE html>\n<html><head><title>Gallery</title></head>"
                                  "<body><p>Pictures moved.</p></body></html>\n")
                     : page,
                 "text/html; charset=utf-8");
}

HttpRoute HttpRoute::truncated(const QByteArray& body, qint64 declared) {
    HttpRoute r = bytes(body);
    r.declaredLength = declared;
    return r;
}

HttpRoute HttpRoute::stalled(qint64 declaredLength) {
    HttpRoute r;
    r.declaredLength = declaredLength;
    r.stall = true;
    return r;
}

HttpRoute HttpRoute::withEtag(const QByteArray& tag) const {
    HttpRoute r = *this;
    r.etag = tag;
    return r;
}

HttpRoute HttpRoute::withLastModified(const QDateTime& when) const {
    HttpRoute r = *this;
    r.lastModified = when;
    return r;
}

HttpRoute HttpRoute::withCacheControl(const QByteArray& value) const {
    HttpRoute r = *this;
    r.cacheControl = value;
    return r;
}

HttpRoute HttpRoute::withFraming(Framing how) const {
    HttpRoute r = *this;
    r.framing = how;
    return r;
}

HttpRoute HttpRoute::withSlowBody(int bytesPerStep, int intervalMs) const {
    HttpRoute r = *this;
    r.chunkBytes = bytesPerStep;
    r.chunkIntervalMs = intervalMs;
    return r;
}

HttpRoute HttpRoute::withHeader(const QByteArray& name, const QByteArray& value) const {
    HttpRoute r = *this;
    r.extraHeaders.append({name, value});
    return r;
}

// ---- RecordedRequest ----------------------------------------------------------------------------

bool RecordedRequest::hasHeader(const QByteArray& lowerCaseName) const {
    for (const auto& h : headers) {
        if (h.first == lowerCaseName)
            return true;
    }
    return false;
}

QByteArray RecordedRequest::header(const QByteArray& lowerCaseName) const {
    for (const auto& h : headers) {
        if (h.first == lowerCaseName)
            return h.second;
    }
    return {};
}

// ---- Connection ---------------------------------------------------------------------------------

// One client connection: reads a request head, answers it, and reads the next once the answer has
// gone out (keep-alive), unless the answer ends by closing.
class HttpTestServer::Connection : public QObject {
public:
    Connection(HttpTestServer* server, QTcpSocket* socket)
        : QObject(socket), m_server(server), m_socket(socket) {
        connect(m_socket, &QTcpSocket::readyRead, this, &Connection::onReadyRead);
        connect(m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater);
        connect(&m_timer, &QTimer::timeout, this, &Connection::sendNextPiece);
    }

private:
    void onReadyRead() {
        m_in += m_socket->readAll();
        if (!m_busy)
            handleNext();
    }

    void handleNext() {
        const qsizetype end = m_in.indexOf("\r\n\r\n");
        if (end < 0) {
            if (m_in.size() > kMaxRequestHead)
                m_socket->abort();
            return;
        }
        const QByteArray head = m_in.left(end);
        m_in.remove(0, end + 4);

        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
        RecordedRequest request;
        request.method = requestLine.value(0);
        request.path = requestLine.value(1);
        const QByteArray version = requestLine.value(2);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines.at(i).trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                continue;
            request.headers.append(
                {line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed()});
        }
        // Request bodies are not used by any route; skip one if the client sent it.
        const qint64 requestBody = request.header("content-length").toLongLong();
        if (requestBody > 0)
            m_in.remove(0, qMin<qint64>(requestBody, m_in.size()));

        m_keepAlive =
            version == "HTTP/1.1" && request.header("connection").toLower().indexOf("close") < 0;
        answer(request);
    }

    void answer(RecordedRequest request) {
        const HttpRoute route = m_server->routeFor(pathWithoutQuery(request.path));

        int status = route.status;
        bool notModified = false;
        if (status == 200 && !route.stall) {
            if (!route.etag.isEmpty() && request.hasHeader("if-none-match")) {
                notModified = etagMatches(request.header("if-none-match"), route.etag);
            } else if (route.lastModified.isValid() && request.hasHeader("if-modified-since")) {
                const QDateTime since = parseHttpDate(request.header("if-modified-since"));
                notModified = since.isValid() &&
                              route.lastModified.toSecsSinceEpoch() <= since.toSecsSinceEpoch();
            }
        }
        if (notModified)
            status = 304;
        request.status = status;
        m_requestIndex = m_server->record(request);

        const bool head = request.method == "HEAD";
        const bool hasBody = !notModified && !head && status != 204;
        m_body = hasBody ? route.body : QByteArray();
        m_toSend = m_body.size();
        if (route.sendLimit >= 0)
            m_toSend = qMin<qint64>(m_toSend, route.sendLimit);
        m_chunked = hasBody && route.framing == HttpRoute::Framing::Chunked;
        m_closeAtEnd = !m_keepAlive || route.framing == HttpRoute::Framing::CloseDelimited ||
                       route.declaredLength >= 0 || route.sendLimit >= 0;
        m_sent = 0;
        m_step = route.chunkBytes > 0 ? route.chunkBytes : 0;

        QByteArray out =
            "HTTP/1.1 " + QByteArray::number(status) + ' ' +
            (route.reason.isEmpty() || notModified ? reasonFor(status) : route.reason) + "\r\n";
        out += "Date: " + httpDate(QDateTime::currentDateTimeUtc()) + "\r\n";
        out += "Server: ondrelle-test-http\r\n";
        if (!route.contentType.isEmpty() && !notModified)
            out += "Content-Type: " + route.contentType + "\r\n";
        if (!route.etag.isEmpty())
            out += "ETag: " + route.etag + "\r\n";
        if (route.lastModified.isValid())
            out += "Last-Modified: " + httpDate(route.lastModified) + "\r\n";
        if (!route.cacheControl.isEmpty())
            out += "Cache-Control: " + route.cacheControl + "\r\n";
        if (!route.location.isEmpty())
            out += "Location: " + route.location + "\r\n";
        for (const auto& h : route.extraHeaders)
            out += h.first + ": " + h.second + "\r\n";
        if (!notModified) {
            if (m_chunked) {
                out += "Transfer-Encoding: chunked\r\n";
            } else if (route.framing == HttpRoute::Framing::ContentLength || !hasBody) {
                const qint64 length =
                    route.declaredLength >= 0 ? route.declaredLength : route.body.size();
                out += "Content-Length: " + QByteArray::number(length) + "\r\n";
            }
        }
        out += m_closeAtEnd ? "Connection: close\r\n" : "Connection: keep-alive\r\n";
        out += "\r\n";
        m_busy = true;
        m_socket->write(out);

        if (route.stall)
            return; // the connection stays open and silent until the client gives up
        if (!hasBody) {
            finish();
            return;
        }
        if (m_step > 0) {
            m_timer.start(qMax(route.chunkIntervalMs, 0));
            sendNextPiece();
        } else {
            sendPiece(m_toSend);
            finish();
        }
    }

    void sendPiece(qint64 count) {
        count = qMin(count, m_toSend - m_sent);
        if (count <= 0)
            return;
        const QByteArray piece = m_body.mid(m_sent, count);
        if (m_chunked)
            m_socket->write(QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n");
        else
            m_socket->write(piece);
        m_sent += count;
        m_server->addBodyBytes(m_requestIndex, count);
    }

    void sendNextPiece() {
        sendPiece(m_step);
        if (m_sent >= m_toSend) {
            m_timer.stop();
            finish();
        }
    }

    void finish() {
        if (m_chunked)
            m_socket->write("0\r\n\r\n");
        m_body.clear();
        if (m_closeAtEnd) {
            m_socket->disconnectFromHost();
            return;
        }
        m_busy = false;
        if (!m_in.isEmpty())
            handleNext();
    }

    HttpTestServer* m_server;
    QTcpSocket* m_socket;
    QTimer m_timer;
    QByteArray m_in;
    QByteArray m_body;
    qint64 m_toSend = 0;
    qint64 m_sent = 0;
    qint64 m_step = 0;
    int m_requestIndex = -1;
    bool m_busy = false;
    bool m_keepAlive = true;
    bool m_chunked = false;
    bool m_closeAtEnd = false;
};

// ---- HttpTestServer -----------------------------------------------------------------------------

HttpTestServer::HttpTestServer(QObject* parent) : QObject(parent), m_server(new QTcpServer(this)) {
    connect(m_server, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket* socket = m_server->nextPendingConnection()) {
            socket->setParent(this);
            new Connection(this, socket);
        }
    });
}

HttpTestServer::~HttpTestServer() = default;

bool HttpTestServer::listen(quint16 port) {
    return listen(QHostAddress(QHostAddress::LocalHost), port);
}

bool HttpTestServer::listen(const QHostAddress& address, quint16 port) {
    m_address = address.toString();
    return m_server->listen(address, port);
}

void HttpTestServer::close() {
    m_server->close();
    const QList<QTcpSocket*> sockets = findChildren<QTcpSocket*>(Qt::FindDirectChildrenOnly);
    for (QTcpSocket* socket : sockets) {
        socket->abort();
        socket->deleteLater();
    }
}

quint16 HttpTestServer::port() const {
    return m_server->serverPort();
}

QUrl HttpTestServer::url(const QString& path) const {
    return QUrl(QStringLiteral("http://%1:%2%3").arg(m_address).arg(port()).arg(path));
}

void HttpTestServer::setRoute(const QString& path, const HttpRoute& route) {
    removeRoute(path);
    m_routes.append({path, route});
}

void HttpTestServer::removeRoute(const QString& path) {
    m_routes.removeIf([&](const QPair<QString, HttpRoute>& r) { return r.first == path; });
}

void HttpTestServer::setRootDirectory(const QString& directory, const DirectoryOptions& options) {
    m_root = directory.isEmpty() ? QString() : QFileInfo(directory).canonicalFilePath();
    m_rootOptions = options;
}

HttpRoute HttpTestServer::routeFor(const QByteArray& rawPath) const {
    const QString path = QUrl::fromPercentEncoding(rawPath);
    for (const auto& r : m_routes) {
        if (r.first == path)
            return r.second;
    }
    if (m_root.isEmpty())
        return HttpRoute::notFound();

    const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
    for (const QString& part : parts) {
        if (part.startsWith(QLatin1Char('.')) || part.contains(QLatin1Char('\\')))
            return HttpRoute::notFound();
    }
    const QFileInfo info(m_root + QLatin1Char('/') + parts.join(QLatin1Char('/')));
    const QString canonical = info.canonicalFilePath();
    if (!info.isFile() || !canonical.startsWith(m_root + QLatin1Char('/')))
        return HttpRoute::notFound();
    QFile file(canonical);
    if (!file.open(QIODevice::ReadOnly))
        return HttpRoute::notFound();

    HttpRoute route = HttpRoute::bytes(file.readAll(), contentTypeFor(canonical));
    const QDateTime modified = info.lastModified().toUTC();
    if (m_rootOptions.etag) {
        route.etag = '"' + QByteArray::number(info.size(), 16) + '-' +
                     QByteArray::number(modified.toMSecsSinceEpoch(), 16) + '"';
    }
    if (m_rootOptions.lastModified)
        route.lastModified = modified;
    route.cacheControl = m_rootOptions.cacheControl;
    route.framing = m_rootOptions.framing;
    route.chunkBytes = m_rootOptions.chunkBytes;
    route.chunkIntervalMs = m_rootOptions.chunkIntervalMs;
    return route;
}

int HttpTestServer::record(const RecordedRequest& request) {
    m_requests.append(request);
    Q_EMIT requestReceived(request);
    return int(m_requests.size() - 1);
}

void HttpTestServer::addBodyBytes(int requestIndex, qint64 bytes) {
    if (requestIndex >= 0 && requestIndex < m_requests.size())
        m_requests[requestIndex].bodyBytesSent += bytes;
}

QList<RecordedRequest> HttpTestServer::requests() const {
    return m_requests;
}

QList<RecordedRequest> HttpTestServer::requests(const QString& path) const {
    QList<RecordedRequest> matching;
    for (const RecordedRequest& r : m_requests) {
        if (QUrl::fromPercentEncoding(pathWithoutQuery(r.path)) == path)
            matching.append(r);
    }
    return matching;
}

qint64 HttpTestServer::bodyBytesServed() const {
    qint64 total = 0;
    for (const RecordedRequest& r : m_requests)
        total += r.bodyBytesSent;
    return total;
}

qint64 HttpTestServer::bodyBytesServed(const QString& path) const {
    qint64 total = 0;
    for (const RecordedRequest& r : requests(path))
        total += r.bodyBytesSent;
    return total;
}

void HttpTestServer::clearRequests() {
    m_requests.clear();
}

} // namespace ondrelle::testhttp
