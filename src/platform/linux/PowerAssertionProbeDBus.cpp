#include "platform/linux/PowerAssertionProbeDBus.h"

#include "platform/linux/DBusNames.h"
#include "platform/linux/LogindInhibitor.h"
#include "platform/linux/ProcessInfo.h"

#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusPendingReply>
#include <QDBusReply>

#include <unistd.h>

namespace lumack::platform {
namespace {

bool mentionsIdle(const QString &what)
{
    return what.split(u':').contains(QStringLiteral("idle"));
}

QString describe(const QDBusError &error)
{
    return error.name() + QStringLiteral(": ") + error.message();
}

} // namespace

PowerAssertionProbeDBus::PowerAssertionProbeDBus(
    QDBusConnection systemBus, QDBusConnection sessionBus, std::shared_ptr<DesktopEntryIndex> index)
    : m_systemBus(std::move(systemBus))
    , m_sessionBus(std::move(sessionBus))
    , m_index(std::move(index))
{
    registerLogindTypes();
}

std::optional<QString> PowerAssertionProbeDBus::displaySleepAssertionOwner()
{
    if (Decision decision = fromLogind())
        return *decision;
    if (Decision decision = fromGnomeSession())
        return *decision;
    return std::nullopt;
}

PowerAssertionProbeDBus::Decision PowerAssertionProbeDBus::fromLogind()
{
    if (!m_systemBus.isConnected()) {
        m_logindTrouble.report(QStringLiteral("no system bus; logind inhibitors are not seen"));
        return std::nullopt;
    }
    const QDBusMessage call = QDBusMessage::createMethodCall(
        dbus::kLogindService, dbus::kLogindPath, dbus::kLogindManager, QStringLiteral("ListInhibitors"));
    const QDBusReply<QList<LogindInhibitor>> reply = m_systemBus.call(call, QDBus::Block, kCallTimeoutMs);
    if (!reply.isValid()) {
        m_logindTrouble.report(QStringLiteral("logind inhibitors are not seen: ") + describe(reply.error()));
        return std::nullopt;
    }
    m_logindTrouble.reset();
    for (const LogindInhibitor &inhibitor : reply.value()) {
        if (inhibitor.mode == u"block" && mentionsIdle(inhibitor.what))
            return ownerName(inhibitor.who, static_cast<pid_t>(inhibitor.pid), static_cast<uid_t>(inhibitor.uid));
    }
    return std::nullopt;
}

PowerAssertionProbeDBus::Decision PowerAssertionProbeDBus::fromGnomeSession()
{
    if (!m_sessionBus.isConnected()) {
        m_gnomeTrouble.report(QStringLiteral("no session bus; session manager inhibitors are not seen"));
        return std::nullopt;
    }
    const QDBusMessage list = QDBusMessage::createMethodCall(dbus::kGnomeSessionService, dbus::kGnomeSessionPath,
        dbus::kGnomeSessionManager, QStringLiteral("GetInhibitors"));
    const QDBusReply<QList<QDBusObjectPath>> paths = m_sessionBus.call(list, QDBus::Block, kCallTimeoutMs);
    if (!paths.isValid()) {
        m_gnomeTrouble.report(QStringLiteral("session manager inhibitors are not seen: ") + describe(paths.error()));
        return std::nullopt;
    }
    m_gnomeTrouble.reset();
    // Every inhibitor's two questions go out at once; the answers are read in list order.
    std::vector<std::pair<QDBusPendingCall, QDBusPendingCall>> pending;
    for (const QDBusObjectPath &path : paths.value()) {
        const auto ask = [&](const char *method) {
            return m_sessionBus.asyncCall(QDBusMessage::createMethodCall(dbus::kGnomeSessionService, path.path(),
                                              dbus::kGnomeSessionInhibitor, QString::fromLatin1(method)),
                kCallTimeoutMs);
        };
        pending.emplace_back(ask("GetFlags"), ask("GetAppId"));
    }
    for (auto &[flagsCall, appIdCall] : pending) {
        QDBusPendingReply<uint> flags = flagsCall;
        flags.waitForFinished();
        if (!flags.isValid() || (flags.value() & dbus::kGnomeInhibitIdle) == 0)
            continue;
        QDBusPendingReply<QString> appId = appIdCall;
        appId.waitForFinished();
        // The session manager only lists inhibitors of this user's session clients.
        return ownerName(appId.isValid() ? appId.value() : QString(), 0, ::getuid());
    }
    return std::nullopt;
}

std::optional<QString> PowerAssertionProbeDBus::ownerName(const QString &appId, pid_t pid, std::optional<uid_t> uid)
{
    if (const auto entry = m_index->findByAppId(appId))
        return entry->name;
    if (pid > 0) {
        const ProcessInfo process = ProcessInfo::read(pid);
        if (const auto entry = desktopEntryOfProcess(*m_index, process))
            return entry->name;
    }
    if (uid == ::getuid() && !appId.trimmed().isEmpty())
        return appId.trimmed();
    return std::nullopt;
}

} // namespace lumack::platform
