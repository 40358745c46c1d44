/*
 * Shows a warning with an orange triangle and a word-wrapped caption saying how many seconds the
 * clock is fast or slow, and whether codes are corrected. setSeconds stores both values and
 * rewrites the caption from messageFor, and paintEvent fills the whole widget with a faint orange.
 */
#include "menubar/MacClockDriftBanner.h"

#include "platform/look/ScreenReader.h"
#include "platform/look/Style.h"
#include "platform/look/Symbols.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>

MacClockDriftBanner::MacClockDriftBanner(qint64 seconds, QWidget* parent) : QWidget(parent) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 8, 12, 8);
    row->setSpacing(8);
    // The icon is as tall as one line of the caption, so it matches the message's first line.
    const int side = QFontMetrics(Style::font(Style::TextStyle::caption)).height();
    row->addWidget(Style::symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), side,
                                      Style::color(Style::SemanticColor::orange), this),
                   0, Qt::AlignTop);
    m_message = Style::label(QString(), Style::TextStyle::caption, std::nullopt, QFont::DemiBold);
    m_message->setObjectName(QStringLiteral("driftMessage"));
    m_message->setWordWrap(true);
    // Stretch 1 gives the message all the remaining width to wrap in; AlignTop keeps the icon
    // beside its first line.
    row->addWidget(m_message, 1, Qt::AlignTop);
    // The caption is set from the start, with `corrected` left at its default of true.
    setSeconds(seconds);
}

QString MacClockDriftBanner::messageFor(qint64 seconds, bool corrected) {
    // The number as digits, without grouping; minus seconds of a slow clock.
    // (Unsigned arithmetic: the magnitude of the most negative number too.)
    const QString number = seconds >= 0 ? QString::number(seconds)
                                        : QString::number(quint64(0) - quint64(seconds));
    if (corrected)
        return seconds >= 0 ? tr("Clock is %1s fast — codes auto-corrected").arg(number)
                            : tr("Clock is %1s slow — codes auto-corrected").arg(number);
    return seconds >= 0 ? tr("Clock is %1s fast — codes not corrected").arg(number)
                        : tr("Clock is %1s slow — codes not corrected").arg(number);
}

void MacClockDriftBanner::setSeconds(qint64 seconds, bool corrected) {
    m_seconds = seconds;
    m_corrected = corrected;
    m_message->setText(messageFor(seconds, corrected));
}

QString MacClockDriftBanner::message() const { return m_message->text(); }

void MacClockDriftBanner::paintEvent(QPaintEvent*) {
    QColor fill = Style::color(Style::SemanticColor::orange);
    // An alpha of 0.12 tints the panel behind the banner rather than covering it.
    fill.setAlphaF(0.12f);
    QPainter(this).fillRect(rect(), fill);
}
