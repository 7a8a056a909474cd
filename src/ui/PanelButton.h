#pragma once

#include "ui/Palette.h"

#include <QAbstractButton>

namespace lumack::ui {

/// The panel's buttons, painted by us so they look the same under every widget style: a full-width
/// label on a coloured rounded rectangle (radius 12, 8 px above and below the label), or, for
/// `Look::Plain`, a bare text sized to its content. A disabled button is drawn at half opacity.
class PanelButton final : public QAbstractButton
{
    Q_OBJECT
public:
    enum class Look {
        Neutral, ///< primary text on the surface colour
        Light, ///< black on white
        Apple, ///< black on white, with the apple mark
        Google, ///< primary text on the surface colour, a 1-px divider-coloured outline, the G mark
        Kakao, ///< the Kakao label colour on Kakao yellow, with the speech-bubble mark
        Plain, ///< caption type in the tertiary text colour, no background, not full width
    };

    PanelButton(Look look, const QString &text, const Palette &palette, QWidget *parent = nullptr);

    Look look() const { return m_look; }
    QColor labelColor() const;
    /// Transparent for `Look::Plain`.
    QColor backgroundColor() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    static constexpr int kRadius = 12;
    static constexpr int kVerticalPadding = 8;
    static constexpr int kMarkSpacing = 8;

    int markWidth() const;

    Look m_look;
    Palette m_palette;
};

/// The login section's info button: a circled "i", outlined while the explanation is hidden and
/// filled while it is shown (the button is checkable; checked means shown). The whole square is
/// clickable.
class InfoButton final : public QAbstractButton
{
    Q_OBJECT
public:
    InfoButton(const QColor &color, QWidget *parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    QColor m_color;
};

} // namespace lumack::ui
