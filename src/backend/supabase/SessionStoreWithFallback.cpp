#include "backend/supabase/SessionStoreWithFallback.h"

#include "backend/BackendError.h"
#include "signals/Logging.h"

namespace lumack::backend {

SessionStoreWithFallback::SessionStoreWithFallback(
    std::unique_ptr<SessionStore> preferred, std::unique_ptr<SessionStore> fallback)
    : m_preferred(std::move(preferred))
    , m_fallback(std::move(fallback))
{ }

SessionStoreWithFallback::~SessionStoreWithFallback() = default;

QString SessionStoreWithFallback::location() const
{
    return m_choice == Choice::Fallback ? m_fallback->location() : m_preferred->location();
}

void SessionStoreWithFallback::fallBack(const QString &reason)
{
    m_choice = Choice::Fallback;
    logging::warning(lcBackend(), "SessionStore",
        QStringLiteral("%1; the session is stored unencrypted in %2, readable only by this user")
            .arg(reason, m_fallback->location()));
}

QCoro::Task<std::optional<QByteArray>> SessionStoreWithFallback::readPreferred()
{
    std::optional<QByteArray> record = co_await m_preferred->read();
    m_choice = Choice::Preferred;
    if (record)
        co_return record;
    std::optional<QByteArray> left = co_await m_fallback->read();
    if (left) {
        co_await m_preferred->write(*left);
        co_await m_fallback->remove();
        logging::info(lcBackend(), "SessionStore",
            QStringLiteral("moved the session from %1 into %2").arg(m_fallback->location(), location()));
    }
    co_return left;
}

QCoro::Task<SessionStoreWithFallback::Peek> SessionStoreWithFallback::peek()
{
    bool preferredAnswers = true;
    try {
        std::optional<QByteArray> record = co_await m_preferred->read();
        if (record)
            co_return Peek { std::move(record), m_preferred->location() };
    } catch (const BackendError &) {
        preferredAnswers = false;
    }
    std::optional<QByteArray> record = co_await m_fallback->read();
    const bool inFallback = record.has_value() || !preferredAnswers;
    co_return Peek { std::move(record), inFallback ? m_fallback->location() : m_preferred->location() };
}

QCoro::Task<std::optional<QByteArray>> SessionStoreWithFallback::read()
{
    if (m_choice == Choice::Fallback)
        co_return co_await m_fallback->read();
    if (m_choice == Choice::Preferred)
        co_return co_await m_preferred->read();
    QString failure;
    try {
        co_return co_await readPreferred();
    } catch (const BackendError &error) {
        if (m_choice != Choice::Undecided)
            throw;
        failure = error.description();
    }
    fallBack(failure);
    co_return co_await m_fallback->read();
}

QCoro::Task<void> SessionStoreWithFallback::write(QByteArray record)
{
    if (m_choice == Choice::Fallback)
        co_return co_await m_fallback->write(std::move(record));
    if (m_choice == Choice::Preferred)
        co_return co_await m_preferred->write(std::move(record));
    QString failure;
    try {
        co_await m_preferred->write(record);
        m_choice = Choice::Preferred;
        co_return;
    } catch (const BackendError &error) {
        failure = error.description();
    }
    fallBack(failure);
    co_await m_fallback->write(std::move(record));
}

QCoro::Task<void> SessionStoreWithFallback::remove()
{
    // Removing touches both: a record may be left in either from an earlier run.
    if (m_choice != Choice::Fallback) {
        QString failure;
        try {
            co_await m_preferred->remove();
            if (m_choice == Choice::Undecided)
                m_choice = Choice::Preferred;
        } catch (const BackendError &error) {
            if (m_choice == Choice::Preferred)
                throw;
            failure = error.description();
        }
        if (!failure.isEmpty())
            fallBack(failure);
    }
    co_await m_fallback->remove();
}

} // namespace lumack::backend
