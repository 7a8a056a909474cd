#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>
#include <utility>

class QTcpServer;
class QTcpSocket;

namespace lumack::test {

using HttpHeaders = QList<std::pair<QByteArray, QByteArray>>;

/// One request as it arrived.
struct HttpRequest
{
    QByteArray method;
    QString path; ///< percent-decoded
    QByteArray rawQuery; ///< exactly as sent, without the `?`
    HttpHeaders headers; ///< names lower-cased, in arrival order
    QByteArray body;

    /// The first value of header `name` (any case); empty when absent.
    QByteArray header(QByteArrayView name) const;
    /// Every value of header `name`, in arrival order.
    QList<QByteArray> headerValues(QByteArrayView name) const;
    bool hasHeader(QByteArrayView name) const;
};

struct HttpResponse
{
    int status = 200;
    HttpHeaders headers; ///< `Content-Length` and `Connection` are added by the server
    QByteArray body;
};

/// The decoded value of the first field `key` of an `application/x-www-form-urlencoded` text (a
/// query string or a form body; "+" is a space); empty when absent.
QString formValue(const QByteArray &encoded, const QString &key);
/// Whether the form text has a field `key` at all.
bool hasFormField(const QByteArray &encoded, const QString &key);

/// What the server does with one request: answer it (after `delay`), or, without a response,
/// drop the connection (after `delay`).
struct HttpAction
{
    std::optional<HttpResponse> response;
    std::chrono::milliseconds delay { 0 };
    /// >= 0: only the first `cutAfter` bytes of the answer (never all of it) are sent, then the
    /// connection is reset.
    qsizetype cutAfter = -1;
};

/// A small HTTP/1.1 server on 127.0.0.1 for tests: persistent connections, requests on one
/// connection answered strictly in order, bodies framed by Content-Length (chunked request bodies
/// are refused with 501). Every answer gets a `Date` header from the date source unless the
/// handler set one. Main thread only.
class LoopbackHttpServer final : public QObject
{
    Q_OBJECT
public:
    using Handler = std::function<HttpAction(const HttpRequest &)>;
    using DateSource = std::function<QByteArray()>;
    /// Decides the request that opens a connection with `Upgrade: websocket`: an action answers
    /// (or drops) it like any request and closes the connection; nothing accepts it.
    using UpgradeDecision = std::function<std::optional<HttpAction>(const HttpRequest &)>;
    /// Takes over an accepted upgrade: `socket`, with the upgrade request still unread on it.
    using UpgradeTaker = std::function<void(QTcpSocket *socket)>;

    LoopbackHttpServer(Handler handler, DateSource dateSource, QObject *parent = nullptr);
    ~LoopbackHttpServer() override;

    /// Listens on 127.0.0.1:`port` (0 picks a free port). False when the port is taken.
    bool listen(quint16 port);
    quint16 port() const;
    /// Connections accepted so far.
    int connectionCount() const { return m_connections; }
    /// Closes the listening socket and every open connection.
    void close();
    /// Without one, upgrade requests are served by the handler like any other request.
    void setUpgradeHandler(UpgradeDecision decide, UpgradeTaker take);

private:
    void accept();

    QTcpServer *m_server;
    Handler m_handler;
    DateSource m_dateSource;
    UpgradeDecision m_decideUpgrade;
    UpgradeTaker m_takeUpgrade;
    int m_connections = 0;
};

} // namespace lumack::test
