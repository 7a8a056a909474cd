#pragma once

#include "signals/Logging.h"
#include "signals/UsageSessionReducer.h"

#include <QString>

#include <optional>

namespace lumack::signals {

/// The file that carries the whole usage reducer state from one run to the next, so that a session
/// open at a quit, crash or reboot is resumed or closed at the right moment. One JSON object in the
/// signal JSON form of the usage state. Used on the main thread only; it is the file's only writer.
class OpenSessionJournal
{
public:
    /// The largest file read as a journal. A journal is a few hundred bytes; anything larger is not
    /// one and is reported as unusable without being read.
    static constexpr qint64 kMaxBytes = 64 * 1024;

    /// What a read found, with the reason when the file is there but holds no usable state.
    struct Reading
    {
        enum class Outcome { Ok, Missing, Undecodable };
        Outcome outcome = Outcome::Missing;
        std::optional<UsageSessionReducer::State> state; ///< set exactly when `outcome` is Ok
        QString error; ///< why, when `outcome` is Undecodable
    };

    explicit OpenSessionJournal(QString path);

    const QString &path() const { return m_path; }

    /// Replaces the file atomically with `state`, creating missing folders. A failure (a full disk)
    /// is logged with the system's reason, once until a write succeeds again; the previous content
    /// stays, and the reducer's cold-start rules keep an older state from extending a session wrongly.
    void write(const UsageSessionReducer::State &state) const;

    /// The stored state, or nothing when the file is missing, unreadable or not a valid state (the
    /// caller then starts from the initial state; a file that is there but cannot be used is
    /// logged with why). A bad file is left as it is; the next write replaces it.
    std::optional<UsageSessionReducer::State> read() const;

    /// Like `read`, telling a missing file from one that cannot be used, and why.
    Reading inspect() const;

private:
    QString m_path;
    /// A write that fails is logged once until one succeeds again.
    mutable logging::OnceLine m_writeFailure { lcSignals(), "OpenSessionJournal" };
};

} // namespace lumack::signals
