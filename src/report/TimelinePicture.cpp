#include "report/TimelinePicture.h"

#include <QBuffer>
#include <QFontDatabase>
#include <QFontMetricsF>
#include <QPainter>
#include <QSvgGenerator>

#include <algorithm>

namespace lumack::report {

namespace {

constexpr double kMargin = 16;
constexpr double kLabelWidth = 180;
constexpr double kPlotLeft = kMargin + kLabelWidth;
constexpr double kPlotRight = TimelinePicture::kWidth - 24;
constexpr double kTitleHeight = 30;
constexpr double kLegendHeight = 30;
constexpr double kHeaderHeight = kMargin + kTitleHeight + kLegendHeight;
constexpr double kDayHeadingHeight = 26;
constexpr double kLaneHeight = 22;
constexpr double kLaneGap = 4;
constexpr double kAxisHeight = 22;
constexpr double kDayGap = 18;
constexpr double kBottomMargin = 12;

const QColor kUsageColor(0x4C, 0x78, 0xA8);
const QColor kPresenceColor(0x54, 0xA2, 0x4B);
const QColor kOtherAppsColor(0x9E, 0x9E, 0x9E);
const QColor kMeetingColor(0xE4, 0x57, 0x56);
const QColor kNowColor(0xB0, 0x1E, 0x1E);
const QColor kGridColor(0xE3, 0xE3, 0xE3);
const QColor kTextColor(0x22, 0x22, 0x22);
const QColor kLaneBackground(0xF6, 0xF6, 0xF6);
const QColor kAppColors[] = { QColor(0xF5, 0x85, 0x18), QColor(0xB2, 0x79, 0xA2), QColor(0x72, 0xB7, 0xB2),
    QColor(0xEE, 0xCA, 0x3B), QColor(0x9D, 0x75, 0x5D), QColor(0xFF, 0x9D, 0xA6) };
static_assert(std::size(kAppColors) == TimelinePicture::kTopApps);

/// Families known to cover Hangul and Latin, most preferred first; any other family with Korean
/// glyphs is the fallback. Without one, Korean labels come out as empty boxes.
const char *const kPreferredFamilies[] = { "NanumGothic", "Noto Sans CJK KR", "Noto Sans KR", "UnDotum" };

QFont pictureFont(int pixelSize, bool bold)
{
    const QStringList korean = QFontDatabase::families(QFontDatabase::Korean);
    QString family;
    for (const char *preferred : kPreferredFamilies) {
        if (korean.contains(QLatin1StringView(preferred))) {
            family = QLatin1StringView(preferred);
            break;
        }
    }
    if (family.isEmpty() && !korean.isEmpty())
        family = korean.first();
    QFont font;
    if (!family.isEmpty())
        font.setFamilies({ family, QStringLiteral("DejaVu Sans"), QStringLiteral("sans-serif") });
    font.setPixelSize(pixelSize);
    font.setBold(bold);
    return font;
}

QString appLabel(const AppFocus &app, const ReportLabels &labels)
{
    if (!app.appName.isEmpty())
        return app.appName;
    return app.bundleId.isEmpty() ? ReportLabels::text(labels.unknownApp) : app.bundleId;
}

} // namespace

TimelinePicture::TimelinePicture(const RangeReport &report, Language language)
    : m_report(report)
    , m_language(language)
    , m_labels(ReportLabels::of(language))
    , m_font(pictureFont(13, false))
    , m_titleFont(pictureFont(17, true))
{
    m_lanes.append({ ReportLabels::text(m_labels.computerUse), kUsageColor });
    m_lanes.append({ ReportLabels::text(m_labels.active), kPresenceColor });
    for (qsizetype i = 0; i < report.apps.size(); ++i) {
        if (i == kTopApps) {
            m_hasOtherApps = true;
            break;
        }
        m_topApps.append(report.apps[i].bundleId);
        m_lanes.append({ appLabel(report.apps[i], m_labels), kAppColors[i] });
    }
    if (m_hasOtherApps)
        m_lanes.append({ ReportLabels::text(m_labels.otherApps), kOtherAppsColor });
    for (const Lane &lane : std::as_const(m_lanes))
        m_laneNames.append(lane.name);

    m_size = QSize(kWidth, static_cast<int>(std::ceil(blockTop(report.days.size()) + kBottomMargin)));
}

/// The top of the block of day `day`; one past the last day gives the bottom of the last block.
double TimelinePicture::blockTop(qsizetype day) const
{
    const double blockHeight
        = kDayHeadingHeight + static_cast<double>(m_lanes.size()) * (kLaneHeight + kLaneGap) + kAxisHeight + kDayGap;
    return kHeaderHeight + static_cast<double>(day) * blockHeight;
}

QRectF TimelinePicture::laneRect(qsizetype day, qsizetype lane) const
{
    const double top = blockTop(day) + kDayHeadingHeight + static_cast<double>(lane) * (kLaneHeight + kLaneGap);
    return QRectF(kPlotLeft, top, kPlotRight - kPlotLeft, kLaneHeight);
}

double TimelinePicture::xOf(qsizetype day, Instant at) const
{
    const Span &span = m_report.days[day].day.span;
    const double fraction = static_cast<double>((at - span.start).count()) / static_cast<double>(span.length().count());
    return kPlotLeft + std::clamp(fraction, 0.0, 1.0) * (kPlotRight - kPlotLeft);
}

void TimelinePicture::paint(QPainter &painter) const
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing, false);
    painter.setRenderHint(QPainter::TextAntialiasing, true);
    painter.fillRect(QRectF(QPointF(0, 0), QSizeF(m_size)), Qt::white);

    painter.setPen(kTextColor);
    painter.setFont(m_titleFont);
    const QString title = ReportLabels::text(m_labels.title).arg(rangeText(m_report.from, m_report.to, m_language))
        + QStringLiteral(" (%1)").arg(QString::fromUtf8(m_report.zone.id()));
    painter.drawText(
        QRectF(kMargin, kMargin, kWidth - 2 * kMargin, kTitleHeight), Qt::AlignLeft | Qt::AlignVCenter, title);
    paintLegend(painter);
    for (qsizetype day = 0; day < m_report.days.size(); ++day)
        paintDay(painter, day);
    painter.restore();
}

