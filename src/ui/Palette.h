#pragma once

#include <QColor>
#include <QFont>

namespace lumack::ui {

/// The colours of the panel, the login window and the update window, in one appearance. Both hosts
/// of the panel ask for the dark appearance, so `dark()` is what people normally see; `light()`
/// exists for a host that follows a light desktop.
struct Palette
{
    QColor panelBackground;
    /// Neutral buttons and the Google button.
    QColor surface;
    QColor primaryText;
    QColor secondaryText;
    QColor tertiaryText;
    /// The recording dot.
    QColor recordingAccent;
    /// The divider and the Google button's outline.
    QColor divider;
    QColor error;

    static Palette light();
    static Palette dark();
};

/// Colours that do not change with the appearance.
namespace fixed {
QColor white();
QColor black();
QColor kakaoYellow();
/// Black at 85 % opacity: the label of the Kakao button.
QColor kakaoLabel();
} // namespace fixed

/// The two text styles of the panel: every text uses one of them. Sizes are in pixels; the family
/// is the application's font, so Korean glyphs come from the system's fallback (Nanum on Debian).
QFont bodyFont();
QFont captionFont();

} // namespace lumack::ui
