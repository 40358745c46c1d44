#include "system/CopyHUD.h"

#include "platform/desktop/WindowFocus.h"
#include "platform/look/Style.h"
#include "platform/look/Symbols.h"
#include "system/Clipboard.h"
#include "system/QuickLauncher.h"

#include <QApplication>
#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QScreen>
#include <QTimer>
#include <QWidget>

namespace {

constexpr int horizontalPadding = 14;
constexpr int verticalPadding = 10;
constexpr int iconSize = 26;
constexpr int spacing = 12;
constexpr int lineSpacing = 2;
constexpr qreal cornerRadius = 14;

class HUDPanel : public QWidget {
public:
    HUDPanel()
        : QWidget(nullptr, WindowFocus::withoutKeyboardKind() | Qt::FramelessWindowHint |
                               Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus |
                               Qt::WindowTransparentForInput | Qt::X11BypassWindowManagerHint) {
        // A tool-tip window is never activated by Qt itself, and bypassing the
        // window manager keeps it on every workspace, above full-screen
        // windows, and out of reach of a window manager that hands out focus
        // (on Wayland it is an on-screen display, see WindowFocus).
        setAttribute(Qt::WA_ShowWithoutActivating);
        setAttribute(Qt::WA_TranslucentBackground);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setFocusPolicy(Qt::NoFocus);
        setFixedSize(CopyHUD::width, CopyHUD::height);
        setObjectName(QStringLiteral("CopyHUD"));
    }

    void setContent(const QString& title, const QString& subtitle, bool done) {
        title_ = title;
        subtitle_ = subtitle;
        done_ = done;
        // Every word shows: a reason longer than a line wraps, and the
        // panel grows downwards to hold it.
        const Text text = layout();
        setFixedSize(CopyHUD::width, qMax(CopyHUD::height, text.height + 2 * verticalPadding));
        update();
    }

    // How much of the drawing shows, 0 to 1. The fade is drawn rather than
    // asked of the window system: Qt on Wayland cannot set a window's
    // opacity (and says so at every step), while the alpha of what a
    // translucent window draws goes to the compositor everywhere.
    void setOpacity(qreal opacity) {
        if (qFuzzyCompare(opacity_, opacity)) return;
        opacity_ = opacity;
        update();
    }
    qreal opacity() const { return opacity_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setOpacity(opacity_);
        const QPalette pal = palette();

        // A light frosted plate: the window colour, mostly opaque, so the
        // text stays legible over whatever lies below.
        QPainterPath plate;
        plate.addRoundedRect(QRectF(rect()).adjusted(0.25, 0.25, -0.25, -0.25), cornerRadius,
                             cornerRadius);
        QColor fill = pal.color(QPalette::Window);
        fill.setAlphaF(0.92);
        p.fillPath(plate, fill);
        p.setPen(QPen(Style::color(Style::SemanticColor::quaternary, pal), 0.5));
        p.drawPath(plate);

        const int iconY = (height() - iconSize) / 2;
        // A warning where the code went nowhere: no green check for it.
        p.drawPixmap(horizontalPadding, iconY,
                     done_ ? Symbols::pixmap(QStringLiteral("checkmark.circle.fill"), iconSize,
                                             Style::color(Style::SemanticColor::green, pal),
                                             devicePixelRatioF())
                           : Symbols::pixmap(QStringLiteral("exclamationmark.triangle.fill"),
                                             iconSize,
                                             Style::color(Style::SemanticColor::orange, pal),
                                             devicePixelRatioF()));

        const Text text = layout();
        const int y = qMax(verticalPadding, (height() - text.height) / 2);
        p.setFont(text.titleFont);
        p.setPen(Style::color(Style::SemanticColor::primary, pal));
        p.drawText(text.title.translated(0, y), textFlags, title_);
        p.setFont(text.subtitleFont);
        p.setPen(Style::color(Style::SemanticColor::secondary, pal));
        p.drawText(text.subtitle.translated(0, y), textFlags, subtitle_);
    }

private:
    static constexpr int textFlags = Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap;

    // Where the title and the subtitle go, from the top of the text block,
    // each as many lines as its words take at the panel's width.
    struct Text {
        QFont titleFont = Style::font(Style::TextStyle::headline);
        QFont subtitleFont = Style::font(Style::TextStyle::caption);
        QRect title;
        QRect subtitle;
        int height = 0;
    };
    Text layout() const {
        Text text;
        const int textX = horizontalPadding + iconSize + spacing;
        const int textWidth = CopyHUD::width - textX - horizontalPadding;
        const auto lines = [&](const QFont& font, const QString& words) {
            const QFontMetrics metrics(font);
            const QRect needed =
                metrics.boundingRect(QRect(0, 0, textWidth, 100000), textFlags, words);
            return qMax(metrics.height(), needed.height());
        };
        text.title = QRect(textX, 0, textWidth, lines(text.titleFont, title_));
        text.subtitle = QRect(textX, text.title.bottom() + 1 + lineSpacing, textWidth,
                              lines(text.subtitleFont, subtitle_));
        text.height = text.subtitle.bottom() + 1;
        return text;
    }

