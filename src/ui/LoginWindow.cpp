#include "ui/LoginWindow.h"

#include "account/AuthCoordinator.h"
#include "shell/BackgroundCoordinator.h"
#include "signals/Tasks.h"
#include "ui/CheckForUpdatesAction.h"
#include "ui/Texts.h"

#include <QVBoxLayout>

namespace lumack::ui {

LoginWindow::AppearanceRecord &LoginWindow::processRecord()
{
    static AppearanceRecord record;
    return record;
}

LoginWindow::LoginWindow(PanelContext context, AppearanceRecord &record, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(std::move(context))
    , m_record(record)
    , m_panel(new MenuPanel(m_context, this))
    , m_wasComplete(isSetUpComplete())
{
    setWindowTitle(QStringLiteral("Lumack"));
    setObjectName(QStringLiteral("main"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_panel);

    connect(&m_context.auth, &account::AuthCoordinator::isAuthenticatedChanged, this, &LoginWindow::onStateChanged);
    connect(&m_context.background, &shell::BackgroundCoordinator::changed, this, &LoginWindow::onStateChanged);
}

void LoginWindow::offerUpdateChecks(shell::UpdaterController &updater)
{
    if (m_checkForUpdates)
        return;
    m_checkForUpdates = new CheckForUpdatesAction(updater, this);
    m_checkForUpdates->setText(texts::tr(texts::kCheckForUpdates));
    addAction(m_checkForUpdates);
    setContextMenuPolicy(Qt::ActionsContextMenu);
}

void LoginWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange && m_checkForUpdates)
        m_checkForUpdates->setText(texts::tr(texts::kCheckForUpdates));
}

bool LoginWindow::isSetUpComplete() const
{
    return m_context.auth.isAuthenticated() && m_context.background.launchAtLoginPromptAnswered();
}

void LoginWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_wasComplete = isSetUpComplete();
    if (m_record.firstAppearanceChecked)
        return;
    m_record.firstAppearanceChecked = true;
    // Closing from inside the show would leave the window system half-way through mapping it.
    if (m_wasComplete)
        tasks::runOnMainThread(this, [this] { close(); });
}

void LoginWindow::onStateChanged()
{
    const bool complete = isSetUpComplete();
    const bool becameComplete = complete && !m_wasComplete;
    m_wasComplete = complete;
    if (becameComplete && isVisible())
        close();
}

} // namespace lumack::ui
