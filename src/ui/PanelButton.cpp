#include "ui/PanelButton.h"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>

namespace lumack::ui {

namespace {

/// An apple silhouette with a leaf, in a square of side `size` at `origin`.
void paintAppleMark(QPainter &painter, QPointF origin, qreal size, const QColor &color)
{
    const auto at = [&](qreal x, qreal y) { return origin + QPointF(x * size, y * size); };
    QPainterPath body;
    body.moveTo(at(0.50, 0.30));
    body.cubicTo(at(0.30, 0.18), at(0.05, 0.25), at(0.07, 0.55));
    body.cubicTo(at(0.09, 0.82), at(0.28, 1.00), at(0.40, 0.98));
    body.cubicTo(at(0.46, 0.97), at(0.54, 0.97), at(0.60, 0.98));
    body.cubicTo(at(0.72, 1.00), at(0.91, 0.82), at(0.93, 0.55));
    body.cubicTo(at(0.95, 0.25), at(0.70, 0.18), at(0.50, 0.30));
    QPainterPath leaf;
    leaf.moveTo(at(0.50, 0.24));
    leaf.cubicTo(at(0.50, 0.10), at(0.60, 0.02), at(0.72, 0.0));
    leaf.cubicTo(at(0.72, 0.14), at(0.62, 0.22), at(0.50, 0.24));
    painter.fillPath(body, color);
    painter.fillPath(leaf, color);
}

/// A four-coloured ring with a bar, in a square of side `size` at `origin`.
void paintGoogleMark(QPainter &painter, QPointF origin, qreal size)
{
    const qreal pen = size * 0.22;
    const QRectF ring(origin + QPointF(pen / 2, pen / 2), QSizeF(size - pen, size - pen));
    const struct
    {
        int startDegrees;
        int spanDegrees;
        QColor color;
    } arcs[] = {
        { 45, 110, QColor(0xEA, 0x43, 0x35) },
        { 155, 80, QColor(0xFB, 0xBC, 0x05) },
        { 235, 90, QColor(0x34, 0xA8, 0x53) },
        { 325, 35, QColor(0x42, 0x85, 0xF4) },
    };
    for (const auto &arc : arcs) {
        painter.setPen(QPen(arc.color, pen, Qt::SolidLine, Qt::FlatCap));
        painter.drawArc(ring, arc.startDegrees * 16, arc.spanDegrees * 16);
    }
    painter.fillRect(
        QRectF(origin + QPointF(size * 0.5, size * 0.5 - pen / 2), QSizeF(size * 0.5, pen)), QColor(0x42, 0x85, 0xF4));
}

/// A filled speech bubble, in a square of side `size` at `origin`.
void paintBubbleMark(QPainter &painter, QPointF origin, qreal size, const QColor &color)
{
    QPainterPath bubble;
    bubble.addEllipse(QRectF(origin + QPointF(0, size * 0.05), QSizeF(size, size * 0.78)));
    QPainterPath tail;
    tail.moveTo(origin + QPointF(size * 0.22, size * 0.65));
    tail.lineTo(origin + QPointF(size * 0.16, size * 0.98));
    tail.lineTo(origin + QPointF(size * 0.48, size * 0.78));
    tail.closeSubpath();
    painter.fillPath(bubble.united(tail), color);
}

} // namespace

PanelButton::PanelButton(Look look, const QString &text, const Palette &palette, QWidget *parent)
    : QAbstractButton(parent)
    , m_look(look)
    , m_palette(palette)
{
    setText(text);
    setCursor(Qt::PointingHandCursor);
    if (look == Look::Plain) {
        setFont(captionFont());
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    } else {
        setFont(bodyFont());
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }
}

QColor PanelButton::labelColor() const
{
    switch (m_look) {
    case Look::Neutral:
    case Look::Google:
        return m_palette.primaryText;
    case Look::Light:
    case Look::Apple:
        return fixed::black();
    case Look::Kakao:
        return fixed::kakaoLabel();
    case Look::Plain:
        return m_palette.tertiaryText;
    }
    return m_palette.primaryText;
}

QColor PanelButton::backgroundColor() const
{
    switch (m_look) {
    case Look::Neutral:
    case Look::Google:
        return m_palette.surface;
    case Look::Light:
    case Look::Apple:
        return fixed::white();
    case Look::Kakao:
        return fixed::kakaoYellow();
    case Look::Plain:
        return Qt::transparent;
    }
    return m_palette.surface;
}

int PanelButton::markWidth() const
{
    switch (m_look) {
    case Look::Apple:
        return 14;
    case Look::Google:
        return 15;
    case Look::Kakao:
        return 12;
    default:
        return 0;
    }
}

QSize PanelButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int mark = markWidth();
    const int width = metrics.horizontalAdvance(text()) + (mark > 0 ? mark + kMarkSpacing : 0);
    if (m_look == Look::Plain)
        return QSize(width, metrics.height());
    return QSize(width + 2 * kRadius, std::max(metrics.height(), mark) + 2 * kVerticalPadding);
}

