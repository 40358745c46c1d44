#pragma once

#include <QHash>
#include <QList>
#include <QScrollArea>
#include <QUuid>
#include <functional>

// The scrolling list of accounts that the main window and the tray's panel
// both show. Only the items in view (and `overscan` rows beyond each edge)
// have a row widget: a list of thousands is as quick to show, refresh and
// tick as a short one. Rows scrolled away or left without an item are hidden
// and kept for reuse, at most maxSpareRows of them; the others go.
//
// What a row is and what it shows stay with the owner: it makes a row
// (`makeRow`) and brings one up to date for an item (`fillRow`); the list
// places, reuses and orders them.
class RowList : public QScrollArea {
    Q_OBJECT

public:
    static constexpr int maxSpareRows = 8;

    explicit RowList(QWidget* parent = nullptr);

    // Makes a row, a child of `container`; the owner wires its actions.
    std::function<QWidget*(QWidget* container)> makeRow;
    // Brings `row` up to date for the item at `index` before it is placed.
    std::function<void(QWidget* row, qsizetype index)> fillRow;

    // Room around the rows, inside the list.
    void setRowMargins(int x, int y);
    // How many rows beyond each edge of the view exist too.
    void setOverscan(int rows) { m_overscan = rows; }

    // The items listed, by ID in order, and where each one's row starts,
    // with the end of the last one after them (ids.size() + 1 values).
    void setItems(const QList<QUuid>& ids, const QList<int>& tops);
    qsizetype itemCount() const { return m_ids.size(); }
    // The rows' height together, with the margins.
    int contentHeight() const;
    // Places the rows in view again, each brought up to date.
    void placeRows();

    // The rows on screen, in order (what the user sees).
    QList<QWidget*> shownRows() const { return m_orderedRows; }
    // Every row kept: those on screen, then the spare ones.
    QList<QWidget*> keptRows() const { return m_orderedRows + m_spareRows; }
    QWidget* rowFor(const QUuid& id) const { return m_shown.value(id); }
    // The list's canvas, which the rows are children of.
    QWidget* container() const { return m_container; }
    // The place between rows nearest to `y` in the container, 0 to itemCount().
    qsizetype insertionIndexAt(int y) const;

    template <class Row> static QList<Row*> as(const QList<QWidget*>& rows) {
        QList<Row*> typed;
        typed.reserve(rows.size());
        for (QWidget* row : rows)
            typed.append(static_cast<Row*>(row));
        return typed;
    }

signals:
    // The rows on screen changed, or their order: an owner whose Tab order
    // follows the layout orders it again.
    void rowsReordered();

protected:
    // Also called when the viewport alone is resized (a scroll bar came or went).
    void resizeEvent(QResizeEvent* event) override;

private:
    void fitContainer();

    QWidget* m_container;
    int m_marginX = 0;
    int m_marginY = 0;
    int m_overscan = 0;
    QList<QUuid> m_ids;
    QList<int> m_tops{0};
    QHash<QUuid, QWidget*> m_shown;
    QList<QWidget*> m_orderedRows;
    QList<QWidget*> m_spareRows;
};
