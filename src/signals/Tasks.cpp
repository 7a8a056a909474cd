#include "signals/Tasks.h"

#include "signals/Logging.h"

#include <QCoreApplication>

#include <exception>

namespace lumack::tasks {

namespace {

QCoro::Task<void> guarded(QCoro::Task<void> task, const QLoggingCategory *category, const char *className)
{
    try {
        co_await std::move(task);
    } catch (const std::exception &error) {
        logging::warning(
            *category, className, QStringLiteral("background task failed: %1").arg(QString::fromUtf8(error.what())));
    } catch (...) {
        logging::warning(*category, className, QStringLiteral("background task failed"));
    }
}

} // namespace

void runQueuedNow(QObject *context)
{
    QCoreApplication::sendPostedEvents(context, QEvent::MetaCall);
}

void startDetached(QCoro::Task<void> task, const QLoggingCategory &category, const char *className)
{
    // A task object that is dropped unawaited lets its coroutine finish on its own.
    QCoro::Task<void> detached = guarded(std::move(task), &category, className);
    Q_UNUSED(detached);
}

} // namespace lumack::tasks