void TimelinePicture::paintLegend(QPainter &painter) const
{
    painter.setFont(m_font);
    const QFontMetricsF metrics(m_font);
    const double top = kMargin + kTitleHeight + 8;
    double x = kMargin;
    const auto entry = [&](const QString &text, const QColor &color) {
        painter.fillRect(QRectF(x, top + 2, 14, 14), color);
        x += 20;
        painter.setPen(kTextColor);
        painter.drawText(QPointF(x, top + 14), text);
        x += metrics.horizontalAdvance(text) + 22;
    };
    entry(ReportLabels::text(m_labels.computerUse), kUsageColor);
    entry(ReportLabels::text(m_labels.active), kPresenceColor);
    for (qsizetype i = 0; i < m_topApps.size(); ++i)
        entry(m_lanes[i + 2].name, kAppColors[i]);
    if (m_hasOtherApps)
        entry(ReportLabels::text(m_labels.otherApps), kOtherAppsColor);
    QColor meeting = kMeetingColor;
    meeting.setAlpha(90);
    entry(ReportLabels::text(m_labels.meeting), meeting);
    painter.setPen(QPen(kNowColor, 2));
    painter.drawLine(QPointF(x + 7, top), QPointF(x + 7, top + 16));
    x += 20;
    painter.setPen(kTextColor);
    painter.drawText(QPointF(x, top + 14), ReportLabels::text(m_labels.now));
}

