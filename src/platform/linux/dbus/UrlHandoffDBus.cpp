#include "platform/linux/dbus/UrlHandoffDBus.h"

#include "platform/linux/dbus/BusPeers.h"
#include "signals/Logging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <memory>
#include <optional>
#include <utility>

#include <unistd.h>

namespace lumack::platform {

namespace {

constexpr char kClass[] = "UrlHandoff";
const QString kMethod = QStringLiteral("OpenUrl");
const QString kSignIn = QStringLiteral("SignIn");
const QString kSignOut = QStringLiteral("SignOut");
const QString kCancelSignIn = QStringLiteral("CancelSignIn");

} // namespace

UrlHandoffAddress UrlHandoffAddress::forApplication(const QString &reverseDnsId)
{
    return { reverseDnsId, applicationObjectPath(reverseDnsId, QStringLiteral("UrlHandoff")),
        reverseDnsId + QStringLiteral(".UrlHandoff") };
}

UrlHandoffServiceDBus::UrlHandoffServiceDBus(
    QDBusConnection bus, UrlHandoffAddress address, Handler handler, uid_t allowedUid)
    : m_bus(std::move(bus))
    , m_address(std::move(address))
    , m_handler(std::move(handler))
    , m_allowedUid(allowedUid)
{ }

UrlHandoffServiceDBus::~UrlHandoffServiceDBus()
{
    if (!m_listening)
        return;
    m_bus.unregisterService(m_address.service);
    m_bus.unregisterObject(m_address.path);
}

bool UrlHandoffServiceDBus::listen(QString *problem)
{
    const auto fail = [problem](const QString &why) {
        if (problem)
            *problem = why;
        return false;
    };
    if (m_listening)
        return true;
    if (!m_bus.isConnected())
        return fail(QStringLiteral("no session bus: %1").arg(m_bus.lastError().message()));
    if (!m_bus.registerVirtualObject(m_address.path, this))
        return fail(QStringLiteral("the object %1 is already exported").arg(m_address.path));
    if (!m_bus.registerService(m_address.service)) {
        m_bus.unregisterObject(m_address.path);
        return fail(QStringLiteral("another process holds the bus name %1").arg(m_address.service));
    }
    m_listening = true;
    return true;
}

QString UrlHandoffServiceDBus::introspect(const QString &) const
{
    return QStringLiteral("<interface name=\"%1\"><method name=\"%2\"><arg name=\"url\" type=\"s\" direction=\"in\"/>"
                          "<arg name=\"taken\" type=\"b\" direction=\"out\"/></method>%3</interface>")
        .arg(m_address.interface, kMethod,
            m_accountHandler ? QStringLiteral("<method name=\"SignIn\"><arg name=\"provider\" type=\"s\" "
                                              "direction=\"in\"/><arg name=\"ok\" type=\"b\" direction=\"out\"/>"
                                              "<arg name=\"text\" type=\"s\" direction=\"out\"/></method>"
                                              "<method name=\"SignOut\"><arg name=\"ok\" type=\"b\" "
                                              "direction=\"out\"/><arg name=\"text\" type=\"s\" "
                                              "direction=\"out\"/></method>"
                                              "<method name=\"CancelSignIn\"><arg name=\"ok\" type=\"b\" "
                                              "direction=\"out\"/><arg name=\"text\" type=\"s\" "
                                              "direction=\"out\"/></method>")
                             : QString());
}

bool UrlHandoffServiceDBus::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != m_address.interface)
        return false;
    if (m_accountHandler
        && (message.member() == kSignIn || message.member() == kSignOut || message.member() == kCancelSignIn))
        return handleAccountMessage(message, connection);
    if (message.member() != kMethod)
        return false;
    if (message.signature() != u"s") {
        connection.send(
            message.createErrorReply(QDBusError::InvalidSignature, QStringLiteral("expected one URL text")));
        return true;
    }
    bool taken = false;
    if (!fromAllowedUser(message, connection)) {
        logging::warning(lcPlatform(), kClass,
            QStringLiteral("refused a URL from %1: it does not run as this user").arg(message.service()));
    } else if (const QUrl url(message.arguments().constFirst().toString(), QUrl::StrictMode);
               !url.isValid() || url.scheme().isEmpty()) {
        logging::warning(lcPlatform(), kClass, QStringLiteral("refused a text that is not an absolute URL"));
    } else {
        taken = m_handler(url);
    }
    connection.send(message.createReply(taken));
    return true;
}

bool UrlHandoffServiceDBus::fromAllowedUser(const QDBusMessage &message, const QDBusConnection &connection) const
{
    return sentByUser(message, connection, m_allowedUid);
}

