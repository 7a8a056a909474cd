#include "ui/TrayIcon.h"

#include "account/AuthCoordinator.h"
#include "shell/UpdaterController.h"
#include "ui/CheckForUpdatesAction.h"
#include "ui/Texts.h"
#include "ui/UpdateOfferWindow.h"

#include <QEvent>
#include <QGuiApplication>
#include <QPainter>
#include <QScreen>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <algorithm>

namespace lumack::ui {

namespace {

/// A click on the icon that closed the popup arrives this soon after the popup hid.
constexpr qint64 kReopenGuardMs = 300;

} // namespace

QPoint popupOrigin(const QRect &iconGeometry, const QSize &popupSize, const QRect &available)
{
    // Centres are computed from edges and sizes: QRect::center() rounds towards the top left.
    const auto centred = [](int start, int length, int size) { return start + (length - size) / 2; };
    QPoint origin;
    if (iconGeometry.isEmpty()) {
        origin = QPoint(centred(available.x(), available.width(), popupSize.width()),
            centred(available.y(), available.height(), popupSize.height()));
    } else {
        const bool iconInUpperHalf
            = 2 * iconGeometry.y() + iconGeometry.height() < 2 * available.y() + available.height();
        origin = QPoint(centred(iconGeometry.x(), iconGeometry.width(), popupSize.width()),
            iconInUpperHalf ? iconGeometry.y() + iconGeometry.height() : iconGeometry.y() - popupSize.height());
    }
    origin.setX(std::clamp(
        origin.x(), available.left(), std::max(available.left(), available.right() + 1 - popupSize.width())));
    origin.setY(std::clamp(
        origin.y(), available.top(), std::max(available.top(), available.bottom() + 1 - popupSize.height())));
    return origin;
}

QIcon trayIconImage(bool signedIn)
{
    QSvgRenderer renderer(QStringLiteral(":/lumack/ui/tray.svg"));
    QIcon icon;
    for (const int side : { 16, 22, 24, 32, 48, 64 }) {
        QPixmap pixmap(side, side);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setOpacity(signedIn ? 1.0 : 0.6);
        renderer.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    return icon;
}

TrayIcon::TrayIcon(PanelContext context, shell::UpdaterController &updater, QObject *parent)
    : QSystemTrayIcon(parent)
    , m_context(std::move(context))
    , m_updater(updater)
{
    m_popup = std::make_unique<QWidget>(nullptr, Qt::Popup | Qt::FramelessWindowHint);
    m_popup->setObjectName(QStringLiteral("trayPopup"));
    auto *layout = new QVBoxLayout(m_popup.get());
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSizeConstraint(QLayout::SetFixedSize);
    layout->addWidget(new MenuPanel(m_context, m_popup.get()));
    m_popup->installEventFilter(this);

    if (m_context.showToday) {
        m_today = m_menu.addAction(QString());
        m_today->setObjectName(QStringLiteral("todayAction"));
        connect(m_today, &QAction::triggered, this, [this] { m_context.showToday(); });
    }
    m_checkForUpdates = new CheckForUpdatesAction(m_updater, &m_menu);
    m_menu.addAction(m_checkForUpdates);
    connect(&m_updater, &shell::UpdaterController::checkFinished, this,
        [this](const std::optional<shell::UpdateOffer> &offer, const QString &) { onCheckFinished(offer); });
    m_menu.addSeparator();
    m_quit = m_menu.addAction(QString());
    connect(m_quit, &QAction::triggered, this, [this] {
        if (m_context.quit)
            m_context.quit();
    });
    m_menu.installEventFilter(this);
    setContextMenu(&m_menu);
    retranslate();

    setIcon(trayIconImage(m_context.auth.isAuthenticated()));
    connect(&m_context.auth, &account::AuthCoordinator::isAuthenticatedChanged, this,
        [this](bool signedIn) { setIcon(trayIconImage(signedIn)); });
    connect(this, &QSystemTrayIcon::activated, this, &TrayIcon::onActivated);
}

TrayIcon::~TrayIcon()
{
    setContextMenu(nullptr);
    delete m_offerWindow;
}

void TrayIcon::retranslate()
{
    if (m_today)
        m_today->setText(texts::tr(texts::kToday));
    m_checkForUpdates->setText(texts::tr(texts::kCheckForUpdates));
    m_quit->setText(texts::tr(texts::kQuit));
    setToolTip(QStringLiteral("Lumack"));
}

bool TrayIcon::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_popup.get() && event->type() == QEvent::Hide)
        m_popupHiddenAt.start();
    if (watched == &m_menu && event->type() == QEvent::LanguageChange)
        retranslate();
    return QSystemTrayIcon::eventFilter(watched, event);
}

void TrayIcon::onActivated(QSystemTrayIcon::ActivationReason reason)
{
    if (reason != QSystemTrayIcon::Trigger)
        return;
    if (m_popupHiddenAt.isValid() && m_popupHiddenAt.elapsed() < kReopenGuardMs)
        return;
    togglePanel();
}

void TrayIcon::togglePanel()
{
    if (m_popup->isVisible()) {
        m_popup->hide();
        return;
    }
    m_popup->adjustSize();
    const QRect icon = geometry();
    QScreen *screen = icon.isEmpty() ? QGuiApplication::primaryScreen() : QGuiApplication::screenAt(icon.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    const QRect available = screen ? screen->availableGeometry() : QRect();
    m_popup->move(popupOrigin(icon, m_popup->size(), available));
    m_popup->show();
    m_popup->activateWindow();
}

void TrayIcon::onCheckFinished(const std::optional<shell::UpdateOffer> &offer)
{
    if (!offer)
        return;
    if (m_offerWindow)
        m_offerWindow->close();
    m_offerWindow = new UpdateOfferWindow(*offer);
    m_offerWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_offerWindow->show();
    m_offerWindow->raise();
}

} // namespace lumack::ui
