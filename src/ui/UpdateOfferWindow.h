#pragma once

#include "shell/UpdaterController.h"

#include <QWidget>

namespace lumack::ui {

/// A small window describing a newer release: its version, its notes and a button that opens the
/// download page in the browser. Nothing is downloaded or run by the application. Main thread.
class UpdateOfferWindow final : public QWidget
{
    Q_OBJECT
public:
    explicit UpdateOfferWindow(const shell::UpdateOffer &offer, QWidget *parent = nullptr);

    const shell::UpdateOffer &offer() const { return m_offer; }

private:
    shell::UpdateOffer m_offer;
};

} // namespace lumack::ui
