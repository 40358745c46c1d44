#include "app/RowList.h"

#include <QScrollBar>
#include <algorithm>
#include <utility>

RowList::RowList(QWidget* parent) : QScrollArea(parent), m_container(new QWidget(this)) {
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The list sizes its canvas itself, at once: the rows' places follow
    // from it, and must be right before the next layout pass.
    setWidgetResizable(false);
    setWidget(m_container);
    connect(verticalScrollBar(), &QScrollBar::valueChanged, this, &RowList::placeRows);
}

void RowList::setRowMargins(int x, int y) {
    m_marginX = x;
    m_marginY = y;
    fitContainer();
}

int RowList::contentHeight() const { return m_tops.last() + 2 * m_marginY; }

void RowList::setItems(const QList<QUuid>& ids, const QList<int>& tops) {
    Q_ASSERT(tops.size() == ids.size() + 1);
    m_ids = ids;
    m_tops = tops;
    fitContainer();
    placeRows();
}

void RowList::fitContainer() { m_container->resize(viewport()->width(), contentHeight()); }

void RowList::resizeEvent(QResizeEvent* event) {
    QScrollArea::resizeEvent(event);
    fitContainer();
    placeRows();
}

void RowList::placeRows() {
    const qsizetype count = m_ids.size();
    const int viewportHeight = viewport()->height();
    // The scroll bar takes a shorter list into account only once the list
    // is laid out again; the rows in view must be right at once.
    const int from = std::clamp(verticalScrollBar()->value(), 0,
                                std::max(0, contentHeight() - viewportHeight)) -
                     m_marginY;
    const int to = from + viewportHeight;
    const auto starts = m_tops.cbegin();
    const auto startsEnd = starts + count;
    // The first row reaching into view, and the first one below it.
    qsizetype first = std::upper_bound(starts, startsEnd, from) - starts - 1;
    qsizetype last = std::lower_bound(starts, startsEnd, to) - starts;
    first = std::clamp<qsizetype>(first - m_overscan, 0, count);
    last = std::clamp<qsizetype>(last + m_overscan, first, count);

    // Rows that show an item still in view keep it; the others are spare.
    QHash<QUuid, QWidget*> previous = std::exchange(m_shown, {});
    for (qsizetype i = first; i < last; ++i)
        if (QWidget* row = previous.take(m_ids[i]))
            m_shown.insert(m_ids[i], row);
    for (QWidget* row : std::as_const(previous))
        m_spareRows.append(row);

    const int width = m_container->width() - 2 * m_marginX;
    QList<QWidget*> ordered;
    ordered.reserve(last - first);
    for (qsizetype i = first; i < last; ++i) {
        QWidget* row = m_shown.value(m_ids[i]);
        if (!row) {
            row = m_spareRows.isEmpty() ? makeRow(m_container) : m_spareRows.takeLast();
            m_shown.insert(m_ids[i], row);
        }
        fillRow(row, i);
        row->setGeometry(m_marginX, m_marginY + m_tops[i], width, m_tops[i + 1] - m_tops[i]);
        row->show();
        ordered.append(row);
    }
    // A few spare rows stay for scrolling; the others go, later: the row
    // whose action led here may still be in its handler.
    for (QWidget* row : std::as_const(m_spareRows))
        row->hide();
    while (m_spareRows.size() > maxSpareRows)
        m_spareRows.takeFirst()->deleteLater();

    // A screen reader reads the rows in the order of the container's
    // children, not of their places, and Tab walks them in the order they
    // were made: keep both the same as the places, also for rows reused.
    if (ordered != m_orderedRows) {
        for (QWidget* row : std::as_const(ordered))
            row->raise();
        for (qsizetype i = 1; i < ordered.size(); ++i)
            QWidget::setTabOrder(ordered[i - 1], ordered[i]);
        m_orderedRows = ordered;
        emit rowsReordered();
    }
}

qsizetype RowList::insertionIndexAt(int y) const {
    const qsizetype count = m_ids.size();
    const int at = y - m_marginY;
    const qsizetype row = std::upper_bound(m_tops.cbegin(), m_tops.cbegin() + count, at) -
                          m_tops.cbegin() - 1;
    if (row < 0)
        return 0;
    if (row >= count)
        return count;
    const int height = m_tops[row + 1] - m_tops[row];
    return at - m_tops[row] >= (height + 1) / 2 ? row + 1 : row;
}
