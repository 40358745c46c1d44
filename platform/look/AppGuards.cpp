#include "platform/look/AppGuards.h"

#include "platform/look/ScreenFit.h"

#include <QAbstractSlider>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDialog>
#include <QEvent>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPointer>
#include <QProxyStyle>
#include <QScrollArea>
#include <QStyleOption>
#include <QTextEdit>
#include <QScrollBar>
#include <QWindow>
#include <QThread>
#include <QTimer>

#include <algorithm>

namespace {

// The event-loop level a window was last shown at, and the one a window
// waiting to be deleted waits for.
const char* const shownAtLevel = "_quillet_shownAtLoopLevel";
const char* const deleteAtLevel = "_quillet_deleteAtLoopLevel";

// How often a deletion that waits looks again: the loops it waits for
// return within an event or two once their dialogs are closed.
constexpr int retryMs = 10;

int loopLevel() { return QThread::currentThread()->loopLevel(); }

bool changesWithWheel(const QObject* object) {
    if (qobject_cast<const QScrollBar*>(object))
        return false; // moving the page is what the wheel is for
    return qobject_cast<const QComboBox*>(object) || qobject_cast<const QAbstractSpinBox*>(object) ||
           qobject_cast<const QAbstractSlider*>(object);
}

// A spin box's focus is in its line edit.
bool hasFocusWithin(const QWidget* widget) {
    for (const QWidget* focus = QApplication::focusWidget(); focus; focus = focus->parentWidget())
        if (focus == widget)
            return true;
    return false;
}

// How many parents up `owner` is from `widget` (across windows), or 0 when
// it is none of them.
int depthBelow(const QWidget* owner, const QWidget* widget) {
    int depth = 0;
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        ++depth;
        if (up == owner)
            return depth;
    }
    return 0;
}

// The modal windows shown over `owner` that are its own, innermost first.
QList<QWidget*> modalWindowsOf(const QWidget* owner) {
    QList<std::pair<int, QWidget*>> found;
    for (QWidget* window : QApplication::topLevelWidgets()) {
        if (window == owner || !window->isVisible() || window->windowModality() == Qt::NonModal)
            continue;
        if (const int depth = depthBelow(owner, window))
            found.append({depth, window});
    }
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.first > b.first; });
    QList<QWidget*> windows;
    for (const auto& entry : found)
        windows.append(entry.second);
    return windows;
}

// Whether `widget` can be deleted now. If modal dialogs of its own are
// shown, they are closed, and the deletion waits until the event loop is
// back at the level the outermost of them was shown at: the loops of their
// exec() calls, and those run inside them, have all returned by then.
bool canDeleteNow(QWidget* widget) {
    bool waits = false;
    int level = widget->property(deleteAtLevel).toInt(&waits);
    const QList<QWidget*> over = modalWindowsOf(widget);
    for (QWidget* window : over) {
        bool known = false;
        int shown = window->property(shownAtLevel).toInt(&known);
        if (!known)
            shown = loopLevel();
        level = waits ? std::min(level, shown) : shown;
        waits = true;
    }
    if (!waits)
        return true;
    widget->setProperty(deleteAtLevel, level);
    for (QWidget* window : over) {
        if (auto* dialog = qobject_cast<QDialog*>(window))
            dialog->reject();
        else
            window->close();
    }
    return loopLevel() <= level;
}

// Shift+F10, the other key for a context menu beside the Menu key (which
// Qt's X11 platform alone turns into one).
bool asksForContextMenu(const QEvent* event) {
    if (event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<const QKeyEvent*>(event);
    return key->key() == Qt::Key_F10 &&
           (key->modifiers() & ~Qt::KeypadModifier) == Qt::ShiftModifier;
}

// The desktop's style, with the keyboard's focus seen on every push button
// (Fusion draws a focused button as it draws the default one, and a flat,
// link-like, button not otherwise at all), and a group's title whole: Fusion
// gives it the whole pixels its advances add up to, and at a large font the
// glyphs drawn run a pixel further.
class LegibleStyle : public QProxyStyle {
public:
    using QProxyStyle::QProxyStyle;

    QRect subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                         SubControl part, const QWidget* widget) const override {
        QRect rect = QProxyStyle::subControlRect(control, option, part, widget);
        if (control == CC_GroupBox && part == SC_GroupBoxLabel && rect.isValid())
            rect.adjust(0, 0, 2, 0);
        return rect;
    }

    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        QProxyStyle::drawControl(element, option, painter, widget);
        if (element == CE_PushButton && (option->state & State_HasFocus) &&
            (option->state & State_KeyboardFocusChange))
            AppGuards::drawFocusRing(*painter, option->rect, option->palette);
        // A text box's frame marks the focus as a text field's does (Fusion
        // leaves it plain, with only the text cursor inside).
        if (element == CE_ShapedFrame && (option->state & State_HasFocus) &&
            (qobject_cast<const QPlainTextEdit*>(widget) || qobject_cast<const QTextEdit*>(widget)))
            AppGuards::drawFocusRing(*painter, option->rect, option->palette);
    }
};

