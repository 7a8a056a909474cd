#include "ui/MenuPanel.h"

#include "account/AuthCoordinator.h"
#include "shell/BackgroundCoordinator.h"
#include "signals/ActivitySignalEngine.h"
#include "signals/Tasks.h"
#include "ui/ElapsedTime.h"
#include "ui/PanelButton.h"
#include "ui/Texts.h"
#include "ui/UiLogging.h"

#include <QEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QPainter>
#include <QSvgRenderer>
#include <QVBoxLayout>

#include <functional>

namespace lumack {
Q_LOGGING_CATEGORY(lcUi, "lumack.ui")
} // namespace lumack

namespace lumack::ui {

namespace {

constexpr int kSpacing = 16;
constexpr int kInnerSpacing = 8;
constexpr int kWordmarkHeight = 18;

void setTextColor(QWidget *widget, const QColor &color)
{
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    palette.setColor(QPalette::Text, color);
    widget->setPalette(palette);
}

QVBoxLayout *column(QWidget *owner, int spacing)
{
    auto *layout = new QVBoxLayout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

QPixmap wordmarkPixmap(qreal devicePixelRatio)
{
    QSvgRenderer renderer(QStringLiteral(":/lumack/ui/wordmark.svg"));
    const QSizeF natural = renderer.defaultSize();
    const qreal width = natural.height() > 0 ? natural.width() * kWordmarkHeight / natural.height() : 0;
    QPixmap pixmap(QSize(qRound(width * devicePixelRatio), qRound(kWordmarkHeight * devicePixelRatio)));
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    renderer.render(&painter);
    painter.end();
    pixmap.setDevicePixelRatio(devicePixelRatio);
    return pixmap;
}

} // namespace

void ElidedLabel::setFullText(const QString &text)
{
    m_fullText = text;
    setToolTip(text);
    elide();
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(0, QLabel::minimumSizeHint().height());
}

void ElidedLabel::resizeEvent(QResizeEvent *event)
{
    QLabel::resizeEvent(event);
    elide();
}

void ElidedLabel::elide()
{
    setText(fontMetrics().elidedText(m_fullText, Qt::ElideMiddle, std::max(contentsRect().width(), 1)));
}

StatusDot::StatusDot(QWidget *parent)
    : QWidget(parent)
{
    setFixedSize(7, 7);
}

void StatusDot::setColor(const QColor &color)
{
    if (color == m_color)
        return;
    m_color = color;
    update();
}

void StatusDot::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(m_color);
    painter.drawEllipse(QRectF(rect()));
}

MenuPanel::MenuPanel(PanelContext context, QWidget *parent)
    : QWidget(parent)
    , m_context(std::move(context))
{
    setFixedWidth(kWidth);
    setAutoFillBackground(true);
    QPalette background = palette();
    background.setColor(QPalette::Window, m_colors.panelBackground);
    setPalette(background);

    auto *layout = column(this, kSpacing);
    layout->setContentsMargins(kSpacing, kSpacing, kSpacing, kSpacing);

    auto *wordmark = new QLabel(this);
    wordmark->setObjectName(QStringLiteral("wordmark"));
    wordmark->setPixmap(wordmarkPixmap(devicePixelRatioF()));
    wordmark->setAccessibleName(QStringLiteral("Lumack"));
    layout->addWidget(wordmark, 0, Qt::AlignLeft);

    layout->addWidget(buildStatusLine());
    layout->addWidget(buildPrompt());
    layout->addWidget(buildAccount());
    layout->addWidget(buildLogin());

    auto *divider = new QFrame(this);
    divider->setObjectName(QStringLiteral("divider"));
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, m_colors.divider);
    divider->setPalette(dividerPalette);
    layout->addWidget(divider);

    m_quitButton = new PanelButton(PanelButton::Look::Plain, {}, m_colors, this);
    m_quitButton->setObjectName(QStringLiteral("quitButton"));
    connect(m_quitButton, &QAbstractButton::clicked, this, [this] {
        if (m_context.quit)
            m_context.quit();
    });
    layout->addWidget(m_quitButton, 0, Qt::AlignLeft);

    m_statusTimer.setInterval(m_context.statusRefreshInterval);
    connect(&m_statusTimer, &QTimer::timeout, this, &MenuPanel::refreshStatus);

    account::AuthCoordinator &auth = m_context.auth;
    connect(&auth, &account::AuthCoordinator::isAuthenticatedChanged, this, &MenuPanel::refresh);
    connect(&auth, &account::AuthCoordinator::currentEmailChanged, this, &MenuPanel::refresh);
    connect(&auth, &account::AuthCoordinator::isWorkingChanged, this, &MenuPanel::refresh);
    connect(&auth, &account::AuthCoordinator::lastErrorChanged, this, &MenuPanel::refresh);
    connect(&m_context.background, &shell::BackgroundCoordinator::changed, this, &MenuPanel::refresh);
    connect(&m_context.engine, &signals::ActivitySignalEngine::stateChanged, this, &MenuPanel::refresh);

    retranslate();
}

