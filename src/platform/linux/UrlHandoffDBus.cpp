#include "platform/linux/UrlHandoffDBus.h"

#include "signals/Logging.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>

#include <memory>
#include <utility>

#include <unistd.h>

namespace lumack::platform {

namespace {

constexpr char kClass[] = "UrlHandoff";
const QString kMethod = QStringLiteral("OpenUrl");
const QString kSignIn = QStringLiteral("SignIn");
const QString kSignOut = QStringLiteral("SignOut");

} // namespace

UrlHandoffAddress UrlHandoffAddress::forApplication(const QString &reverseDnsId)
{
    QString path = u'/' + reverseDnsId;
    path.replace(u'.', u'/');
    path.replace(u'-', u'_');
    return { reverseDnsId, path + QStringLiteral("/UrlHandoff"), reverseDnsId + QStringLiteral(".UrlHandoff") };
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
                                              "direction=\"out\"/></method>")
                             : QString());
}

bool UrlHandoffServiceDBus::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    if (message.type() != QDBusMessage::MethodCallMessage || message.interface() != m_address.interface)
        return false;
    if (m_accountHandler && (message.member() == kSignIn || message.member() == kSignOut))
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
    const QDBusReply<uint> uid = connection.interface()->serviceUid(message.service());
    return uid.isValid() && uid.value() == m_allowedUid;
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

UrlHandoffResult requestAccountChange(
    QDBusConnection bus, const UrlHandoffAddress &address, const QString &provider, int timeoutMs, QString *text)
{
    const auto result = [text](UrlHandoffResult value, const QString &why) {
        if (text)
            *text = why;
        return value;
    };
    if (!bus.isConnected())
        return result(
            UrlHandoffResult::NoInstance, QStringLiteral("no session bus: %1").arg(bus.lastError().message()));
    QDBusMessage call = QDBusMessage::createMethodCall(
        address.service, address.path, address.interface, provider.isEmpty() ? kSignOut : kSignIn);
    if (!provider.isEmpty())
        call << provider;
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == u"org.freedesktop.DBus.Error.ServiceUnknown"
            || reply.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner")
            return result(UrlHandoffResult::NoInstance, QStringLiteral("no instance of the application is running"));
        return result(UrlHandoffResult::Refused,
            QStringLiteral("the running instance did not answer: %1").arg(reply.errorMessage()));
    }
    const bool ok = reply.arguments().value(0).toBool();
    return result(ok ? UrlHandoffResult::Taken : UrlHandoffResult::Refused, reply.arguments().value(1).toString());
}

UrlHandoffResult handOffUrl(
    QDBusConnection bus, const UrlHandoffAddress &address, const QUrl &url, int timeoutMs, QString *problem)
{
    const auto result = [problem](UrlHandoffResult value, const QString &why) {
        if (problem)
            *problem = why;
        return value;
    };
    if (!bus.isConnected())
        return result(
            UrlHandoffResult::NoInstance, QStringLiteral("no session bus: %1").arg(bus.lastError().message()));
    QDBusMessage call = QDBusMessage::createMethodCall(address.service, address.path, address.interface, kMethod);
    call << QString::fromUtf8(url.toEncoded());
    // Never start a service for the call: only a running instance can have a sign-in waiting.
    call.setAutoStartService(false);
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (reply.errorName() == u"org.freedesktop.DBus.Error.ServiceUnknown"
            || reply.errorName() == u"org.freedesktop.DBus.Error.NameHasNoOwner")
            return result(UrlHandoffResult::NoInstance, QStringLiteral("no instance of the application is running"));
        return result(UrlHandoffResult::NoInstance,
            QStringLiteral("the running instance did not answer: %1").arg(reply.errorMessage()));
    }
    if (reply.arguments().value(0).toBool())
        return result(UrlHandoffResult::Taken, {});
    return result(
        UrlHandoffResult::Refused, QStringLiteral("the running instance has no sign-in waiting for this URL"));
}

} // namespace lumack::platform
