/*
 * Shows the security audit log as a list, newest first, under a banner that says whether the log
 * passed its integrity check. Each showing starts a background snapshot of the log; only the
 * latest one to finish without failing is applied, which fills TimelineModel, refreshes the banner
 * and emits loaded. TimelineModel turns each entry into a title, symbol and colour through look
 * and a time through timeText; TimelineDelegate measures and paints each row with wrapped title
 * and detail, the time at the right and a divider below. The fault kept from the snapshot, through
 * isIntact, chooses the banner's heading, text and symbol.
 */
#include "menubar/SecurityTimelineMacView.h"

#include "core/Background.h"
#include "menubar/SettingsParts.h"
#include "platform/look/Symbols.h"

#include <QAbstractListModel>
#include <QDir>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPainter>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

using Style::SemanticColor;

// The rows of the list: the snapshot's entries, newest first.
class TimelineModel : public QAbstractListModel {
public:
    // Custom roles start at Qt::UserRole so they cannot collide with Qt's own; the delegate reads
    // each field by these names.
    enum Role { detailRole = Qt::UserRole, timeRole, symbolRole, colourRole };

    using QAbstractListModel::QAbstractListModel;

    // A full reset, since each snapshot replaces the whole list; views then query every row again.
    void setEntries(const QList<AuditEntry>& entries) {
        beginResetModel();
        m_entries = entries;
        endResetModel();
    }

    // A flat list: any valid parent has no children.
    int rowCount(const QModelIndex& parent = {}) const override {
        return parent.isValid() ? 0 : int(m_entries.size());
    }

    QVariant data(const QModelIndex& index, int role) const override {
        if (!index.isValid() || index.row() >= m_entries.size())
            return {};
        // Rows read the entries back to front: with 3 entries, row 0 is entry 2 and row 2 is entry
        // 0.
        const AuditEntry& entry = m_entries[m_entries.size() - 1 - index.row()];
        const SecurityTimelineMacView::EventLook look = SecurityTimelineMacView::look(entry.type);
        switch (role) {
        case Qt::DisplayRole:
            return look.title;
        // Title, the detail when there is one, and the time joined with commas, so a screen reader
        // hears the whole row that paint shows.
        case Qt::AccessibleTextRole: {
            QStringList parts{look.title};
            if (!entry.detail.isEmpty())
                parts << entry.detail;
            parts << SecurityTimelineMacView::timeText(entry.unixMillis);
            return parts.join(QStringLiteral(", "));
        }
        case detailRole:
            return entry.detail;
        case timeRole:
            return SecurityTimelineMacView::timeText(entry.unixMillis);
        case symbolRole:
            return look.symbol;
        case colourRole:
            // Passed as an int; paint casts it back to SemanticColor.
            return int(look.colour);
        default:
            return {};
        }
    }

private:
    QList<AuditEntry> m_entries;
};

