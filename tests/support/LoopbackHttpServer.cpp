#include "LoopbackHttpServer.h"

#include <algorithm>

#include <QHostAddress>
#include <QPointer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QUrl>
#include <QUrlQuery>

namespace lumack::test {

QString formValue(const QByteArray &encoded, const QString &key)
{
    QByteArray raw = encoded;
    raw.replace('+', "%20");
    return QUrlQuery(QString::fromLatin1(raw)).queryItemValue(key, QUrl::FullyDecoded);
}

bool hasFormField(const QByteArray &encoded, const QString &key)
{
    return QUrlQuery(QString::fromLatin1(encoded)).hasQueryItem(key);
}

namespace {

constexpr qsizetype kMaxHeaderBytes = 64 * 1024;
/// The proxies in front of a hosted project refuse a request line far shorter than a whole head:
/// a client that builds its URL from the rows it read (one filter per row) must meet that here too.
constexpr qsizetype kMaxRequestLineBytes = 16 * 1024;

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 201:
        return "Created";
    case 204:
        return "No Content";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 406:
        return "Not Acceptable";
    case 409:
        return "Conflict";
    case 414:
        return "URI Too Long";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 501:
        return "Not Implemented";
    case 502:
        return "Bad Gateway";
    case 503:
        return "Service Unavailable";
    case 504:
        return "Gateway Timeout";
    default:
        return "Status";
    }
}

bool hasHeaderIn(const HttpHeaders &headers, QByteArrayView name)
{
    return std::any_of(headers.begin(), headers.end(),
        [&](const auto &header) { return header.first.compare(name, Qt::CaseInsensitive) == 0; });
}

/// One accepted connection: parses requests off its buffer one at a time, and holds further
/// parsing while an answer is delayed so that answers keep request order.
class Connection final : public QObject
{
public:
    Connection(QTcpSocket *socket, const LoopbackHttpServer::Handler &handler,
        const LoopbackHttpServer::DateSource &dateSource, const LoopbackHttpServer::UpgradeDecision &decideUpgrade,
        const LoopbackHttpServer::UpgradeTaker &takeUpgrade)
        : QObject(socket)
        , m_socket(socket)
        , m_handler(handler)
        , m_dateSource(dateSource)
        , m_decideUpgrade(decideUpgrade)
        , m_takeUpgrade(takeUpgrade)
    {
        connect(socket, &QTcpSocket::readyRead, this, &Connection::read);
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    }

private:
    enum class Parse { Incomplete, Done, Failed };

    void read()
    {
        if (m_firstRequest && m_decideUpgrade && offerUpgrade())
            return;
        m_firstRequest = false;
        m_buffer += m_socket->readAll();
        processBuffer();
    }

    /// Looks at the first request without consuming it; true when it is an upgrade that was
    /// answered or handed over, or when its head is still incomplete.
    bool offerUpgrade()
    {
        const QByteArray pending = m_socket->peek(m_socket->bytesAvailable());
        const qsizetype headerEnd = pending.indexOf("\r\n\r\n");
        if (headerEnd < 0)
            return pending.size() <= kMaxHeaderBytes;
        HttpRequest request;
        QByteArray version;
        if (!parseHead(pending.left(headerEnd), request, version)
            || request.header("upgrade").compare("websocket", Qt::CaseInsensitive) != 0)
            return false;
        if (const std::optional<HttpAction> refusal = m_decideUpgrade(request)) {
            m_socket->read(headerEnd + 4);
            m_firstRequest = false;
            m_busy = true;
            QTimer::singleShot(refusal->delay, this, [this, action = *refusal] { finish(action, false, false); });
            return true;
        }
        disconnect(m_socket, nullptr, this, nullptr);
        disconnect(m_socket, &QTcpSocket::disconnected, m_socket, &QObject::deleteLater);
        QTcpSocket *socket = m_socket;
        deleteLater();
        m_takeUpgrade(socket);
        return true;
    }