void TimelinePicture::paintDay(QPainter &painter, qsizetype index) const
{
    const DayNumbers &day = m_report.days[index];
    const double top = blockTop(index);

    painter.setFont(m_font);
    painter.setPen(kTextColor);
    QString heading = dateText(day.day.date, m_language) + QStringLiteral("   ");
    if (day.hasData) {
        heading += QStringLiteral("%1 %2 · %3 %4")
                       .arg(ReportLabels::text(m_labels.computerUse), durationText(day.totals.computerUse, m_language),
                           ReportLabels::text(m_labels.active), durationText(day.totals.active, m_language));
        if (day.totals.meetingCount > 0) {
            heading += QStringLiteral(" · %1 %2")
                           .arg(ReportLabels::text(m_labels.meetings), durationText(day.totals.meetings, m_language));
        }
    } else {
        heading += ReportLabels::text(m_labels.noDataDay);
    }
    painter.drawText(
        QRectF(kMargin, top, kWidth - 2 * kMargin, kDayHeadingHeight - 4), Qt::AlignLeft | Qt::AlignVCenter, heading);

    const QFontMetricsF metrics(m_font);
    for (qsizetype lane = 0; lane < m_lanes.size(); ++lane) {
        const QRectF rect = laneRect(index, lane);
        painter.fillRect(rect, kLaneBackground);
        painter.setPen(kTextColor);
        painter.drawText(QRectF(kMargin, rect.top(), kLabelWidth - 10, rect.height()), Qt::AlignLeft | Qt::AlignVCenter,
            metrics.elidedText(m_lanes[lane].name, Qt::ElideRight, kLabelWidth - 10));
    }
    paintAxis(painter, index);

    QList<Span> sessions;
    for (const SessionPiece &piece : day.sessions)
        sessions.append(piece.span);
    paintSpans(painter, index, 0, sessions);
    paintSpans(painter, index, 1, day.presence);
    QList<Span> others;
    for (const AppFocus &app : day.apps) {
        const qsizetype rank = m_topApps.indexOf(app.bundleId);
        if (rank >= 0)
            paintSpans(painter, index, rank + 2, app.spans);
        else
            others.append(app.spans);
    }
    if (m_hasOtherApps)
        paintSpans(painter, index, m_lanes.size() - 1, others);

    const QRectF first = laneRect(index, 0);
    const QRectF last = laneRect(index, m_lanes.size() - 1);
    QColor band = kMeetingColor;
    band.setAlpha(60);
    for (const Span &meeting : day.meetings) {
        const double left = xOf(index, meeting.start);
        const double width = std::max(1.0, xOf(index, meeting.end) - left);
        painter.fillRect(QRectF(left, first.top() - 4, width, last.bottom() - first.top() + 4), band);
        painter.fillRect(QRectF(left, first.top() - 4, width, 3), kMeetingColor);
    }
    if (m_report.now >= day.day.span.start && m_report.now < day.day.span.end) {
        const double x = xOf(index, m_report.now);
        painter.setPen(QPen(kNowColor, 2));
        painter.drawLine(QPointF(x, first.top() - 4), QPointF(x, last.bottom() + 2));
    }
}

void TimelinePicture::paintSpans(QPainter &painter, qsizetype day, qsizetype lane, const QList<Span> &spans) const
{
    const QRectF rect = laneRect(day, lane);
    const QColor color = m_lanes[lane].color;
    for (const Span &span : spans) {
        const double left = xOf(day, span.start);
        // Spans shorter than a pixel stay visible as a one-pixel mark.
        const double width = std::max(1.0, xOf(day, span.end) - left);
        painter.fillRect(QRectF(left, rect.top() + 2, width, rect.height() - 4), color);
    }
}

void TimelinePicture::paintAxis(QPainter &painter, qsizetype index) const
{
    const DayNumbers &day = m_report.days[index];
    const QRectF first = laneRect(index, 0);
    const QRectF last = laneRect(index, m_lanes.size() - 1);
    const double axisY = last.bottom() + kLaneGap;
    painter.setFont(m_font);
    // A tick at every local hour: in real time one hour apart, so a 25-hour day shows one hour
    // twice and a 23-hour day skips one.
    for (Instant at = day.day.span.start; at <= day.day.span.end; at += std::chrono::hours(1)) {
        const double x = xOf(index, at);
        painter.setPen(kGridColor);
        painter.drawLine(QPointF(x, first.top()), QPointF(x, last.bottom()));
        painter.setPen(kTextColor);
        painter.drawLine(QPointF(x, axisY), QPointF(x, axisY + 4));
        const QString hour = at == day.day.span.end
            ? QStringLiteral("24")
            : signals::toDateTime(at).toTimeZone(m_report.zone).toString(QStringLiteral("HH"));
        painter.drawText(QRectF(x - 20, axisY + 4, 40, kAxisHeight - 4), Qt::AlignHCenter | Qt::AlignTop, hour);
    }
}

QByteArray TimelinePicture::svg() const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    QSvgGenerator generator;
    generator.setOutputDevice(&buffer);
    generator.setSize(m_size);
    generator.setViewBox(QRect(QPoint(0, 0), m_size));
    generator.setResolution(96);
    generator.setTitle(ReportLabels::text(m_labels.title).arg(rangeText(m_report.from, m_report.to, m_language)));
    QPainter painter(&generator);
    paint(painter);
    painter.end();
    return buffer.data();
}

QImage TimelinePicture::image() const
{
    QImage image(m_size, QImage::Format_ARGB32_Premultiplied);
    image.fill(Qt::white);
    QPainter painter(&image);
    paint(painter);
    painter.end();
    return image;
}

QByteArray TimelinePicture::png() const
{
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    image().save(&buffer, "PNG");
    return buffer.data();
}

} // namespace lumack::report
