#include "platform/linux/dbus/PowerAssertionProbeDBus.h"

#include "platform/linux/dbus/DBusCalls.h"
#include "platform/linux/dbus/DBusNames.h"
#include "platform/linux/system/ProcessInfo.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>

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
    ask();
}

PowerAssertionProbeDBus::~PowerAssertionProbeDBus() = default;

std::optional<QString> PowerAssertionProbeDBus::displaySleepAssertionOwner()
{
    if (!m_asking)
        ask();
    return m_lastAnswer;
}

void PowerAssertionProbeDBus::ask()
{
    m_asking = true;
    if (m_systemBus.isConnected()) {
        askLogind();
        return;
    }
    m_logindTrouble.report(QStringLiteral("no system bus; logind inhibitors are not seen"));
    askGnomeSession();
}

void PowerAssertionProbeDBus::answer(std::optional<QString> owner)
{
    m_lastAnswer = std::move(owner);
    m_asking = false;
}

void PowerAssertionProbeDBus::whenFinished(
    const QDBusPendingCall &call, std::function<void(const QDBusPendingCall &)> handler)
{
    platform::whenFinished(m_calls.get(), call, std::move(handler));
}

QDBusPendingCall PowerAssertionProbeDBus::callAsync(
    QDBusConnection &bus, const QString &service, const QString &path, const QString &interface, const char *method)
{
    return bus.asyncCall(
        QDBusMessage::createMethodCall(service, path, interface, QString::fromLatin1(method)), kCallTimeoutMs);
}

void PowerAssertionProbeDBus::askLogind()
{
    const QDBusPendingCall call
        = callAsync(m_systemBus, dbus::kLogindService, dbus::kLogindPath, dbus::kLogindManager, "ListInhibitors");
    whenFinished(call, [this](const QDBusPendingCall &finished) {
        const QDBusPendingReply<QList<LogindInhibitor>> reply = finished;
        if (reply.isError()) {
            m_logindTrouble.report(QStringLiteral("logind inhibitors are not seen: ") + describe(reply.error()));
        } else {
            m_logindTrouble.reset();
            if (Decision decision = decideLogind(reply.value())) {
                answer(*decision);
                return;
            }
        }
        askGnomeSession();
    });
}

PowerAssertionProbeDBus::Decision PowerAssertionProbeDBus::decideLogind(const QList<LogindInhibitor> &inhibitors)
{
    for (const LogindInhibitor &inhibitor : inhibitors) {
        if (inhibitor.mode != u"block" || !mentionsIdle(inhibitor.what))
            continue;
        // Checked before any lookup: another user's program may well have a desktop entry here.
        if (inhibitor.uid != ::getuid())
            continue;
        return ownerName(inhibitor.who, static_cast<pid_t>(inhibitor.pid));
    }
    return std::nullopt;
}

void PowerAssertionProbeDBus::askGnomeSession()
{
    if (!m_sessionBus.isConnected()) {
        m_gnomeTrouble.report(QStringLiteral("no session bus; session manager inhibitors are not seen"));
        answer(std::nullopt);
        return;
    }
    const QDBusPendingCall call = callAsync(
        m_sessionBus, dbus::kGnomeSessionService, dbus::kGnomeSessionPath, dbus::kGnomeSessionManager, "GetInhibitors");
    whenFinished(call, [this](const QDBusPendingCall &finished) {
        const QDBusPendingReply<QList<QDBusObjectPath>> paths = finished;
        if (paths.isError()) {
            m_gnomeTrouble.report(
                QStringLiteral("session manager inhibitors are not seen: ") + describe(paths.error()));
            answer(std::nullopt);
            return;
        }
        m_gnomeTrouble.reset();
        askGnomeInhibitors(paths.value());
    });
}

void PowerAssertionProbeDBus::askGnomeInhibitors(const QList<QDBusObjectPath> &paths)
{
    // Every inhibitor's two questions go out at once; once all are answered they are read in list
    // order. The session manager only lists inhibitors of this user's session clients.
    struct Round
    {
        std::vector<std::pair<QDBusPendingCall, QDBusPendingCall>> calls;
        qsizetype unanswered = 0;
    };
    auto round = std::make_shared<Round>();
    for (const QDBusObjectPath &path : paths) {
        const auto call = [&](const char *method) {
            return callAsync(
                m_sessionBus, dbus::kGnomeSessionService, path.path(), dbus::kGnomeSessionInhibitor, method);
        };
        round->calls.emplace_back(call("GetFlags"), call("GetAppId"));
    }
    round->unanswered = 2 * round->calls.size();
    if (round->unanswered == 0) {
        answer(std::nullopt);
        return;
    }
    const auto decide = [this, round](const QDBusPendingCall &) {
        if (--round->unanswered > 0)
            return;
        for (const auto &[flagsCall, appIdCall] : round->calls) {
            const QDBusPendingReply<uint> flags = flagsCall;
            if (flags.isError() || (flags.value() & dbus::kGnomeInhibitIdle) == 0)
                continue;
            const QDBusPendingReply<QString> appId = appIdCall;
            answer(ownerName(appId.isError() ? QString() : appId.value(), 0));
            return;
        }
        answer(std::nullopt);
    };
    for (const auto &[flagsCall, appIdCall] : round->calls) {
        whenFinished(flagsCall, decide);
        whenFinished(appIdCall, decide);
    }
}

std::optional<QString> PowerAssertionProbeDBus::ownerName(const QString &appId, pid_t pid)
{
    if (const auto entry = m_index->findByAppId(appId))
        return entry->name;
    if (pid > 0) {
        const ProcessInfo process = ProcessInfo::read(pid);
        if (const auto entry = desktopEntryOfProcess(*m_index, process))
            return entry->name;
    }
    if (!appId.trimmed().isEmpty())
        return appId.trimmed();
    return std::nullopt;
}

} // namespace lumack::platform