QSize PanelButton::minimumSizeHint() const
{
    if (m_look == Look::Plain)
        return sizeHint();
    return QSize(2 * kRadius, sizeHint().height());
}

void PanelButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    if (!isEnabled())
        painter.setOpacity(0.5);
    else if (isDown())
        painter.setOpacity(0.8);

    const QRectF shape = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    if (m_look != Look::Plain) {
        QPainterPath rounded;
        rounded.addRoundedRect(shape, kRadius, kRadius);
        painter.fillPath(rounded, backgroundColor());
        if (m_look == Look::Google)
            painter.strokePath(rounded, QPen(m_palette.divider, 1));
    }

    const QFontMetrics metrics(font());
    const int mark = markWidth();
    const int markSpace = mark > 0 ? mark + kMarkSpacing : 0;
    const int available = std::max(width() - markSpace, 0);
    const QString shown = metrics.horizontalAdvance(text()) <= available
        ? text()
        : metrics.elidedText(text(), Qt::ElideRight, available);
    const int textWidth = metrics.horizontalAdvance(shown);
    qreal x = (width() - textWidth - markSpace) / 2.0;
    if (mark > 0) {
        const QPointF origin(x, (height() - mark) / 2.0);
        if (m_look == Look::Apple)
            paintAppleMark(painter, origin, mark, labelColor());
        else if (m_look == Look::Google)
            paintGoogleMark(painter, origin, mark);
        else
            paintBubbleMark(painter, origin, mark, labelColor());
        x += mark + kMarkSpacing;
    }
    painter.setPen(labelColor());
    painter.setFont(font());
    // One spare pixel: the advance is rounded, the glyphs are not.
    painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignVCenter | Qt::AlignLeft, shown);
}

InfoButton::InfoButton(const QColor &color, QWidget *parent)
    : QAbstractButton(parent)
    , m_color(color)
{
    setCheckable(true);
    setCursor(Qt::PointingHandCursor);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

QSize InfoButton::sizeHint() const
{
    const int side = QFontMetrics(captionFont()).height();
    return QSize(side, side);
}

void InfoButton::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const qreal side = std::min(width(), height()) * 0.85;
    const QRectF circle((width() - side) / 2, (height() - side) / 2, side, side);
    const QColor glyph = isChecked() ? palette().color(QPalette::Window) : m_color;
    if (isChecked()) {
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_color);
        painter.drawEllipse(circle);
    } else {
        painter.setPen(QPen(m_color, 1.2));
        painter.setBrush(Qt::NoBrush);
        painter.drawEllipse(circle.adjusted(0.6, 0.6, -0.6, -0.6));
    }
    const QPointF centre = circle.center();
    const qreal stroke = side * 0.12;
    painter.setPen(QPen(glyph, stroke, Qt::SolidLine, Qt::RoundCap));
    painter.drawLine(centre + QPointF(0, -side * 0.02), centre + QPointF(0, side * 0.24));
    painter.drawPoint(centre + QPointF(0, -side * 0.22));
}

} // namespace lumack::ui
