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

LoginWindow::LoginWindow(PanelContext context, AppearanceRecord &record, TrayShown trayShown, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_context(std::move(context))
    , m_record(record)
    , m_trayShown(std::move(trayShown))
    , m_panel(new MenuPanel(m_context, this))
    , m_noTrayCaption(new QLabel(this))
    , m_wasComplete(isSetUpComplete())
{
    setWindowTitle(QStringLiteral("Lumack"));
    setObjectName(QStringLiteral("main"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(m_panel);

    // Under the panel, on its background, in the look of its captions.
    const Palette &colors = m_panel->colors();
    m_noTrayCaption->setObjectName(QStringLiteral("noTrayCaption"));
    m_noTrayCaption->setWordWrap(true);
    m_noTrayCaption->setFixedWidth(MenuPanel::kWidth);
    m_noTrayCaption->setContentsMargins(16, 0, 16, 12);
    m_noTrayCaption->setAutoFillBackground(true);
    QPalette captionPalette = m_noTrayCaption->palette();
    captionPalette.setColor(QPalette::Window, colors.panelBackground);
    captionPalette.setColor(QPalette::WindowText, colors.tertiaryText);
    m_noTrayCaption->setPalette(captionPalette);
    QFont captionFont = m_noTrayCaption->font();
    captionFont.setPixelSize(11);
    m_noTrayCaption->setFont(captionFont);
    m_noTrayCaption->hide();
    layout->addWidget(m_noTrayCaption);

    if (m_context.showToday) {
        m_today = new QAction(this);
        m_today->setObjectName(QStringLiteral("todayAction"));
        connect(m_today, &QAction::triggered, this, [this] { m_context.showToday(); });
        addAction(m_today);
        setContextMenuPolicy(Qt::ActionsContextMenu);
    }
    retranslate();

    connect(&m_context.auth, &account::AuthCoordinator::isAuthenticatedChanged, this, &LoginWindow::onStateChanged);
    connect(&m_context.background, &shell::BackgroundCoordinator::changed, this, &LoginWindow::onStateChanged);
}

void LoginWindow::offerUpdateChecks(shell::UpdaterController &updater)
{
    if (m_checkForUpdates)
        return;
    m_checkForUpdates = new CheckForUpdatesAction(updater, this);
    addAction(m_checkForUpdates);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    retranslate();
}

void LoginWindow::retranslate()
{
    m_noTrayCaption->setText(texts::tr(texts::kNoTrayCaption));
    if (m_today)
        m_today->setText(texts::tr(texts::kToday));
    if (m_checkForUpdates)
        m_checkForUpdates->setText(texts::tr(texts::kCheckForUpdates));
}

void LoginWindow::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange)
        retranslate();
}

bool LoginWindow::followTray()
{
    const bool shown = m_trayShown();
    m_noTrayCaption->setVisible(!shown);
    return shown;
}

bool LoginWindow::isSetUpComplete() const
{
    return m_context.auth.isAuthenticated() && m_context.background.launchAtLoginPromptAnswered();
}

void LoginWindow::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_wasComplete = isSetUpComplete();
    const bool trayShown = followTray();
    if (m_record.firstAppearanceChecked)
        return;
    m_record.firstAppearanceChecked = true;
    // Closing from inside the show would leave the window system half-way through mapping it.
    if (m_wasComplete && trayShown)
        tasks::runOnMainThread(this, [this] { close(); });
}

void LoginWindow::onStateChanged()
{
    const bool complete = isSetUpComplete();
    const bool becameComplete = complete && !m_wasComplete;
    m_wasComplete = complete;
    if (becameComplete && isVisible() && followTray())
        close();
}

} // namespace lumack::ui
