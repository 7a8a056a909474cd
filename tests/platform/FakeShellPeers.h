#pragma once

#include "FakeDesktopBus.h"

#include <QDBusConnection>
#include <QDBusContext>
#include <QObject>
#include <QStringList>

#include <atomic>
#include <memory>
#include <optional>

namespace lumack::test {

/// Mutter's core idle monitor (org.gnome.Mutter.IdleMonitor at /org/gnome/Mutter/IdleMonitor/Core)
/// as the input probe uses it: the idle time is set by the test, user-active watches fire when the
/// test says input happened, as Mutter fires them at the first input after they were added.
class FakeMutterIdleMonitor : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.gnome.Mutter.IdleMonitor")

public:
    explicit FakeMutterIdleMonitor(const PrivateBus &bus);
    ~FakeMutterIdleMonitor() override;

    void setIdleMilliseconds(quint64 idle) { m_idle = idle; }
    /// Input happened: the idle time restarts at 0 and every user-active watch fires and is gone.
    void input();
    int idleTimeCalls() const { return m_idleTimeCalls; }
    /// The user-active watches added and not yet fired or removed.
    int armedWatches() const { return static_cast<int>(m_activeWatches.size()); }

public Q_SLOTS:
    quint64 GetIdletime();
    uint AddUserActiveWatch();
    uint AddIdleWatch(quint64 interval);
    void RemoveWatch(uint id);

private:
    QDBusConnection m_connection;
    quint64 m_idle = 0;
    int m_idleTimeCalls = 0;
    uint m_nextWatch = 1;
    QList<uint> m_activeWatches;
};

/// KWin's scripting service (org.kde.KWin at /Scripting) as the frontmost probe uses it. KWin
/// runs a loaded script's JavaScript; this fake reads, from the script it was given, the D-Bus
/// address that the script's callDBus reports to, and `activate` calls it with the arguments KWin's
/// script would pass, so the script file's address and the probe's exported object are both tested.
class FakeKWinScripting : public QObject
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.kwin.Scripting")

public:
    explicit FakeKWinScripting(const PrivateBus &bus);
    ~FakeKWinScripting() override;

    /// Plugin names loaded and not unloaded, and each unload call received.
    QStringList loaded() const { return m_loaded; }
    int unloadCalls() const { return m_unloadCalls; }
    bool started() const { return m_started; }
    /// The callDBus address of the running script ("service path interface method"); empty if none.
    QString reportAddress() const;
    /// A window of `desktopFileName` and `resourceClass` became active: the script's call is made.
    void activate(const QString &desktopFileName, const QString &resourceClass);

public Q_SLOTS:
    int loadScript(const QString &filePath, const QString &pluginName);
    void start();
    bool unloadScript(const QString &pluginName);

private:
    QDBusConnection m_connection;
    QStringList m_loaded;
    QString m_script;
    QString m_runningScript;
    bool m_started = false;
    int m_unloadCalls = 0;
};

/// The Lumack GNOME Shell extension's exported object on org.gnome.Shell as the extension behaves:
/// Watch is answered only for the owner of app.lumack.Recorder, with the focused window, and each
/// focus change the test makes is then called into that listener's FocusReport object.
class FakeGnomeShellExtension : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "app.lumack.FocusedWindow")

public:
    explicit FakeGnomeShellExtension(const PrivateBus &bus);
    ~FakeGnomeShellExtension() override;

    /// Exports the object (the extension is enabled) or takes it away (disabled); the shell's
    /// name is owned either way.
    void setEnabled(bool enabled);
    void focus(const QString &appId, const QString &windowClass);

    /// The unique name of the listener; empty while none watches.
    QString listener() const { return m_listener; }

public Q_SLOTS:
    QString Watch(QString &windowClass);

private:
    QDBusConnection m_connection;
    QString m_listener;
    QString m_appId;
    QString m_windowClass;
    bool m_enabled = false;
};

} // namespace lumack::test
