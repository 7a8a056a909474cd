#include "signals/OpenSessionJournal.h"

#include "signals/AtomicFile.h"
#include "signals/SignalJson.h"

namespace lumack::signals {

OpenSessionJournal::OpenSessionJournal(QString path)
    : m_path(std::move(path))
{ }

void OpenSessionJournal::write(const UsageSessionReducer::State &state) const
{
    QString problem;
    if (replaceFileAtomically(m_path, signaljson::encodeUsageStateText(state), &problem))
        m_writeFailure.reset();
    else
        m_writeFailure.report(QStringLiteral("the journal is not updated: ") + problem);
}

std::optional<UsageSessionReducer::State> OpenSessionJournal::read() const
{
    Reading reading = inspect();
    if (reading.outcome == Reading::Outcome::Undecodable)
        logging::warning(lcSignals(), "OpenSessionJournal",
            QStringLiteral("%1 cannot be used (%2); the open session starts from the initial state")
                .arg(m_path, reading.error));
    return std::move(reading.state);
}

OpenSessionJournal::Reading OpenSessionJournal::inspect() const
{
    const OwnFileReading file = readOwnFile(m_path, kMaxBytes);
    if (file.missing)
        return { Reading::Outcome::Missing, std::nullopt, {} };
    if (!file.problem.isEmpty())
        return { Reading::Outcome::Undecodable, std::nullopt, QStringLiteral("cannot be read: %1").arg(file.problem) };
    const QByteArray &bytes = file.bytes;
    auto decoded = signaljson::decodeUsageStateText(bytes);
    if (!decoded.value)
        return { Reading::Outcome::Undecodable, std::nullopt, decoded.error };
    return { Reading::Outcome::Ok, std::move(decoded.value), {} };
}

} // namespace lumack::signals