bool UrlHandoffServiceDBus::handleAccountMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    const bool signIn = message.member() == kSignIn;
    if (message.signature() != (signIn ? u"s" : u"")) {
        connection.send(message.createErrorReply(QDBusError::InvalidSignature,
            signIn ? QStringLiteral("expected one provider name") : QStringLiteral("expected no argument")));
        return true;
    }
    if (!fromAllowedUser(message, connection)) {
        logging::warning(lcPlatform(), kClass,
            QStringLiteral("refused an account change from %1: it does not run as this user").arg(message.service()));
        connection.send(message.createReply(QVariantList { false, QStringLiteral("not this user's instance") }));
        return true;
    }
    auto answered = std::make_shared<bool>(false);
    m_accountHandler(message.member(), signIn ? message.arguments().constFirst().toString() : QString(),
        [connection, message, answered](bool ok, const QString &text) {
            if (std::exchange(*answered, true))
                return;
            connection.send(message.createReply(QVariantList { ok, text }));
        });
    return true;
}

namespace {

/// The outcome of one call to the running instance: its reply, or why there is none.
struct InstanceCall
{
    std::optional<QDBusMessage> reply;
    HandoffResult failure = HandoffResult::NoInstance;
    QString problem;
};

QDBusMessage instanceMethodCall(const UrlHandoffAddress &address, const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(address.service, address.path, address.interface, method);
    call.setArguments(arguments);
    // Never start a service for the call: only a running instance can have a sign-in waiting.
    call.setAutoStartService(false);
    return call;
}

/// Reads the answer of the instance: an answer that reaches no instance, or that the instance
/// gives as an error, gives `failure` `NoInstance` and `unanswered` respectively.
InstanceCall readInstanceReply(const QDBusMessage &reply, HandoffResult unanswered)
{
    if (reply.type() != QDBusMessage::ErrorMessage)
        return { reply, {}, {} };
    if (reply.errorName() == u"org.freedesktop.DBus.Error.ServiceUnknown"
        || reply.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner")
        return { std::nullopt, HandoffResult::NoInstance, QStringLiteral("no instance of the application is running") };
    return { std::nullopt, unanswered,
        QStringLiteral("the running instance did not answer: %1").arg(reply.errorMessage()) };
}

/// Calls `method` of the instance at `address` and waits at most `timeoutMs`.
InstanceCall callInstance(QDBusConnection &bus, const UrlHandoffAddress &address, const QString &method,
    const QVariantList &arguments, int timeoutMs, HandoffResult unanswered)
{
    if (!bus.isConnected())
        return { std::nullopt, HandoffResult::NoInstance,
            QStringLiteral("no session bus: %1").arg(bus.lastError().message()) };
    return readInstanceReply(
        bus.call(instanceMethodCall(address, method, arguments), QDBus::Block, timeoutMs), unanswered);
}

HandoffResult tell(HandoffResult value, const QString &text, QString *into)
{
    if (into)
        *into = text;
    return value;
}

/// The answer of an account method: (b ok, s text).
HandoffResult accountAnswer(const InstanceCall &call, QString *text)
{
    if (!call.reply)
        return tell(call.failure, call.problem, text);
    const bool ok = call.reply->arguments().value(0).toBool();
    return tell(ok ? HandoffResult::Taken : HandoffResult::Refused, call.reply->arguments().value(1).toString(), text);
}

} // namespace

QDBusPendingCall startAccountChange(
    QDBusConnection bus, const UrlHandoffAddress &address, const QString &provider, int timeoutMs)
{
    if (!bus.isConnected())
        return QDBusPendingCall::fromError(
            QDBusError(QDBusError::Disconnected, QStringLiteral("no session bus: %1").arg(bus.lastError().message())));
    return bus.asyncCall(provider.isEmpty() ? instanceMethodCall(address, kSignOut, {})
                                            : instanceMethodCall(address, kSignIn, { provider }),
        timeoutMs);
}

HandoffResult accountChangeResult(const QDBusPendingCall &finished, QString *text)
{
    if (finished.isError() && finished.error().type() == QDBusError::Disconnected)
        return tell(HandoffResult::NoInstance, finished.error().message(), text);
    return accountAnswer(readInstanceReply(finished.reply(), HandoffResult::Refused), text);
}

InstanceAccountChangeDBus::InstanceAccountChangeDBus(const QDBusPendingCall &call)
    : m_watcher(call)
{
    connect(&m_watcher, &QDBusPendingCallWatcher::finished, this, &InstanceAccountChange::answered);
}

HandoffResult cancelAccountChange(QDBusConnection bus, const UrlHandoffAddress &address, int timeoutMs)
{
    return accountAnswer(callInstance(bus, address, kCancelSignIn, {}, timeoutMs, HandoffResult::Refused), nullptr);
}

HandoffResult handOffUrl(
    QDBusConnection bus, const UrlHandoffAddress &address, const QUrl &url, int timeoutMs, QString *problem)
{
    const InstanceCall call = callInstance(
        bus, address, kMethod, { QString::fromUtf8(url.toEncoded()) }, timeoutMs, HandoffResult::NoInstance);
    if (!call.reply)
        return tell(call.failure, call.problem, problem);
    if (call.reply->arguments().value(0).toBool())
        return tell(HandoffResult::Taken, {}, problem);
    return tell(
        HandoffResult::Refused, QStringLiteral("the running instance has no sign-in waiting for this URL"), problem);
}

} // namespace lumack::platform