QLabel *MenuPanel::makeLabel(const char *name, const QFont &font, const QColor &color, bool wraps)
{
    auto *label = new QLabel(this);
    label->setObjectName(QString::fromLatin1(name));
    label->setFont(font);
    setTextColor(label, color);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(wraps);
    return label;
}

QWidget *MenuPanel::buildStatusLine()
{
    m_statusLine = new QWidget(this);
    m_statusLine->setObjectName(QStringLiteral("statusLine"));
    auto *row = new QHBoxLayout(m_statusLine);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(6);
    m_statusDot = new StatusDot(m_statusLine);
    m_statusDot->setObjectName(QStringLiteral("statusDot"));
    m_statusText = makeLabel("statusText", bodyFont(), m_colors.primaryText);
    row->addWidget(m_statusDot, 0, Qt::AlignVCenter);
    row->addWidget(m_statusText, 1, Qt::AlignVCenter);
    return m_statusLine;
}

QWidget *MenuPanel::buildPrompt()
{
    m_prompt = new QWidget(this);
    m_prompt->setObjectName(QStringLiteral("launchAtLoginPrompt"));
    auto *stack = column(m_prompt, kInnerSpacing);
    m_promptTitle = makeLabel("promptTitle", bodyFont(), m_colors.primaryText, true);
    m_promptDetail = makeLabel("promptDetail", captionFont(), m_colors.tertiaryText, true);
    m_promptStatus = makeLabel("promptStatus", captionFont(), m_colors.secondaryText, true);
    stack->addWidget(m_promptTitle);
    stack->addWidget(m_promptDetail);
    stack->addWidget(m_promptStatus);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(kInnerSpacing);
    m_declineButton = new PanelButton(PanelButton::Look::Neutral, {}, m_colors, m_prompt);
    m_declineButton->setObjectName(QStringLiteral("declineButton"));
    m_acceptButton = new PanelButton(PanelButton::Look::Light, {}, m_colors, m_prompt);
    m_acceptButton->setObjectName(QStringLiteral("acceptButton"));
    buttons->addWidget(m_declineButton, 1);
    buttons->addWidget(m_acceptButton, 1);
    stack->addLayout(buttons);

    connect(m_declineButton, &QAbstractButton::clicked, this,
        [this] { m_context.background.answerLaunchAtLoginPrompt(false); });
    connect(m_acceptButton, &QAbstractButton::clicked, this,
        [this] { m_context.background.answerLaunchAtLoginPrompt(true); });
    return m_prompt;
}

QWidget *MenuPanel::buildAccount()
{
    m_account = new QWidget(this);
    m_account->setObjectName(QStringLiteral("account"));
    auto *stack = column(m_account, kInnerSpacing);
    m_accountCaption = makeLabel("accountCaption", captionFont(), m_colors.tertiaryText);
    m_email = new ElidedLabel(m_account);
    m_email->setObjectName(QStringLiteral("email"));
    m_email->setFont(bodyFont());
    setTextColor(m_email, m_colors.primaryText);
    m_email->setTextFormat(Qt::PlainText);
    m_email->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_signOutButton = new PanelButton(PanelButton::Look::Neutral, {}, m_colors, m_account);
    m_signOutButton->setObjectName(QStringLiteral("signOutButton"));
    connect(m_signOutButton, &QAbstractButton::clicked, this, [this] { m_context.auth.signOut(); });
    stack->addWidget(m_accountCaption);
    stack->addWidget(m_email);
    stack->addSpacing(4);
    stack->addWidget(m_signOutButton);
    return m_account;
}

QWidget *MenuPanel::buildLogin()
{
    m_login = new QWidget(this);
    m_login->setObjectName(QStringLiteral("login"));
    auto *stack = column(m_login, kInnerSpacing);

    auto *header = new QHBoxLayout;
    header->setSpacing(4);
    m_loginHeader = makeLabel("loginHeader", captionFont(), m_colors.secondaryText);
    m_infoButton = new InfoButton(m_colors.secondaryText, m_login);
    m_infoButton->setObjectName(QStringLiteral("loginInfoButton"));
    connect(m_infoButton, &QAbstractButton::toggled, this, [this](bool shown) {
        m_showsLoginInfo = shown;
        refresh();
    });
    header->addWidget(m_loginHeader, 0, Qt::AlignVCenter);
    header->addWidget(m_infoButton, 0, Qt::AlignVCenter);
    header->addStretch(1);
    stack->addLayout(header);

    m_loginInfo = makeLabel("loginInfo", captionFont(), m_colors.tertiaryText, true);
    stack->addWidget(m_loginInfo);

    // Each button starts its flow through a lambda of its own: calling the coordinator's coroutine
    // members through a member pointer from the slot made the address sanitizer report a read below
    // the stack frame with this compiler.
    const auto signInButton
        = [this](PanelButton::Look look, const char *name, std::function<QCoro::Task<void>()> flow) {
              auto *button = new PanelButton(look, {}, m_colors, m_login);
              button->setObjectName(QString::fromLatin1(name));
              connect(button, &QAbstractButton::clicked, this,
                  [flow = std::move(flow)] { tasks::startDetached(flow(), lcUi(), "MenuPanel"); });
              return button;
          };
    account::AuthCoordinator &auth = m_context.auth;
    m_appleButton = signInButton(PanelButton::Look::Apple, "appleButton", [&auth] { return auth.signInWithApple(); });
    m_googleButton
        = signInButton(PanelButton::Look::Google, "googleButton", [&auth] { return auth.signInWithGoogle(); });
    m_kakaoButton = signInButton(PanelButton::Look::Kakao, "kakaoButton", [&auth] { return auth.signInWithKakao(); });
    stack->addWidget(m_appleButton);
    stack->addWidget(m_googleButton);
    stack->addWidget(m_kakaoButton);

    m_cancelSignInButton = new PanelButton(PanelButton::Look::Plain, {}, m_colors, m_login);
    m_cancelSignInButton->setObjectName(QStringLiteral("cancelSignInButton"));
    connect(m_cancelSignInButton, &QAbstractButton::clicked, this, [this] {
        if (m_context.cancelSignIn)
            m_context.cancelSignIn();
    });
    stack->addWidget(m_cancelSignInButton, 0, Qt::AlignHCenter);

    m_signInError = makeLabel("signInError", captionFont(), m_colors.error, true);
    stack->addWidget(m_signInError);
    return m_login;
}