    QString title_;
    QString subtitle_;
    bool done_ = true;
    qreal opacity_ = 0;
};

} // namespace

CopyHUD& CopyHUD::shared() {
    // Deliberately never destroyed: the panel is a top-level widget, which
    // must not outlive QApplication's teardown by being deleted after it.
    static CopyHUD* instance = new CopyHUD;
    return *instance;
}

CopyHUD::CopyHUD() = default;

void CopyHUD::ensurePanel() {
    if (panel_) return;
    auto* panel = new HUDPanel;
    panel_ = panel;
    fade_ = new QVariantAnimation(panel);
    connect(fade_, &QVariantAnimation::valueChanged, panel,
            [panel](const QVariant& value) { panel->setOpacity(value.toReal()); });
    dismissTimer_ = new QTimer(panel);
    dismissTimer_->setSingleShot(true);
    // When the program quits through its event loop the panel goes with it;
    // otherwise it stays until the process ends.
    connect(qApp, &QCoreApplication::aboutToQuit, panel, &QObject::deleteLater);
}

QPoint CopyHUD::position() const {
    // The screen the user works on: the one holding the window in front,
    // else the pointer's; the confirmation shows where the eyes are.
    QScreen* screen = QuickLauncher::workScreen(WindowFocus::activeWindow());
    if (!screen && !QGuiApplication::screens().isEmpty()) screen = QGuiApplication::screens().first();
    if (!screen) return panel_->pos(); // no screen at all: stay where it was
    const QRect area = screen->availableGeometry();
    return {area.x() + (area.width() - width) / 2, area.top() + topMargin};
}

void CopyHUD::showCopy(bool copied, const QString& title, const QString& subtitle,
                       int durationMs) {
    if (copied)
        present(title, subtitle, durationMs, true);
    else
        present(Clipboard::notCopiedTitle(), Clipboard::notCopiedHint(), durationMs, false);
}

void CopyHUD::show(const QString& title, const QString& subtitle, int durationMs) {
    present(title, subtitle, durationMs, true);
}

void CopyHUD::present(const QString& title, const QString& subtitle, int durationMs, bool done) {
    if (!WindowFocus::canShowWithoutKeyboard()) return;
    ensurePanel();
    title_ =
        QCoreApplication::translate("CopyHUD", title.toUtf8().constData(), "Hotkey copy HUD title");
    subtitle_ = subtitle;
    done_ = done;
    static_cast<HUDPanel*>(panel_.data())->setContent(title_, subtitle_, done_);

    // A fade-out still running for the previous message is simply overtaken.
    fade_->stop();
    fade_->disconnect(this);
    static_cast<HUDPanel*>(panel_.data())->setOpacity(0.0);
    WindowFocus::showWithoutKeyboard(panel_, position());
    panel_->raise();
    fade_->setDuration(fadeInMs);
    fade_->setStartValue(0.0);
    fade_->setEndValue(1.0);
    fade_->start();

    const qint64 generation = ++generation_;
    dismissTimer_->disconnect(this);
    dismissTimer_->stop();
    connect(dismissTimer_, &QTimer::timeout, this, [this, generation] { dismiss(generation); });
    dismissTimer_->start(qMax(0, durationMs));
}

void CopyHUD::dismiss(qint64 generation) {
    if (!panel_ || generation != generation_) return;
    fade_->stop();
    fade_->setDuration(fadeOutMs);
    fade_->setStartValue(opacity());
    fade_->setEndValue(0.0);
    connect(
        fade_, &QVariantAnimation::finished, this,
        [this, generation] {
            if (panel_ && generation == generation_) panel_->hide();
        },
        Qt::SingleShotConnection);
    fade_->start();
}

bool CopyHUD::isShowing() const {
    return panel_ && panel_->isVisible();
}

QString CopyHUD::title() const {
    return title_;
}

QString CopyHUD::subtitle() const {
    return subtitle_;
}

qreal CopyHUD::opacity() const {
    return panel_ ? static_cast<HUDPanel*>(panel_.data())->opacity() : 0.0;
}

QWidget* CopyHUD::panel() const {
    return panel_;
}
