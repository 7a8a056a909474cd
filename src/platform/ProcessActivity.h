#pragma once

#include <QString>

namespace lumack::platform {

/// The "keep this process from being throttled" activity held while a usage session is open, so
/// that the poll timer keeps firing on time without a visible window. At most one activity is held:
/// `begin` while one is held keeps it (and its reason); `end` without one does nothing.
class ProcessActivity
{
public:
    virtual ~ProcessActivity() = default;
    virtual void begin(const QString &reason) = 0;
    virtual void end() = 0;
    virtual bool isHeld() const = 0;
};

} // namespace lumack::platform
