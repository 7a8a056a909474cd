#include "ui/TodayWindow.h"

#include "backend/BackendClient.h"
#include "backend/BackendError.h"
#include "report/DayReport.h"
#include "report/ReportLabels.h"
#include "report/ReportQuery.h"
#include "report/TimelinePicture.h"
#include "signals/Tasks.h"
#include "ui/Texts.h"
#include "ui/Translations.h"
#include "ui/UiLogging.h"

#include <QEvent>
#include <QPixmap>
#include <QVBoxLayout>

namespace lumack::ui {

TodayWindow::TodayWindow(Options options, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_options(std::move(options))
    , m_picture(new QLabel(this))
    , m_problem(new QLabel(this))
{
    setObjectName(QStringLiteral("today"));
    setWindowTitle(texts::tr(texts::kToday));
    m_picture->setObjectName(QStringLiteral("todayPicture"));
    m_problem->setObjectName(QStringLiteral("todayProblem"));
    m_problem->setTextFormat(Qt::PlainText);
    m_problem->setWordWrap(true);
    m_problem->hide();
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_picture);
    layout->addWidget(m_problem);
    m_timer.setInterval(m_options.refreshInterval);
    connect(&m_timer, &QTimer::timeout, this, &TodayWindow::refresh);
}

TodayWindow::~TodayWindow()
{
    *m_alive = false;
}

void TodayWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_timer.start();
    refresh();
}

void TodayWindow::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_timer.stop();
}

void TodayWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        setWindowTitle(texts::tr(texts::kToday));
        if (isVisible())
            refresh();
    }
}

void TodayWindow::refresh()
{
    if (m_reading) {
        m_again = true;
        return;
    }
    m_reading = true;
    tasks::startDetached(redraw(), lcUi(), "TodayWindow");
}

QCoro::Task<void> TodayWindow::redraw()
{
    // Everything the read needs is copied first: the window may be gone when it resumes.
    const std::shared_ptr<bool> alive = m_alive;
    backend::BackendClient &backend = m_options.backend;
    const QTimeZone zone = m_options.zone;
    const signals::Instant now = m_options.clock();
    const QDate today = signals::toDateTime(now).toTimeZone(zone).date();
    const QList<report::DayWindow> days = report::dayWindows(today, today, zone);
    QString problem;
    report::FetchedRows fetched;
    if (days.isEmpty()) {
        problem = QStringLiteral("the day %1 has no start in this time zone").arg(today.toString(Qt::ISODate));
    } else {
        try {
            const backend::AuthSession session = co_await backend.currentSession();
            if (!*alive)
                co_return;
            fetched = co_await report::fetchReportRows(backend, session.userId, days.first().span);
        } catch (const backend::BackendError &error) {
            problem = error.description();
        }
    }
    if (!*alive)
        co_return;
    if (problem.isEmpty()) {
        const report::RangeReport day = report::buildReport(fetched.rows, today, today, zone, now);
        const report::TimelinePicture picture(day, report::reportLanguage(interfaceLanguageCode()));
        m_picture->setPixmap(QPixmap::fromImage(picture.image()));
        m_lanes = picture.laneNames();
        m_problem->hide();
        m_picture->show();
    } else {
        m_problem->setText(texts::tr(texts::kTodayUnavailable) + u' ' + problem);
        m_lanes.clear();
        m_picture->hide();
        m_problem->show();
    }
    adjustSize();
    ++m_reads;
    m_reading = false;
    Q_EMIT redrawn();
    if (std::exchange(m_again, false))
        refresh();
}

} // namespace lumack::ui
