#pragma once

#include "platform/linux/desktop/DesktopEntryIndex.h"
#include "signals/SignalModel.h"

#include <QTemporaryDir>

#include <memory>

namespace lumack::test {

/// An application folder in `home` with one installed application, "Lumack Viewer" (id
/// org.example.LumackViewer, StartupWMClass LumackViewer, Korean name), indexed for the Korean
/// locale: what the frontmost probes name applications with.
std::shared_ptr<platform::DesktopEntryIndex> viewerIndex(const QTemporaryDir &home);

/// The application `viewerIndex` names, as the probes report it.
signals::FrontmostApp viewerApp();

} // namespace lumack::test
