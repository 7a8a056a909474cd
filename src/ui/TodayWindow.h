#pragma once

#include "signals/WallClock.h"

#include <QCoroTask>
#include <QLabel>
#include <QStringList>
#include <QTimeZone>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace lumack::backend {
class BackendClient;
}

namespace lumack::ui {

/// The window "오늘 보기": the timeline picture of today (in `zone`, up to `clock`'s now) of the user
/// the backend's current session belongs to, read from the backend the recorder delivers into.
/// It is drawn anew each time the window is shown and every `refreshInterval` while it is shown;
/// hidden, it reads nothing. When the records cannot be read (nobody signed in, the project
/// unreachable) the window says so in place of the picture, and the next refresh tries again.
///
/// Main thread only; the backend must outlive the window. A read still running when the window
/// goes away is abandoned.
class TodayWindow final : public QWidget
{
    Q_OBJECT
public:
    struct Options
    {
        backend::BackendClient &backend;
        signals::WallClock clock = signals::systemWallClock;
        QTimeZone zone = QTimeZone::systemTimeZone();
        std::chrono::milliseconds refreshInterval { 60'000 };
    };

    explicit TodayWindow(Options options, QWidget *parent = nullptr);
    ~TodayWindow() override;

    /// The lanes of the picture shown (empty while none is); its size is the picture's.
    const QStringList &shownLanes() const { return m_lanes; }
    /// Reads completed since the window was made (drawn or failed).
    int completedReads() const { return m_reads; }
    const QTimer &refreshTimer() const { return m_timer; }

Q_SIGNALS:
    void redrawn();

protected:
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void changeEvent(QEvent *event) override;

private:
    void refresh();
    QCoro::Task<void> redraw();

    Options m_options;
    QLabel *m_picture;
    QLabel *m_problem;
    QTimer m_timer;
    QStringList m_lanes;
    int m_reads = 0;
    bool m_reading = false;
    /// A refresh asked for while a read ran: it runs once that read ends.
    bool m_again = false;
    /// Shared with running reads, which stop touching the window once it is cleared.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
};

} // namespace lumack::ui