namespace {

// Row spacing in pixels; sizeHint and paint both use these, so a change moves the measured and the
// painted layout together.
constexpr int rowPadding = 3;
constexpr int rowGap = 12; // between a row and its divider, and the divider and the next row
constexpr int symbolColumn = 20;
constexpr int columnGap = 10;

// One row: the symbol, the title over the detail, the time at the right, and
// a divider beneath.
class TimelineDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Height is padding above and below, the title, one pixel and the detail when there is one,
    // the gap on each side of the divider, and the divider's pixel. Example: a 17-pixel title
    // without detail gives 6 + 17 + 24 + 1 = 48.
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override {
        const Texts texts = layOut(option, index);
        return {texts.width, rowPadding * 2 + texts.title.height() +
                                 (texts.detail.isEmpty() ? 0 : 1 + texts.detail.height()) +
                                 rowGap * 2 + 1};
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override {
        painter->save();
        const QPalette& palette = option.palette;
        const QRect rect = option.rect;
        const int top = rect.top() + rowPadding;
        const QFontMetrics titleMetrics(titleFont());
        const QFontMetrics captionMetrics(captionFont());
        const Texts texts = layOut(option, index);

        // The time is measured with the same caption font as layOut, so the text column ends where
        // the time begins.
        const QString time = index.data(TimelineModel::timeRole).toString();
        const int timeWidth = captionMetrics.horizontalAdvance(time);
        painter->setFont(captionFont());
        painter->setPen(Style::color(SemanticColor::tertiary, palette));
        painter->drawText(QRect(rect.right() - timeWidth, top, timeWidth, captionMetrics.height()),
                          Qt::AlignRight | Qt::AlignTop, time);

        // The symbol is a square one title line tall, centred in the 20-pixel column: a side of 16
        // leaves 2 pixels on the left.
        const int side = titleMetrics.height();
        const QColor tint = Style::color(
            SemanticColor(index.data(TimelineModel::colourRole).toInt()), palette);
        const QPixmap symbol = Symbols::pixmap(index.data(TimelineModel::symbolRole).toString(),
                                               side, tint, painter->device()->devicePixelRatioF());
        painter->drawPixmap(rect.left() + (symbolColumn - side) / 2, top, symbol);

        // Title and detail whole, wrapped to as many lines as they take.
        const int textLeft = rect.left() + symbolColumn + columnGap;
        painter->setFont(titleFont());
        painter->setPen(palette.color(QPalette::WindowText));
        SettingsParts::drawWrapped(painter, texts.title.translated(textLeft, top),
                          index.data().toString());
        const QString detail = index.data(TimelineModel::detailRole).toString();
        if (!detail.isEmpty()) {
            painter->setFont(captionFont());
            painter->setPen(Style::color(SemanticColor::secondary, palette));
            SettingsParts::drawWrapped(
                painter, texts.detail.translated(textLeft, top + texts.title.height() + 1), detail);
        }

        // rowGap above the bottom, matching the rowGap * 2 + 1 that sizeHint adds for the divider.
        const int dividerY = rect.bottom() - rowGap;
        painter->setPen(palette.color(QPalette::Mid));
        painter->drawLine(rect.left(), dividerY, rect.right(), dividerY);
        painter->restore();
        // Where the keyboard is, for those who move through the events.
        if ((option.state & QStyle::State_HasFocus) && option.widget && option.widget->hasFocus())
            Style::drawFocusRing(*painter, rect, palette);
    }

private:
    // Where the title and the detail go, from the text column's top left,
    // in a row as wide as the list shows.
    struct Texts {
        int width;
        QRect title;
        QRect detail; // empty without a detail
    };
    // Measures against the viewport's width rather than the row's rect, so sizeHint and paint
    // agree. Text width is the row less the symbol column, two gaps and the time, never below 40:
    // a 400-pixel viewport with an 80-pixel time leaves 400 - 20 - 10 - 80 - 10 = 280.
    static Texts layOut(const QStyleOptionViewItem& option, const QModelIndex& index) {
        const auto* view = qobject_cast<const QAbstractItemView*>(option.widget);
        const int width = view ? view->viewport()->width() : option.rect.width();
        const QFontMetrics captionMetrics(captionFont());
        const int timeWidth =
            captionMetrics.horizontalAdvance(index.data(TimelineModel::timeRole).toString());
        const int textWidth = qMax(40, width - symbolColumn - columnGap - timeWidth - columnGap);
        const auto measure = [textWidth](const QFont& font, const QString& text) {
            return QRect(0, 0, textWidth, SettingsParts::wrappedHeight(font, textWidth, text));
        };
        const QString detail = index.data(TimelineModel::detailRole).toString();
        return {width, measure(titleFont(), index.data().toString()),
                detail.isEmpty() ? QRect() : measure(captionFont(), detail)};
    }
    // The fonts sizeHint, layOut and paint measure and draw with; changing one keeps all three in
    // step.
    static QFont titleFont() { return Style::font(Style::TextStyle::callout, QFont::Medium); }
    static QFont captionFont() { return Style::font(Style::TextStyle::caption); }
};

// Secondary-coloured caption text that wraps to the width it is given.
QLabel* captionLabel(const QString& text) {
    QLabel* label = Style::label(text, Style::TextStyle::caption, SemanticColor::secondary);
    label->setWordWrap(true);
    return label;
}

} // namespace

// A known type gets its own symbol, colour and a title translated at lookup, the titles being
// marked for translation by QT_TR_NOOP; any other type gets a plain circle in the secondary colour
// and its raw type string as the title.
SecurityTimelineMacView::EventLook SecurityTimelineMacView::look(const QString& type) {
    struct Known {
        const char* type;
        const char* symbol;
        SemanticColor colour;
        const char* title;
    };
    static const Known known[] = {
        {"account.added", "plus.circle.fill", SemanticColor::green,
         QT_TR_NOOP("Account added")},
        {"account.imported", "square.and.arrow.down.fill", SemanticColor::green,
         QT_TR_NOOP("Accounts imported")},
        {"account.edited", "pencil.circle.fill", SemanticColor::blue,
         QT_TR_NOOP("Account edited")},
        {"account.deleted", "trash.circle.fill", SemanticColor::red,
         QT_TR_NOOP("Account moved to Recently Deleted")},
        {"account.restored", "arrow.uturn.backward.circle.fill", SemanticColor::green,
         QT_TR_NOOP("Account restored")},
        {"account.erased", "xmark.circle.fill", SemanticColor::red,
         QT_TR_NOOP("Account permanently erased")},
        {"backup.exported", "externaldrive.fill.badge.checkmark", SemanticColor::indigo,
         QT_TR_NOOP("Encrypted backup exported")},
        {"passkey.deleted", "person.badge.key.fill", SemanticColor::orange,
         QT_TR_NOOP("Passkey deleted")},
    };
    for (const Known& entry : known)
        if (type == QLatin1String(entry.type))
            return {QLatin1String(entry.symbol), entry.colour, tr(entry.title)};
    return {QStringLiteral("circle.fill"), SemanticColor::secondary, type};
}