    /// The request line and headers of `head` (without the blank line); false when malformed.
    static bool parseHead(const QByteArray &head, HttpRequest &request, QByteArray &version)
    {
        const QList<QByteArray> lines = head.split('\n');
        const QList<QByteArray> requestLine = lines.first().trimmed().split(' ');
        if (requestLine.size() != 3 || !requestLine[2].startsWith("HTTP/1."))
            return false;
        request.method = requestLine[0];
        version = requestLine[2];
        const QByteArray target = requestLine[1];
        const qsizetype question = target.indexOf('?');
        request.path = QUrl::fromPercentEncoding(question < 0 ? target : target.left(question));
        request.rawQuery = question < 0 ? QByteArray() : target.mid(question + 1);
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QByteArray line = lines[i].trimmed();
            const qsizetype colon = line.indexOf(':');
            if (colon <= 0)
                return false;
            request.headers.emplaceBack(line.left(colon).trimmed().toLower(), line.mid(colon + 1).trimmed());
        }
        return true;
    }

    void processBuffer()
    {
        while (!m_busy && m_socket->state() == QAbstractSocket::ConnectedState) {
            HttpRequest request;
            bool keepAlive = true;
            const Parse parsed = parse(request, keepAlive);
            if (parsed != Parse::Done)
                return;
            const HttpAction action = m_handler(request);
            const bool head = request.method == "HEAD";
            if (action.delay.count() <= 0) {
                finish(action, head, keepAlive);
                continue;
            }
            m_busy = true;
            QTimer::singleShot(action.delay, this, [this, action, head, keepAlive] {
                m_busy = false;
                finish(action, head, keepAlive);
                processBuffer();
            });
        }
    }

    Parse parse(HttpRequest &request, bool &keepAlive)
    {
        const qsizetype headerEnd = m_buffer.indexOf("\r\n\r\n");
        if (headerEnd < 0) {
            if (m_buffer.size() > kMaxHeaderBytes)
                refuse(431, "request head too large");
            return Parse::Incomplete;
        }
        if (m_buffer.indexOf("\r\n") > kMaxRequestLineBytes) {
            refuse(414, "request line too long");
            return Parse::Failed;
        }
        QByteArray version;
        if (!parseHead(m_buffer.left(headerEnd), request, version)) {
            refuse(400, "malformed request head");
            return Parse::Failed;
        }
        if (request.hasHeader("transfer-encoding")) {
            refuse(501, "chunked request bodies are not supported");
            return Parse::Failed;
        }
        bool lengthOk = true;
        const qint64 length
            = request.hasHeader("content-length") ? request.header("content-length").toLongLong(&lengthOk) : 0;
        if (!lengthOk || length < 0) {
            refuse(400, "bad Content-Length");
            return Parse::Failed;
        }
        const qsizetype bodyStart = headerEnd + 4;
        if (m_buffer.size() - bodyStart < length)
            return Parse::Incomplete;
        request.body = m_buffer.mid(bodyStart, length);
        m_buffer.remove(0, bodyStart + length);

        const QByteArray connection = request.header("connection").toLower();
        keepAlive = version == "HTTP/1.1" ? !connection.contains("close") : connection.contains("keep-alive");
        return Parse::Done;
    }

    void refuse(int status, const QByteArray &why)
    {
        HttpResponse response { status, { { "Content-Type", "text/plain" } }, why };
        finish(HttpAction { response, {} }, false, false);
    }

    void finish(const HttpAction &action, bool head, bool keepAlive)
    {
        if (!action.response) {
            m_socket->abort();
            return;
        }
        const HttpResponse &response = *action.response;
        QByteArray out
            = "HTTP/1.1 " + QByteArray::number(response.status) + ' ' + reasonPhrase(response.status) + "\r\n";
        if (!hasHeaderIn(response.headers, "date"))
            out += "Date: " + m_dateSource() + "\r\n";
        for (const auto &[name, value] : response.headers)
            out += name + ": " + value + "\r\n";
        const bool bodyless = response.status == 204 || response.status == 304 || response.status < 200;
        if (!bodyless)
            out += "Content-Length: " + QByteArray::number(response.body.size()) + "\r\n";
        out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (!head && !bodyless)
            out += response.body;
        if (action.cutAfter >= 0) {
            m_socket->write(out.left(std::min(action.cutAfter, out.size() - 1)));
            m_socket->flush();
            m_socket->abort();
            return;
        }
        m_socket->write(out);
        if (!keepAlive) {
            m_buffer.clear();
            m_socket->disconnectFromHost();
        }
    }

    QTcpSocket *m_socket;
    const LoopbackHttpServer::Handler &m_handler;
    const LoopbackHttpServer::DateSource &m_dateSource;
    const LoopbackHttpServer::UpgradeDecision &m_decideUpgrade;
    const LoopbackHttpServer::UpgradeTaker &m_takeUpgrade;
    QByteArray m_buffer;
    bool m_busy = false;
    bool m_firstRequest = true;
};

} // namespace

QByteArray HttpRequest::header(QByteArrayView name) const
{
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

QList<QByteArray> HttpRequest::headerValues(QByteArrayView name) const
{
    QList<QByteArray> values;
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            values.append(value);
    }
    return values;
}

bool HttpRequest::hasHeader(QByteArrayView name) const
{
    return hasHeaderIn(headers, name);
}

LoopbackHttpServer::LoopbackHttpServer(Handler handler, DateSource dateSource, QObject *parent)
    : QObject(parent)
    , m_server(new QTcpServer(this))
    , m_handler(std::move(handler))
    , m_dateSource(std::move(dateSource))
{
    connect(m_server, &QTcpServer::newConnection, this, &LoopbackHttpServer::accept);
}

LoopbackHttpServer::~LoopbackHttpServer()
{
    close();
}

bool LoopbackHttpServer::listen(quint16 port)
{
    return m_server->listen(QHostAddress::LocalHost, port);
}

quint16 LoopbackHttpServer::port() const
{
    return m_server->serverPort();
}

void LoopbackHttpServer::close()
{
    m_server->close();
    for (QTcpSocket *socket : m_server->findChildren<QTcpSocket *>())
        socket->abort();
}

void LoopbackHttpServer::setUpgradeHandler(UpgradeDecision decide, UpgradeTaker take)
{
    m_decideUpgrade = std::move(decide);
    m_takeUpgrade = std::move(take);
}

void LoopbackHttpServer::accept()
{
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        ++m_connections;
        new Connection(socket, m_handler, m_dateSource, m_decideUpgrade, m_takeUpgrade);
    }
}

} // namespace lumack::test
