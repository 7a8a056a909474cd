#pragma once

#include "report/DayReport.h"
#include "report/ReportLabels.h"

#include <QByteArray>
#include <QColor>
#include <QFont>
#include <QImage>
#include <QList>
#include <QRectF>
#include <QSize>
#include <QStringList>

class QPainter;

namespace lumack::report {

/// The timeline picture of a report: for each day, a block of lanes over the day's real length
/// (23 or 25 hours on daylight-saving days) — usage sessions, presence, one lane per top
/// application of the report and one for the other applications — with meetings marked across the
/// lanes, ticks at every local hour, the current moment when it falls on the day, and one legend.
/// Drawn once through QPainter onto any device; SVG and PNG come from the same drawing.
///
/// Needs a QGuiApplication (fonts); main thread only. 1200 pixels wide; the height follows the
/// number of days and lanes.
class TimelinePicture
{
public:
    static constexpr int kWidth = 1200;
    static constexpr int kTopApps = 6;
    static constexpr int kMaxDays = 31;

    TimelinePicture(const RangeReport &report, Language language);

    QSize size() const { return m_size; }
    /// The labels of the lanes of every day block, top to bottom.
    const QStringList &laneNames() const { return m_laneNames; }
    /// The lane `lane` of the block of day `day` (indices into the report's days).
    QRectF laneRect(qsizetype day, qsizetype lane) const;
    /// Where `at` lies on the time axis of day `day`.
    double xOf(qsizetype day, Instant at) const;
    /// The font of every text: a family that has Korean glyphs when one is installed.
    const QFont &font() const { return m_font; }

    void paint(QPainter &painter) const;
    QByteArray svg() const;
    QImage image() const;
    QByteArray png() const;

private:
    struct Lane
    {
        QString name;
        QColor color;
    };

    double blockTop(qsizetype day) const;
    void paintLegend(QPainter &painter) const;
    void paintDay(QPainter &painter, qsizetype index) const;
    void paintSpans(QPainter &painter, qsizetype day, qsizetype lane, const QList<Span> &spans) const;
    void paintAxis(QPainter &painter, qsizetype index) const;

    const RangeReport &m_report;
    Language m_language;
    const ReportLabels &m_labels;
    QFont m_font;
    QFont m_titleFont;
    QList<Lane> m_lanes;
    QStringList m_laneNames;
    QStringList m_topApps; ///< bundle ids with a lane of their own
    bool m_hasOtherApps = false;
    QSize m_size;
};

} // namespace lumack::report