// The format is chosen from the locale, not taken from it whole: a short date with 'M' before 'd'
// gives "MMM d", anything else (including a format lacking either letter) "d MMM"; a short time
// containing 'a' or 'A' gives "h:mm AP", otherwise "HH:mm". Both are joined by ", " and rendered
// in local time.
QString SecurityTimelineMacView::timeText(qint64 unixMillis, const QLocale& locale) {
    const QDateTime when = QDateTime::fromMSecsSinceEpoch(unixMillis).toLocalTime();
    // The locale's short date tells whether the day or the month comes
    // first; its short time whether it counts hours to 12 with a marker.
    const QString dateFormat = locale.dateFormat(QLocale::ShortFormat);
    const qsizetype day = dateFormat.indexOf(QLatin1Char('d'));
    const qsizetype month = dateFormat.indexOf(QLatin1Char('M'));
    const QString dayMonth = day >= 0 && month >= 0 && month < day ? QStringLiteral("MMM d")
                                                                    : QStringLiteral("d MMM");
    const QString timeFormat = locale.timeFormat(QLocale::ShortFormat);
    const bool twelveHours = timeFormat.contains(QLatin1Char('a'), Qt::CaseInsensitive);
    const QString clock = twelveHours ? QStringLiteral("h:mm AP") : QStringLiteral("HH:mm");
    return locale.toString(when, dayMonth + QStringLiteral(", ") + clock);
}

// Builds the banner, the empty-log message, the list and the footnote; the log is first read only
// when the view is shown.
SecurityTimelineMacView::SecurityTimelineMacView(SecurityLog& log, QWidget* parent)
    : QWidget(parent), m_log(log) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(20, 20, 20, 20);
    column->setSpacing(12);

    QWidget* banner = SettingsParts::roundedPanel(SettingsParts::panelFill(this));
    auto* bannerRow = new QHBoxLayout(banner);
    bannerRow->setContentsMargins(12, 12, 12, 12);
    bannerRow->setSpacing(10);
    m_bannerSymbol = new QLabel;
    m_bannerSymbol->setAccessibleName(QString()); // the heading says it
    bannerRow->addWidget(m_bannerSymbol, 0, Qt::AlignVCenter);
    auto* bannerTexts = new QVBoxLayout;
    bannerTexts->setSpacing(2);
    m_bannerTitle = Style::label(QString(), Style::TextStyle::body, std::nullopt, QFont::DemiBold);
    bannerTexts->addWidget(m_bannerTitle);
    m_bannerText = captionLabel(QString());
    bannerTexts->addWidget(m_bannerText);
    bannerRow->addLayout(bannerTexts, 1);
    column->addWidget(banner);

    m_empty = Style::label(tr("No events yet. Add, edit, or export accounts and they'll appear "
                              "here."),
                           Style::TextStyle::body, SemanticColor::secondary);
    m_empty->setWordWrap(true);
    m_empty->setContentsMargins(0, 8, 0, 8);
    column->addWidget(m_empty);

    // The model is owned by this view and the delegate by the list.
    m_model = new TimelineModel(this);
    m_list = new QListView;
    m_list->setAccessibleName(tr("Security Timeline"));
    m_list->setModel(m_model);
    m_list->setItemDelegate(new TimelineDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    // Rows are for reading only; nothing in them can be selected.
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->setUniformItemSizes(false);
    // Rows are measured a batch at a time between turns of the event loop:
    // a long timeline must not stop the window answering while it is laid out.
    m_list->setLayoutMode(QListView::Batched);
    m_list->setBatchSize(100);
    // Rows wrap to the list's width: laid out again when it changes.
    m_list->setResizeMode(QListView::Adjust);
    // A transparent viewport lets the view's own background show behind the rows.
    m_list->viewport()->setAutoFillBackground(false);
    column->addWidget(m_list, 1);

    column->addWidget(captionLabel(tr("Quillet keeps this log on this computer only. Codes and "
                                      "secrets are never logged.")));
    column->addStretch(0); // takes the room while the list is hidden

    // Nothing is loaded yet, so the empty message stays hidden and the list, still empty, is
    // shown.
    refresh();
}

