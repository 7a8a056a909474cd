#include "platform/linux/desktop/LoginItemsXdgAutostart.h"

#include "platform/linux/desktop/RegisteredProgram.h"
#include "signals/Logging.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <memory>

namespace lumack::platform {

namespace {

constexpr char kClass[] = "LoginItemsXdgAutostart";

/// Whether the entry at `path` exists and asks to be started: neither hidden (the XDG autostart rule's
/// way of deleting an entry from a later folder) nor switched off the way GNOME's settings do it.
bool startsAtLogin(const QString &path)
{
    if (!QFileInfo(path).isFile())
        return false;
    const auto isFalse = [](const std::optional<QString> &value) { return value && value->toLower() == u"false"; };
    const auto isTrue = [](const std::optional<QString> &value) { return value && value->toLower() == u"true"; };
    return !isTrue(desktopEntryValue(path, QStringLiteral("Hidden")))
        && !isFalse(desktopEntryValue(path, QStringLiteral("X-GNOME-Autostart-enabled")));
}

bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

} // namespace

LoginItemsXdgAutostart::LoginItemsXdgAutostart(
    QString applicationId, QString name, QString executable, XdgPlaces places)
    : m_fileName(applicationId + QStringLiteral(".desktop"))
    , m_name(std::move(name))
    , m_executable(std::move(executable))
    , m_places(std::move(places))
{ }

QString LoginItemsXdgAutostart::userEntryPath() const
{
    return m_places.configHome + QStringLiteral("/autostart/") + m_fileName;
}

QString LoginItemsXdgAutostart::systemEntryPath() const
{
    for (const QString &dir : m_places.configDirs) {
        if (QDir::cleanPath(dir) == QDir::cleanPath(m_places.configHome))
            continue;
        const QString path = dir + QStringLiteral("/autostart/") + m_fileName;
        if (QFileInfo(path).isFile())
            return path;
    }
    return {};
}

LoginItemStatus LoginItemsXdgAutostart::status() const
{
    const QString user = userEntryPath();
    const QString effective = QFileInfo::exists(user) ? user : systemEntryPath();
    return !effective.isEmpty() && startsAtLogin(effective) ? LoginItemStatus::Enabled : LoginItemStatus::NotRegistered;
}

bool LoginItemsXdgAutostart::writeUserEntry(const QByteArray &text, QString *error) const
{
    const QString path = userEntryPath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(error, file.errorString());
    if (file.write(text) != text.size() || !file.commit())
        return fail(error, file.errorString());
    return true;
}

bool LoginItemsXdgAutostart::registerApplication(QString *error)
{
    const RegisteredProgram program = registeredProgram(
        m_executable, m_places.environment.value(QStringLiteral("PATH")).split(u':', Qt::SkipEmptyParts));
    if (!program.refusal.isEmpty()) {
        const QString text = QStringLiteral("not started at login: %1").arg(program.refusal);
        logging::warning(lcPlatform(), kClass, text);
        return fail(error, text);
    }
    return writeUserEntry(QStringLiteral("[Desktop Entry]\n"
                                         "Type=Application\n"
                                         "Name=%1\n"
                                         "Exec=%2\n"
                                         "Terminal=false\n"
                                         "X-GNOME-Autostart-enabled=true\n")
                              .arg(m_name, desktopExecArgument(program.executable))
                              .toUtf8(),
        error);
}

bool LoginItemsXdgAutostart::unregisterApplication(QString *error)
{
    if (!systemEntryPath().isEmpty())
        return writeUserEntry(QByteArrayLiteral("[Desktop Entry]\nType=Application\nName=") + m_name.toUtf8()
                + QByteArrayLiteral("\nHidden=true\n"),
            error);
    QFile file(userEntryPath());
    if (!file.exists() || file.remove())
        return true;
    return fail(error, file.errorString());
}

std::unique_ptr<LoginItems> makeLoginItems(const QString &applicationId, const QString &name, const QString &executable)
{
    return std::make_unique<LoginItemsXdgAutostart>(applicationId, name, executable, XdgPlaces::fromEnvironment());
}

} // namespace lumack::platform
