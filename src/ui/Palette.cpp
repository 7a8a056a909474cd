#include "ui/Palette.h"

#include <QApplication>

namespace lumack::ui {

namespace {

QColor rgb(double red, double green, double blue)
{
    return QColor::fromRgbF(float(red), float(green), float(blue));
}

QFont panelFont(int pixelSize)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(QFont::Medium);
    return font;
}

} // namespace

Palette Palette::light()
{
    return Palette {
        .panelBackground = rgb(0.972, 0.961, 0.941),
        .surface = rgb(1.0, 1.0, 1.0),
        .primaryText = rgb(0.122, 0.114, 0.106),
        .secondaryText = rgb(0.463, 0.439, 0.420),
        .tertiaryText = rgb(0.714, 0.686, 0.659),
        .recordingAccent = rgb(0.310, 0.722, 0.659),
        .divider = rgb(0.910, 0.886, 0.855),
        .error = rgb(0.792, 0.302, 0.286),
    };
}

Palette Palette::dark()
{
    return Palette {
        .panelBackground = rgb(0.102, 0.094, 0.094),
        .surface = rgb(0.145, 0.133, 0.118),
        .primaryText = rgb(0.949, 0.929, 0.902),
        .secondaryText = rgb(0.604, 0.576, 0.549),
        .tertiaryText = rgb(0.353, 0.329, 0.306),
        .recordingAccent = rgb(0.431, 0.788, 0.733),
        .divider = rgb(0.173, 0.157, 0.145),
        .error = rgb(0.886, 0.443, 0.420),
    };
}

namespace fixed {
QColor white()
{
    return rgb(1, 1, 1);
}
QColor black()
{
    return rgb(0, 0, 0);
}
QColor kakaoYellow()
{
    return rgb(0.996, 0.898, 0.0);
}
QColor kakaoLabel()
{
    return QColor::fromRgbF(0, 0, 0, 0.85f);
}
} // namespace fixed

QFont bodyFont()
{
    return panelFont(14);
}

QFont captionFont()
{
    return panelFont(12);
}

} // namespace lumack::ui