// Every showing reads the log again, so events logged while the view was hidden appear when it
// comes back.
void SecurityTimelineMacView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    load();
}

void SecurityTimelineMacView::load() {
    // The background task is given only the log, not the widget.
    SecurityLog* log = &m_log;
    // Only the latest load is shown: an older snapshot finishing after it
    // would put back what it replaced. One that failed leaves the screen as
    // it was.
    const quint64 asked = ++m_loads;
    Background::run(
        this, [log] { return log->snapshot(); },
        [this, asked](const Background::Finished<SecurityLog::Snapshot>& snapshot) {
            // Example: loads 1 and 2 are started; if load 1 finishes last, m_loads is 2 and its
            // result is dropped.
            if (asked == m_loads && !snapshot.failed())
                apply(snapshot.value());
        });
}

void SecurityTimelineMacView::apply(const SecurityLog::Snapshot& snapshot) {
    m_entries = snapshot.entries;
    m_fault = snapshot.fault;
    m_loaded = true;
    m_model->setEntries(m_entries);
    refresh();
    // Emitted after refresh, so anything listening sees the banner already updated.
    emit loaded();
}

// Faults with the file itself (not a file, too large, unreadable, not UTF-8) read as a log that
// could not be read; every other non-intact state reads as a failed integrity check.
QString SecurityTimelineMacView::heading() const {
    if (isIntact()) return tr("Timeline integrity verified");
    switch (m_fault.kind) {
    case TimelineFault::notAFile:
    case TimelineFault::tooLarge:
    case TimelineFault::unreadable:
    case TimelineFault::notUtf8:
        return tr("The timeline could not be read");
    case TimelineFault::none:
    case TimelineFault::notAnEntry:
    case TimelineFault::brokenChain:
        break;
    }
    return tr("Integrity check failed");
}

QString SecurityTimelineMacView::explanation() const {
    if (isIntact())
        return tr("Every entry is hash-chained — edits or deletions would be detected.");
    const QString file = QDir::toNativeSeparators(m_log.path());
    QString why;
    switch (m_fault.kind) {
    case TimelineFault::notAFile:
        why = tr("%1 is not a regular file.").arg(file);
        break;
    case TimelineFault::tooLarge:
        // The byte limit divided by 2^20 gives whole megabytes, rounded down: 10485760 shows as
        // 10.
        why = tr("%1 is larger than %2 MB.")
                  .arg(file)
                  .arg(AuditLog::maximumFileSize / (1 << 20));
        break;
    case TimelineFault::unreadable:
        // qt_error_string turns the stored error number into the system's message.
        why = tr("Reading %1 failed: %2.").arg(file, qt_error_string(m_fault.error));
        break;
    case TimelineFault::notUtf8:
        why = tr("%1 is not UTF-8 text.").arg(file);
        break;
    case TimelineFault::notAnEntry:
    case TimelineFault::none:
    case TimelineFault::brokenChain:
        why = tr("The log doesn't match its hash chain. It may have been modified outside the "
                 "app.");
        // Where, when the reader could tell: a line that is no entry at all,
        // or an entry whose hash does not follow the one before.
        if (m_fault.line > 0)
            why += QLatin1Char(' ') + (m_fault.kind == TimelineFault::notAnEntry
                                           ? tr("Line %1 is not an entry of the timeline.")
                                           : tr("The chain breaks at line %1."))
                                          .arg(m_fault.line);
        break;
    }
    // Every non-intact state ends with the same notice that recording has stopped.
    return why + QLatin1Char(' ') + tr("New events are not being recorded.");
}

void SecurityTimelineMacView::refresh() {
    // The symbol is as tall as a line of title3 text; green seal when intact, orange triangle
    // otherwise.
    const int side = QFontMetrics(Style::font(Style::TextStyle::title3)).height();
    m_bannerSymbol->setPixmap(Symbols::pixmap(
        isIntact() ? QStringLiteral("checkmark.seal.fill")
                 : QStringLiteral("exclamationmark.triangle.fill"),
        side, Style::color(isIntact() ? SemanticColor::green : SemanticColor::orange),
        devicePixelRatioF()));
    m_bannerTitle->setText(heading());
    m_bannerText->setText(explanation());
    // Only a timeline that was read and holds nothing is empty: one that
    // could not be read, or is broken, says so in the banner alone.
    const bool empty = m_loaded && m_entries.isEmpty() && isIntact();
    m_empty->setVisible(empty);
    m_list->setVisible(!empty);
}