class Guard : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* object, QEvent* event) override {
        switch (event->type()) {
        case QEvent::KeyPress:
            // Asked of the window with the keyboard, as the Menu key asks it:
            // its focused control opens its menu, or passes the request on to
            // those holding it. A control that records keys (a hotkey
            // recorder holding the keyboard) has the keys themselves.
            if (asksForContextMenu(event) && object->isWindowType() &&
                !QWidget::keyboardGrabber()) {
                auto* window = static_cast<QWindow*>(object);
                const QPoint centre(window->width() / 2, window->height() / 2);
                QContextMenuEvent menu(QContextMenuEvent::Keyboard, centre,
                                       window->mapToGlobal(centre),
                                       static_cast<QKeyEvent*>(event)->modifiers());
                QCoreApplication::sendEvent(window, &menu);
                return true;
            }
            break;
        case QEvent::FocusIn:
            // A control the keyboard reaches is on view, also when the focus
            // came into its page from outside (a tab, a button above it).
            if (object->isWidgetType() &&
                static_cast<QFocusEvent*>(event)->reason() != Qt::MouseFocusReason) {
                auto* widget = static_cast<QWidget*>(object);
                for (QWidget* up = widget->parentWidget(); up && !up->isWindow();
                     up = up->parentWidget())
                    if (auto* area = qobject_cast<QScrollArea*>(up))
                        area->ensureWidgetVisible(widget, 0, 0);
            }
            break;
        case QEvent::Polish:
            // A page that scrolls is no control: the Tab key passes over it
            // to the controls it holds, which it scrolls into view as each
            // takes the focus (a stop of its own would show nothing).
            if (auto* area = qobject_cast<QScrollArea*>(object);
                area && area->focusPolicy() != Qt::NoFocus)
                area->setFocusPolicy(Qt::NoFocus);
            if (changesWithWheel(object)) {
                auto* control = static_cast<QWidget*>(object);
                if ((control->focusPolicy() & Qt::WheelFocus) == Qt::WheelFocus)
                    control->setFocusPolicy(Qt::StrongFocus);
            }
            break;
        case QEvent::Wheel:
            if (changesWithWheel(object) && !hasFocusWithin(static_cast<QWidget*>(object))) {
                // Ignored, so that Qt hands it on to the control's parents.
                event->ignore();
                return true;
            }
            break;
        case QEvent::Show:
            if (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow()) {
                object->setProperty(shownAtLevel, loopLevel());
                ScreenFit::shown(static_cast<QWidget*>(object));
            }
            break;
        case QEvent::Resize:
        case QEvent::Move:
            // Sent by Qt itself when the program resizes or moves a shown
            // window; the window manager's own changes come from the X server.
            if (!event->spontaneous() && object->isWidgetType() &&
                static_cast<QWidget*>(object)->isWindow() &&
                static_cast<QWidget*>(object)->isVisible())
                ScreenFit::changed(static_cast<QWidget*>(object));
            break;
        case QEvent::DeferredDelete:
            if (object->isWidgetType() && static_cast<QWidget*>(object)->isWindow() &&
                !canDeleteNow(static_cast<QWidget*>(object))) {
                QTimer::singleShot(retryMs, object, [object] {
                    QCoreApplication::postEvent(object, new QDeferredDeleteEvent);
                });
                return true;
            }
            break;
        default:
            break;
        }
        return false;
    }
};

} // namespace

namespace AppGuards {

void drawFocusRing(QPainter& painter, const QRect& rect, const QPalette& palette) {
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setBrush(Qt::NoBrush);
    painter.setPen(QPen(palette.color(QPalette::Highlight), 2));
    painter.drawRoundedRect(QRectF(rect).adjusted(1, 1, -1, -1), 4, 4);
    painter.restore();
}

void install() {
    static QPointer<Guard> guard;
    if (guard || !qApp)
        return;
    guard = new Guard(qApp);
    qApp->installEventFilter(guard);
    if (auto* application = qobject_cast<QApplication*>(qApp);
        application && !dynamic_cast<LegibleStyle*>(QApplication::style()))
        QApplication::setStyle(new LegibleStyle(QApplication::style()->name())); // the user's own
}

} // namespace AppGuards
