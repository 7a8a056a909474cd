#pragma once

#include "platform/WebSignIn.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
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
/// With an account handler the object also has SignIn(s provider) -> (b ok, s text),
/// SignOut() -> (b ok, s text) and CancelSignIn() -> (b ok, s text), heard under the same user
/// check; their answer is sent when the handler calls its reply function (a sign-in waits for the
/// user), at most once.
///
/// Lives on the main thread; the handlers run there, inside the bus call.
class UrlHandoffServiceDBus final : public QDBusVirtualObject
{
public:
    using Handler = std::function<bool(const QUrl &)>;
    using Reply = std::function<void(bool ok, const QString &text)>;
    /// `method` is "SignIn", "SignOut" or "CancelSignIn"; `provider` is the text the caller sent
    /// for SignIn, empty otherwise.
    using AccountHandler = std::function<void(const QString &method, const QString &provider, Reply reply)>;

    /// Nothing is exported until `listen`. `allowedUid` is this process's user unless a test says
    /// otherwise.
    UrlHandoffServiceDBus(
        QDBusConnection bus, UrlHandoffAddress address, Handler handler, uid_t allowedUid = ::getuid());
    ~UrlHandoffServiceDBus() override;

    /// Exports the object and takes the name. False, with `problem` set, when the bus is not
    /// reachable or another process holds the name (an older instance of the same user).
    bool listen(QString *problem = nullptr);
    void setAccountHandler(AccountHandler handler) { m_accountHandler = std::move(handler); }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    bool fromAllowedUser(const QDBusMessage &message, const QDBusConnection &connection) const;
    bool handleAccountMessage(const QDBusMessage &message, const QDBusConnection &connection);

    QDBusConnection m_bus;
    UrlHandoffAddress m_address;
    Handler m_handler;
    AccountHandler m_accountHandler;
    uid_t m_allowedUid;
    bool m_listening = false;
};

/// The launched process's end: hands `url` to the instance at `address` and waits for its answer
/// (at most `timeoutMs`). `problem` says why when the result is not `Taken`.
HandoffResult handOffUrl(
    QDBusConnection bus, const UrlHandoffAddress &address, const QUrl &url, int timeoutMs, QString *problem);

/// Asks the instance at `address` to sign in with `provider` ("google", "apple", "kakao"), or to
/// sign out when `provider` is empty; the answer comes within `timeoutMs`. The caller's event loop
/// keeps running meanwhile (the person may cancel); read the outcome with `accountChangeResult`.
QDBusPendingCall startAccountChange(
    QDBusConnection bus, const UrlHandoffAddress &address, const QString &provider, int timeoutMs);

/// The outcome of a finished `startAccountChange`: `NoInstance` when nobody holds the name;
/// otherwise `text` is the instance's answer (who is signed in, or why not) and the result is
/// `Taken` on success, `Refused` on failure.
HandoffResult accountChangeResult(const QDBusPendingCall &finished, QString *text);

/// An account change asked of the running instance over the bus (`startAccountChange`).
class InstanceAccountChangeDBus final : public InstanceAccountChange
{
public:
    explicit InstanceAccountChangeDBus(const QDBusPendingCall &call);

    bool isAnswered() const override { return m_watcher.isFinished(); }
    HandoffResult result(QString *text) const override { return accountChangeResult(m_watcher, text); }

private:
    QDBusPendingCallWatcher m_watcher;
};

/// Asks the instance at `address` to give up the sign-in in progress (it ends as cancelled by the
/// user). Waits at most `timeoutMs`; `Taken` when a sign-in was ended.
HandoffResult cancelAccountChange(QDBusConnection bus, const UrlHandoffAddress &address, int timeoutMs);

} // namespace lumack::platform
