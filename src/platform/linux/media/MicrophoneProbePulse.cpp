#include "platform/linux/media/MicrophoneProbePulse.h"

#include <pulse/context.h>
#include <pulse/introspect.h>
#include <pulse/subscribe.h>
#include <pulse/thread-mainloop.h>
#include <pulse/timeval.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>

namespace lumack::platform {

/// The connection and what it last heard. Everything but the answer and the first-answer signal
/// belongs to the loop thread: it is touched only in libpulse callbacks or with the loop locked.
class MicrophoneProbePulse::Watcher
{
public:
    Watcher(QByteArray server, std::chrono::milliseconds retryInterval)
        : m_server(std::move(server))
        , m_retryInterval(retryInterval)
        , m_loop(pa_threaded_mainloop_new())
    {
        if (m_loop)
            m_api = pa_threaded_mainloop_get_api(m_loop);
    }

    ~Watcher()
    {
        if (!m_loop)
            return;
        pa_threaded_mainloop_lock(m_loop);
        if (m_retry)
            m_api->time_free(m_retry);
        dropContext();
        pa_threaded_mainloop_unlock(m_loop);
        pa_threaded_mainloop_stop(m_loop);
        pa_threaded_mainloop_free(m_loop);
    }

    Watcher(const Watcher &) = delete;
    Watcher &operator=(const Watcher &) = delete;

    /// Starts the loop thread and the first connection; false when no loop could be made.
    bool start()
    {
        if (!m_loop || pa_threaded_mainloop_start(m_loop) < 0)
            return false;
        pa_threaded_mainloop_lock(m_loop);
        connect();
        pa_threaded_mainloop_unlock(m_loop);
        return true;
    }

    void waitForFirstAnswer(std::chrono::milliseconds limit)
    {
        std::unique_lock lock(m_answerMutex);
        m_answerArrived.wait_for(lock, limit, [this] { return m_answered; });
    }

    bool inUse() const { return m_inUse.load(std::memory_order_acquire); }
    bool connected() const { return m_connected.load(std::memory_order_acquire); }

private:
    void connect()
    {
        m_context = pa_context_new(m_api, "Lumack");
        if (!m_context) {
            answer(false);
            scheduleRetry();
            return;
        }
        pa_context_set_state_callback(m_context, &Watcher::onContextState, this);
        pa_context_set_subscribe_callback(m_context, &Watcher::onSubscription, this);
        const char *server = m_server.isEmpty() ? nullptr : m_server.constData();
        if (pa_context_connect(m_context, server, PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0) {
            dropContext();
            answer(false);
            scheduleRetry();
        }
    }

    void dropContext()
    {
        if (!m_context)
            return;
        pa_context_set_state_callback(m_context, nullptr, nullptr);
        pa_context_set_subscribe_callback(m_context, nullptr, nullptr);
        pa_context_disconnect(m_context);
        pa_context_unref(m_context);
        m_context = nullptr;
        m_connected.store(false, std::memory_order_release);
    }

    void scheduleRetry()
    {
        timeval when {};
        pa_gettimeofday(&when);
        pa_timeval_add(&when, static_cast<pa_usec_t>(m_retryInterval.count()) * PA_USEC_PER_MSEC);
        if (m_retry)
            m_api->time_restart(m_retry, &when);
        else
            m_retry = m_api->time_new(m_api, &when, &Watcher::onRetry, this);
    }

    /// Asks for the default source's name; its state follows in `onSourceInfo`. Replies come in
    /// the order of the requests, so the answer of the last refresh is the one that stays.
    void refresh()
    {
        if (pa_operation *operation = pa_context_get_server_info(m_context, &Watcher::onServerInfo, this))
            pa_operation_unref(operation);
    }

    void answer(bool inUse)
    {
        m_inUse.store(inUse, std::memory_order_release);
        std::lock_guard lock(m_answerMutex);
        if (!m_answered) {
            m_answered = true;
            m_answerArrived.notify_all();
        }
    }

    static void onContextState(pa_context *context, void *userdata)
    {
        auto *self = static_cast<Watcher *>(userdata);
        switch (pa_context_get_state(context)) {
        case PA_CONTEXT_READY: {
            self->m_connected.store(true, std::memory_order_release);
            const auto mask
                = static_cast<pa_subscription_mask_t>(PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_SOURCE);
            if (pa_operation *operation = pa_context_subscribe(context, mask, nullptr, nullptr))
                pa_operation_unref(operation);
            self->refresh();
            break;
        }
        case PA_CONTEXT_FAILED:
        case PA_CONTEXT_TERMINATED:
            // The context is let go in the retry, outside its own callback.
            self->m_connected.store(false, std::memory_order_release);
            self->answer(false);
            self->scheduleRetry();
            break;
        default:
            break;
        }
    }

    static void onSubscription(pa_context *, pa_subscription_event_type_t, uint32_t, void *userdata)
    {
        // Only server (default device) and source events are subscribed to; any of them may
        // change the answer.
        static_cast<Watcher *>(userdata)->refresh();
    }

    static void onServerInfo(pa_context *context, const pa_server_info *info, void *userdata)
    {
        auto *self = static_cast<Watcher *>(userdata);
        if (!info || !info->default_source_name || !*info->default_source_name) {
            self->answer(false);
            return;
        }
        pa_operation *operation
            = pa_context_get_source_info_by_name(context, info->default_source_name, &Watcher::onSourceInfo, self);
        if (operation)
            pa_operation_unref(operation);
        else
            self->answer(false);
    }

    static void onSourceInfo(pa_context *, const pa_source_info *info, int endOfList, void *userdata)
    {
        auto *self = static_cast<Watcher *>(userdata);
        if (info)
            self->answer(info->state == PA_SOURCE_RUNNING);
        else if (endOfList < 0) // the default names a source that is gone
            self->answer(false);
    }

    static void onRetry(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata)
    {
        auto *self = static_cast<Watcher *>(userdata);
        api->time_free(event);
        self->m_retry = nullptr;
        self->dropContext();
        self->connect();
    }

    const QByteArray m_server;
    const std::chrono::milliseconds m_retryInterval;
    pa_threaded_mainloop *m_loop = nullptr;
    pa_mainloop_api *m_api = nullptr;
    pa_context *m_context = nullptr;
    pa_time_event *m_retry = nullptr;

    std::atomic<bool> m_inUse { false };
    std::atomic<bool> m_connected { false };
    std::mutex m_answerMutex;
    std::condition_variable m_answerArrived;
    bool m_answered = false;
};

MicrophoneProbePulse::MicrophoneProbePulse()
    : MicrophoneProbePulse(Options {})
{ }

MicrophoneProbePulse::MicrophoneProbePulse(Options options)
    : m_options(std::move(options))
{ }

MicrophoneProbePulse::~MicrophoneProbePulse() = default;

bool MicrophoneProbePulse::isMicrophoneInUse()
{
    if (!m_watcher) {
        m_watcher = std::make_unique<Watcher>(m_options.server, m_options.retryInterval);
        if (!m_watcher->start()) {
            m_noServer.report(QStringLiteral("cannot start the sound server connection; the microphone is not seen"));
            return false;
        }
        m_watcher->waitForFirstAnswer(m_options.firstAnswerWait);
    }
    if (!m_watcher->connected()) {
        m_noServer.report(QStringLiteral("no sound server answers; the microphone counts as not in use"));
        return false;
    }
    m_noServer.reset();
    return m_watcher->inUse();
}

bool MicrophoneProbePulse::isConnected() const
{
    return m_watcher && m_watcher->connected();
}

} // namespace lumack::platform