void MenuPanel::retranslate()
{
    m_promptTitle->setText(texts::tr(texts::kPromptTitle));
    m_promptDetail->setText(texts::tr(texts::kPromptDetail));
    m_declineButton->setText(texts::tr(texts::kDecline));
    m_acceptButton->setText(texts::tr(texts::kAccept));
    m_accountCaption->setText(texts::tr(m_context.localStoreFolder.isEmpty() ? texts::kSignedIn : texts::kLocalStore));
    m_signOutButton->setText(texts::tr(texts::kSignOut));
    m_loginHeader->setText(texts::tr(texts::kLoginNeeded));
    m_infoButton->setAccessibleName(texts::tr(texts::kLoginInfoLabel));
    m_loginInfo->setText(texts::tr(texts::kLoginInfo));
    m_appleButton->setText(texts::tr(texts::kApple));
    m_googleButton->setText(texts::tr(texts::kGoogle));
    m_kakaoButton->setText(texts::tr(texts::kKakao));
    m_cancelSignInButton->setText(texts::tr(texts::kCancelSignIn));
    m_quitButton->setText(texts::tr(texts::kQuit));
    refresh();
}

void MenuPanel::refresh()
{
    const account::AuthCoordinator &auth = m_context.auth;
    const shell::BackgroundCoordinator &background = m_context.background;
    const bool signedIn = auth.isAuthenticated();
    const bool promptShown = signedIn && !background.launchAtLoginPromptAnswered();

    m_statusLine->setVisible(signedIn);
    refreshStatus();

    m_prompt->setVisible(promptShown);
    if (background.loginItemError()) {
        m_promptStatus->setText(texts::tr(texts::kPromptFailed));
        setTextColor(m_promptStatus, m_colors.error);
        m_promptStatus->show();
    } else if (background.loginItemRequiresApproval()) {
        m_promptStatus->setText(texts::tr(texts::kPromptApproval));
        setTextColor(m_promptStatus, m_colors.secondaryText);
        m_promptStatus->show();
    } else {
        m_promptStatus->clear();
        m_promptStatus->hide();
    }

    m_account->setVisible(signedIn);
    const bool onLocalStore = !m_context.localStoreFolder.isEmpty();
    const std::optional<QString> shownAccount = onLocalStore ? m_context.localStoreFolder : auth.currentEmail();
    m_email->setFullText(shownAccount.value_or(QString()));
    m_email->setVisible(shownAccount.has_value());
    m_signOutButton->setVisible(!onLocalStore);

    m_login->setVisible(!signedIn);
    m_loginInfo->setVisible(m_showsLoginInfo);
    for (PanelButton *button : { m_appleButton, m_googleButton, m_kakaoButton })
        button->setEnabled(!auth.isWorking());
    m_cancelSignInButton->setVisible(auth.isWorking());
    m_signInError->setText(auth.lastError().value_or(QString()));
    m_signInError->setVisible(auth.lastError().has_value());

    // Last, because it may announce a change that runs this again.
    const bool inView = promptShown && isVisible();
    const bool comesIntoView = inView && !m_promptInView;
    m_promptInView = inView;
    if (comesIntoView)
        m_context.background.refreshLoginItemStatus();
}

void MenuPanel::refreshStatus()
{
    const signals::ActivitySignalEngine &engine = m_context.engine;
    const bool recording = engine.isActive();
    const auto &session = engine.usageState().openSession;
    m_statusDot->setColor(recording ? m_colors.recordingAccent : m_colors.tertiaryText);
    m_statusText->setText(recordingStatusText(
        recording, session ? std::optional<signals::Instant>(session->startedAt) : std::nullopt, m_context.clock()));
}

void MenuPanel::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_statusTimer.start();
    refresh();
}

void MenuPanel::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_statusTimer.stop();
    m_promptInView = false;
}

void MenuPanel::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::LanguageChange) {
        retranslate();
        refreshStatus();
    }
}

} // namespace lumack::ui
