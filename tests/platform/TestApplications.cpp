#include "TestApplications.h"

#include <QDir>
#include <QFile>

namespace lumack::test {

std::shared_ptr<platform::DesktopEntryIndex> viewerIndex(const QTemporaryDir &home)
{
    const QString apps = home.path() + QStringLiteral("/applications/");
    QDir().mkpath(apps);
    QFile entry(apps + QStringLiteral("org.example.LumackViewer.desktop"));
    if (entry.open(QIODevice::WriteOnly))
        entry.write("[Desktop Entry]\nType=Application\nName=Lumack Viewer\nName[ko]=\xEB\xA3\xA8\xEB\xA7\x89 "
                    "\xEB\xB7\xB0\xEC\x96\xB4\nExec=lumack-viewer\nStartupWMClass=LumackViewer\n");
    return std::make_shared<platform::DesktopEntryIndex>(QStringList { apps }, QStringLiteral("ko_KR.UTF-8"));
}

signals::FrontmostApp viewerApp()
{
    return { QStringLiteral("org.example.LumackViewer"), QStringLiteral("루막 뷰어") };
}

} // namespace lumack::test
