#pragma once

#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QString>
#include <QUrl>

#include <functional>

#include <sys/types.h>
#include <unistd.h>

namespace lumack::platform {

/// Where on the session bus the running instance takes URLs handed to it: a well-known name, one
/// object and its interface, all derived from the application's reverse-DNS identifier so that two
/// builds with different identifiers never take each other's URLs.
struct UrlHandoffAddress
{
    QString service;
    QString path;
    QString interface;

    static UrlHandoffAddress forApplication(const QString &reverseDnsId);
};

/// The running instance's end: exports one object whose method OpenUrl(s url) -> (b taken) calls
/// `handler` with the URL and answers what it returned. Only a caller running as the same OS user
/// as this process (the bus's unix user id of the sender) is heard; any other caller, and a text
/// that is not an absolute URL, gets false and the handler never sees it.
///
/// Lives on the main thread; the handler runs there, inside the bus call.
class UrlHandoffServiceDBus final : public QDBusVirtualObject
{
public:
    using Handler = std::function<bool(const QUrl &)>;

    /// Nothing is exported until `listen`. `allowedUid` is this process's user unless a test says
    /// otherwise.
    UrlHandoffServiceDBus(
        QDBusConnection bus, UrlHandoffAddress address, Handler handler, uid_t allowedUid = ::getuid());
    ~UrlHandoffServiceDBus() override;

    /// Exports the object and takes the name. False, with `problem` set, when the bus is not
    /// reachable or another process holds the name (an older instance of the same user).
    bool listen(QString *problem = nullptr);

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    QDBusConnection m_bus;
    UrlHandoffAddress m_address;
    Handler m_handler;
    uid_t m_allowedUid;
    bool m_listening = false;
};

/// How handing a URL to the running instance ended.
enum class UrlHandoffResult {
    Taken,
    /// An instance answered but did not take the URL (no sign-in waiting for it, a foreign user).
    Refused,
    /// No instance holds the name, or the bus could not be reached.
    NoInstance,
};

/// The launched process's end: hands `url` to the instance at `address` and waits for its answer
/// (at most `timeoutMs`). `problem` says why when the result is not `Taken`.
UrlHandoffResult handOffUrl(
    QDBusConnection bus, const UrlHandoffAddress &address, const QUrl &url, int timeoutMs, QString *problem);

} // namespace lumack::platform
