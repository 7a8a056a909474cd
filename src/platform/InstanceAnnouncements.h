#pragma once

#include <QObject>
#include <QString>

#include <memory>

namespace lumack::platform {

/// Keeps one of two related applications running: this one and its sibling of the same family.
/// Whichever was launched last stays; every older instance of either is told to quit.
///
/// Main thread only. Announcements are heard from the OS user this process runs as, and only
/// older instances of that user are asked to quit.
class InstanceAnnouncements : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    /// Called once at the end of launching. Starts hearing announcements of later launches for the
    /// life of this object, then, when older instances of this application or of the sibling run,
    /// announces this launch to both and asks each older instance to terminate. Failures (no
    /// session bus) are logged; nothing is retried.
    virtual void announceLaunch() = 0;
    /// Whether an older instance of this application or of the sibling, of this user, still runs.
    virtual bool olderInstancesRunning() const = 0;

Q_SIGNALS:
    /// Another instance of this application, or the sibling, announced its launch: this one should
    /// quit through its ordinary termination path (which closes the open session).
    void otherInstanceLaunched();
};

/// Announcements for the application `applicationId` whose sibling is `siblingId` (both
/// reverse-DNS), on the desktop's own channel for them.
std::unique_ptr<InstanceAnnouncements> makeInstanceAnnouncements(
    const QString &applicationId, const QString &siblingId, QObject *parent = nullptr);

} // namespace lumack::platform
