#include "ui/UpdateOfferWindow.h"

#include "ui/PanelButton.h"
#include "ui/Texts.h"

#include <QDesktopServices>
#include <QLabel>
#include <QTextBrowser>
#include <QVBoxLayout>

namespace lumack::ui {

namespace {

/// Only web pages are handed to the desktop: a feed must not make the application open a local
/// file or another program's URL scheme.
bool isWebPage(const QUrl &url)
{
    return url.isValid() && (url.scheme() == u"https" || url.scheme() == u"http");
}

/// Release notes come from the feed: only a link to a secure web page is handed to the browser.
bool isSecureWebPage(const QUrl &url)
{
    return url.isValid() && url.scheme() == u"https";
}

/// Shows the feed's release notes and loads nothing they name: no image, style sheet or other
/// resource, local or remote, is read (a feed could name `/dev/zero` or a private file).
class ReleaseNotesView final : public QTextBrowser
{
public:
    using QTextBrowser::QTextBrowser;

    /// An empty value, never an invalid one: on an invalid one the document reads local files itself.
    QVariant loadResource(int, const QUrl &) override { return QByteArray(); }
};

} // namespace

UpdateOfferWindow::UpdateOfferWindow(const shell::UpdateOffer &offer, QWidget *parent)
    : QWidget(parent, Qt::Window)
    , m_offer(offer)
{
    const Palette colors = Palette::dark();
    setWindowTitle(QStringLiteral("Lumack"));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, colors.panelBackground);
    palette.setColor(QPalette::WindowText, colors.primaryText);
    palette.setColor(QPalette::Base, colors.surface);
    palette.setColor(QPalette::Text, colors.primaryText);
    palette.setColor(QPalette::Link, colors.recordingAccent);
    setPalette(palette);
    setFixedWidth(360);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(16, 16, 16, 16);
    layout->setSpacing(8);

    auto *title = new QLabel(texts::tr(texts::kUpdateTitle), this);
    title->setObjectName(QStringLiteral("updateTitle"));
    title->setFont(bodyFont());
    layout->addWidget(title);

    auto *version = new QLabel(
        texts::tr(texts::kUpdateVersion).arg(offer.shortVersion.isEmpty() ? offer.version : offer.shortVersion), this);
    version->setObjectName(QStringLiteral("updateVersion"));
    version->setFont(captionFont());
    version->setTextFormat(Qt::PlainText);
    layout->addWidget(version);

    if (!offer.releaseNotes.isEmpty()) {
        // The feed's notes may be HTML: shown without any resource they name; their https links open
        // in the browser, never in the view.
        auto *notes = new ReleaseNotesView(this);
        notes->setObjectName(QStringLiteral("updateNotes"));
        notes->setOpenLinks(false);
        connect(notes, &QTextBrowser::anchorClicked, this, [](const QUrl &link) {
            if (isSecureWebPage(link))
                QDesktopServices::openUrl(link);
        });
        if (Qt::mightBeRichText(offer.releaseNotes))
            notes->setHtml(offer.releaseNotes);
        else
            notes->setPlainText(offer.releaseNotes);
        notes->setMinimumHeight(120);
        layout->addWidget(notes);
    }

    if (isWebPage(offer.releaseNotesUrl)) {
        auto *notesLink = new PanelButton(PanelButton::Look::Plain, texts::tr(texts::kUpdateNotes), colors, this);
        notesLink->setObjectName(QStringLiteral("updateNotesLink"));
        const QUrl url = offer.releaseNotesUrl;
        connect(notesLink, &QAbstractButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
        layout->addWidget(notesLink, 0, Qt::AlignLeft);
    }

    auto *download = new PanelButton(PanelButton::Look::Light, texts::tr(texts::kUpdateDownload), colors, this);
    download->setObjectName(QStringLiteral("updateDownload"));
    download->setEnabled(isWebPage(offer.downloadUrl));
    const QUrl url = offer.downloadUrl;
    connect(download, &QAbstractButton::clicked, this, [url] { QDesktopServices::openUrl(url); });
    layout->addWidget(download);
}

} // namespace lumack::ui
