// The widget helpers of Style, kept apart from its fonts and colours so that
// code drawing without widgets links no Qt Widgets.
#include "platform/look/Style.h"

#include "platform/look/AppGuards.h"
#include "platform/look/ScreenFit.h"
#include "platform/look/ScreenReader.h"
#include "platform/look/Symbols.h"

#include <QDialogButtonBox>
#include <QEvent>
#include <QFrame>
#include <QGuiApplication>
#include <QLabel>
#include <QLayout>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QWidget>

#include <algorithm>

namespace {

void tabStopsIn(const QWidget* widget, QList<QWidget*>& stops);

void tabStopsInLayout(const QLayout* layout, QList<QWidget*>& stops) {
    for (int i = 0; i < layout->count(); ++i) {
        QLayoutItem* item = layout->itemAt(i);
        if (QWidget* widget = item->widget())
            tabStopsIn(widget, stops);
        else if (const QLayout* inner = item->layout())
            tabStopsInLayout(inner, stops);
    }
}

// `widget` itself when Tab stops there, then what it holds, in order.
void tabStopsIn(const QWidget* widget, QList<QWidget*>& stops) {
    if (widget->isWindow())
        return;
    if (widget->focusPolicy() & Qt::TabFocus) {
        stops << const_cast<QWidget*>(widget);
        // A compound control (a combo box, a spin box) is one stop; a row
        // that is a stop may hold buttons of its own.
        if (!widget->layout())
            return;
    }
    if (const auto* area = qobject_cast<const QScrollArea*>(widget)) {
        if (area->widget())
            tabStopsIn(area->widget(), stops);
        return;
    }
    if (const QLayout* layout = widget->layout()) {
        tabStopsInLayout(layout, stops);
        return;
    }
    QList<QWidget*> children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    std::stable_sort(children.begin(), children.end(), [](const QWidget* a, const QWidget* b) {
        return a->y() != b->y() ? a->y() < b->y() : a->x() < b->x();
    });
    for (const QWidget* child : std::as_const(children))
        tabStopsIn(child, stops);
}

} // namespace

namespace Style {

void setTextColor(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QColor backdrop(const QWidget* widget) {
    for (const QWidget* w = widget; w; w = w->parentWidget())
        if (w->autoFillBackground() || w->isWindow())
            return w->palette().color(w->backgroundRole());
    return widget->palette().color(QPalette::Window);
}

QLabel* label(const QString& text, TextStyle style, std::optional<SemanticColor> colour,
              QFont::Weight weight) {
    auto* label = new QLabel(text);
    label->setFont(font(style, weight));
    label->setTextFormat(Qt::PlainText);
    if (colour) setTextColor(label, color(*colour));
    return label;
}

QLabel* symbolLabel(const QString& name, int size, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setPixmap(Symbols::pixmap(name, size, colour, label->devicePixelRatioF()));
    label->setAlignment(Qt::AlignCenter);
    ScreenReader::setHidden(label);
    return label;
}

void drawFocusRing(QPainter& painter, const QWidget* widget) {
    drawFocusRing(painter, widget->rect(), widget->palette());
}

void drawFocusRing(QPainter& painter, const QRect& rect, const QPalette& palette) {
    AppGuards::drawFocusRing(painter, rect, palette);
}

namespace {

class FocusWithin : public QObject {
public:
    FocusWithin(QWidget* box, QWidget* field) : QObject(field), m_box(box) {
        field->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            m_box->setProperty("focusWithin", event->type() == QEvent::FocusIn);
            // A style sheet reads properties when it polishes the widget.
            m_box->style()->unpolish(m_box);
            m_box->style()->polish(m_box);
            m_box->update();
        }
        return false;
    }

private:
    QWidget* m_box;
};

} // namespace

void markFocusWithin(QWidget* box, QWidget* field) { new FocusWithin(box, field); }

void orderTabsAsLaidOut(QWidget* root) {
    QList<QWidget*> stops;
    if (const QLayout* layout = root->layout())
        tabStopsInLayout(layout, stops);
    else
        for (QWidget* child : root->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            tabStopsIn(child, stops);
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1], stops[i]);
}

QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    return line;
}

namespace {

class HeightForWidth : public QObject {
public:
    explicit HeightForWidth(QWidget* window) : QObject(window), m_window(window) {
        window->installEventFilter(this);
    }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == m_window) {
            switch (event->type()) {
            case QEvent::LayoutRequest:
            case QEvent::Resize:
            case QEvent::Show:
                fit();
                break;
            default:
                break;
            }
        }
        return false;
    }

private:
    void fit() {
        QLayout* layout = m_window->layout();
        // A layout that fixes the window's size fixes it at the height its
        // width needs already.
        if (!layout || layout->sizeConstraint() == QLayout::SetFixedSize) return;
        layout->activate();
        if (!layout->hasHeightForWidth()) return;
        // No taller than the screen leaves room for, where the layout can
        // be shorter: what shrinks (a QR code) shrinks instead.
        int wanted = layout->totalHeightForWidth(m_window->width());
        if (const QScreen* screen = m_window->screen()) {
            const QMargins frame = ScreenFit::frame(m_window);
            wanted = std::min(wanted, screen->availableGeometry().height() - frame.top() -
                                          frame.bottom());
        }
        const int needed = std::max(wanted, layout->totalMinimumSize().height());
        if (needed > m_window->maximumHeight()) m_window->setMaximumHeight(needed);
        // Lowered again when the window widens, so that it may shrink back.
        if (needed != m_window->minimumHeight()) m_window->setMinimumHeight(needed);
    }

    QWidget* m_window;
};

} // namespace

void fitHeightToWidth(QWidget* window) { new HeightForWidth(window); }

bool acceptButtonFirst(const QWidget* widget) {
    const int layout = widget->style()->styleHint(QStyle::SH_DialogButtonLayout, nullptr, widget);
    return layout == QDialogButtonBox::WinLayout || layout == QDialogButtonBox::KdeLayout;
}

} // namespace Style

void Style::centreOnScreen(QWidget* window, const QPoint& point) {
    QScreen* screen = QGuiApplication::screenAt(point);
    if (!screen) screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect available = screen->availableGeometry();
    // Before its first showing the window knows nothing of the frame the
    // window manager will put round it: leave room for a title bar.
    constexpr int frame = 40;
    const QSize size = window->size();
    const int x = available.left() + std::max(0, (available.width() - size.width()) / 2);
    const int y = available.top() + std::max(0, (available.height() - size.height() - frame) / 2);
    window->move(x, y);
}
