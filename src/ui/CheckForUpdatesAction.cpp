#include "ui/CheckForUpdatesAction.h"

#include "shell/UpdaterController.h"
#include "ui/Texts.h"

#include <utility>

namespace lumack::ui {

CheckForUpdatesAction::CheckForUpdatesAction(shell::UpdaterController &updater, QObject *parent)
    : QAction(parent)
    , m_updater(updater)
{
    setEnabled(updater.canCheckForUpdates());
    connect(this, &QAction::triggered, this, [this] {
        // Only a check that starts now is this action's: while another runs the trigger does nothing.
        if (!m_updater.canCheckForUpdates())
            return;
        m_awaitingResult = true;
        m_updater.checkForUpdates();
    });
    connect(&updater, &shell::UpdaterController::canCheckForUpdatesChanged, this, &QAction::setEnabled);
    connect(&updater, &shell::UpdaterController::checkFinished, this, &CheckForUpdatesAction::onCheckFinished);
}

CheckForUpdatesAction::~CheckForUpdatesAction()
{
    delete m_resultWindow;
}

void CheckForUpdatesAction::onCheckFinished(const std::optional<shell::UpdateOffer> &offer, const QString &problem)
{
    if (!std::exchange(m_awaitingResult, false) || (offer && problem.isEmpty()))
        return;
    if (m_resultWindow)
        m_resultWindow->close();
    m_resultWindow = new QMessageBox();
    m_resultWindow->setObjectName(QStringLiteral("updateCheckResult"));
    m_resultWindow->setAttribute(Qt::WA_DeleteOnClose);
    m_resultWindow->setWindowModality(Qt::NonModal);
    m_resultWindow->setWindowTitle(QStringLiteral("Lumack"));
    m_resultWindow->setTextFormat(Qt::PlainText);
    if (problem.isEmpty()) {
        m_resultWindow->setIcon(QMessageBox::Information);
        m_resultWindow->setText(texts::tr(texts::kUpdateUpToDate));
    } else {
        m_resultWindow->setIcon(QMessageBox::Warning);
        m_resultWindow->setText(texts::tr(texts::kUpdateCheckFailed));
        m_resultWindow->setInformativeText(problem);
    }
    m_resultWindow->setStandardButtons(QMessageBox::Ok);
    m_resultWindow->show();
    m_resultWindow->raise();
}

} // namespace lumack::ui
