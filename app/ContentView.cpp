/*
 * The main window's list of accounts: a header with a folder filter, a search field and an Add
 * button; a stacked area showing either the rows or one of three pages that say why none are
 * listed; problem lines below; and a notice that fades in near the bottom edge. AccountListModel
 * filters and sorts the store's accounts, and each accountsChanged from it runs refresh(), which
 * picks the page and hands RowList the visible IDs with every row's top. RowList builds rows
 * through makeRow() and fills them through fillRow(), which reads m_visible as refresh() last set
 * it. Clock ticks reach shown rows; user actions go to the store, and failures reach the error
 * line through act(). At most one sheet (edit, add or QR) is open, held in m_sheet.
 */
#include "app/ContentView.h"

#include "app/AccountRow.h"
#include "app/CopiedMark.h"
#include "app/EditAccountSheet.h"
#include "app/RowList.h"
#include "app/StoreProblemLine.h"
#include "app/TickingClock.h"
#include "core/AccountListModel.h"
#include "core/AccountStore.h"
#include "core/VaultHome.h"
#include "intake/AccountQRView.h"
#include "intake/AddAccountSheet.h"
#include "platform/files/UserDefaults.h"
#include "platform/look/ScreenReader.h"
#include "platform/look/Style.h"
#include "platform/look/Symbols.h"

#include <QDrag>
#include <QDragEnterEvent>
#include <QFrame>
#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QParallelAnimationGroup>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QShortcut>
#include <QStackedWidget>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <memory>

namespace {

// Room around the rows, inside the list.
constexpr int rowsMarginX = 8;
constexpr int rowsMarginY = 6;

// Marks a drag as this view's own account reorder: startDrag() puts the account ID's bytes under
// this format, and only data carrying it is accepted when dragged over the view.
const QString dragMimeType = QStringLiteral("application/x-quillet-account-id");

// The notice's distance from the window's bottom edge, and the room around it
// for its shadow.
constexpr int toastBottom = 16;
// Both the host's layout margin and the capsule's inset inside the host, so the shadow has room to
// spread; placeToast() adds it back so the capsule itself, not the host, sits toastBottom above
// the window's edge.
constexpr int toastShadowRoom = 10;

// The notice's capsule and its soft shadow (radius 6, 3 points down, black
// at a third), drawn behind the text. Drawn rather than a graphics effect:
// the notice fades through an effect of its own, and effects do not nest.
class NoticeBubble : public QWidget {
public:
    explicit NoticeBubble(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // Inset by the same room the host's layout leaves around the label, so the label's text
        // sits inside the capsule.
        const QRectF capsule = QRectF(rect()).adjusted(toastShadowRoom, toastShadowRoom,
                                                       -toastShadowRoom, -toastShadowRoom);
        // A corner radius of half the height gives round ends: a capsule 40 high gets radius 20.
        const auto rounded = [](const QRectF& r) {
            QPainterPath path;
            path.addRoundedRect(r, r.height() / 2, r.height() / 2);
            return path;
        };
        // Layers of growing size and equal faintness: dark under the capsule,
        // fading out over the radius.
        constexpr int radius = 6;
        // Seven layers, i from 6 down to 0, each 3 down from the capsule and i larger on every
        // side, each at 0.33/7 (about 0.047) alpha; where all seven overlap they stack to about
        // 0.29, and toward the outer edge fewer reach, so the shadow thins out.
        for (int i = radius; i >= 0; --i) {
            QColor shade(Qt::black);
            shade.setAlphaF(0.33f / (radius + 1));
            painter.fillPath(rounded(capsule.translated(0, 3).adjusted(-i, -i, i, i)), shade);
        }
        // The capsule is filled after the shadow, in the window's colour, so the shadow shows only
        // around it.
        painter.fillPath(rounded(capsule), palette().color(QPalette::Window));
        painter.setPen(QPen(QColor(0, 0, 0, 40), 1));
        // Inset by half a pixel so the 1-pixel pen falls on whole pixels instead of blurring over
        // two.
        painter.drawPath(rounded(capsule.adjusted(0.5, 0.5, -0.5, -0.5)));
    }
};

} // namespace

// The model and the copied mark are built in the initialiser list because buildHeader() connects
// to m_list and the row hooks read m_copied.
ContentView::ContentView(AccountStore& store, TickingClock& clock, UserDefaults& defaults,
                         QWidget* parent)
    : QWidget(parent), m_store(store), m_clock(clock), m_defaults(defaults),
      m_list(new AccountListModel(store, defaults, AccountListModel::Ordering::bySortSetting, this)),
      m_copied(new CopiedMark(copiedMarkMs, this)) {
    setAcceptDrops(true);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(buildHeader());
    column->addWidget(Style::divider(this));

    // refresh() shows exactly one of these four pages at a time, chosen by the model's emptiness.
    m_listArea = new QStackedWidget(this);
    m_emptyState = buildEmptyState();
    m_noMatchState = buildNoMatchState();
    m_vaultState = buildVaultState();
    m_rowList = new RowList(this);
    m_rowList->container()->setObjectName(QStringLiteral("accountList"));
    m_rowList->setRowMargins(rowsMarginX, rowsMarginY);
    // A few rows beyond each edge exist too, ready as the list scrolls.
    m_rowList->setOverscan(2);
    // RowList asks for rows only through these two hooks; the static_cast holds because makeRow()
    // only ever makes AccountRows.
    m_rowList->makeRow = [this](QWidget* container) { return makeRow(container); };
    m_rowList->fillRow = [this](QWidget* row, qsizetype index) {
        fillRow(static_cast<AccountRow*>(row), index);
    };
    m_listPage = m_rowList;
    m_listArea->addWidget(m_emptyState);
    m_listArea->addWidget(m_noMatchState);
    m_listArea->addWidget(m_vaultState);
    m_listArea->addWidget(m_listPage);
    column->addWidget(m_listArea, 1);

    // The line act() reports failed store operations to, each with the sentence it is given.
    m_errorLine = new StoreProblemLine(m_store, StoreProblemLine::Scope::list, this);
    column->addWidget(m_errorLine);

    // Its text and visibility are set by refreshUnreadableLine().
    m_unreadableLine = StoreProblemLine::noticeLine(QStringLiteral("unreadableLine"), this);
    column->addWidget(m_unreadableLine);
    // The start that began a file keychain says what it is, once the
    // keychain has been chosen.
    m_fileKeychainLine = StoreProblemLine::noticeLine(QStringLiteral("fileKeychainLine"), this);
    // Shown by refreshVaultState() only once the vault is no longer opening and a notice exists.
    m_fileKeychainLine->hide();
    column->addWidget(m_fileKeychainLine);
    column->addWidget(StoreProblemLine::settingsLine(m_defaults, this));

    // The notice fades as a whole (its host, which draws the capsule and the
    // shadow in the room it leaves around the text).
    m_toastHost = new NoticeBubble(this);
    // The margins are the shadow's room; the bubble paints its capsule inside them and its shadow
    // in them.
    auto* toastRoom = new QVBoxLayout(m_toastHost);
    toastRoom->setContentsMargins(toastShadowRoom, toastShadowRoom, toastShadowRoom,
                                  toastShadowRoom);
    m_toast = new QLabel(m_toastHost);
    m_toast->setObjectName(QStringLiteral("deletedToast"));
    m_toast->setTextFormat(Qt::PlainText);
    m_toast->setFont(Style::font(Style::TextStyle::callout));
    m_toast->setContentsMargins(16, 10, 16, 10);
    toastRoom->addWidget(m_toast);
    // showToast() and hideToast() animate this effect's opacity; they find it again through
    // graphicsEffect().
    m_toastHost->setGraphicsEffect(new QGraphicsOpacityEffect(m_toastHost));
    // Hidden until the first notice; showToast() shows it.
    m_toastHost->hide();

    // The first nine visible accounts copy with Control+1 to Control+9.
    for (int digit = 1; digit <= 9; ++digit) {
        // Key codes for the digits are consecutive, so Key_0 + digit gives Key_1 to Key_9.
        auto* shortcut = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key(Qt::Key_0 + digit)), this);
        // Active wherever the keyboard is in the window, not only in the list.
        shortcut->setContext(Qt::WindowShortcut);
        connect(shortcut, &QShortcut::activated, this, [this, digit] {
            // Read from the model at the moment of the shortcut: Control+3 with two accounts
            // listed does nothing, with five it copies the third.
            const QList<Account> visible = visibleAccounts();
            if (digit <= visible.size())
                copy(visible[digit - 1]);
        });
    }

    // The list follows the store's accounts, folders and vault state and the
    // sort setting, once per change.
    connect(m_list, &AccountListModel::accountsChanged, this, &ContentView::refresh);
    // A new store error can change both the vault's state and how many items were unreadable.
    connect(&m_store, &AccountStore::lastErrorChanged, this, [this] {
        refreshUnreadableLine();
        refreshVaultState();
    });
    connect(&m_clock, &TickingClock::ticked, this, &ContentView::tick);
    // Only shown rows are updated here; rows filled later get the mark from fillRow().
    connect(m_copied, &CopiedMark::changed, this, [this] {
        for (AccountRow* row : rows())
            row->setCopied(m_copied->isOn(row->account().id));
    });
    // Sets up the header, the page and the rows before the model has changed anything.
    refresh();
}

std::optional<QUuid> ContentView::copiedAccountID() const { return m_copied->id(); }

// Lets tests shorten how long the copied mark and a notice stay.
void ContentView::setTimingsForTesting(int copiedMs, int toastMs) {
    m_copied->setDuration(copiedMs);
    m_toastMs = toastMs;
}

// MARK: - Header and states

QWidget* ContentView::buildHeader() {
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(12, 10, 12, 10);
    row->setSpacing(8);
    row->addWidget(Style::symbolLabel(QStringLiteral("key.horizontal.fill"), 20,
                               Style::color(Style::SemanticColor::accent), header));
    row->addWidget(Style::label(QStringLiteral("Quillet"), Style::TextStyle::headline));

    // Its menu is rebuilt by refreshHeader() every time it is about to show, so the folders and
    // counts are current when opened.
    m_folderMenu = new QToolButton(header);
    m_folderMenu->setObjectName(QStringLiteral("folderFilter"));
    m_folderMenu->setPopupMode(QToolButton::InstantPopup);
    m_folderMenu->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_folderMenu->setAutoRaise(true);
    m_folderMenu->setFont(Style::font(Style::TextStyle::subheadline));
    m_folderMenu->setIcon(Symbols::icon(QStringLiteral("folder")));
    m_folderMenu->setMenu(new QMenu(m_folderMenu));
    connect(m_folderMenu->menu(), &QMenu::aboutToShow, this, &ContentView::refreshHeader);
    row->addWidget(m_folderMenu);
    row->addStretch(1);

    auto* searchBox = new QFrame(header);
    searchBox->setObjectName(QStringLiteral("searchBox"));
    // Its field draws no frame: the box shows where the keyboard is.
    searchBox->setStyleSheet(QStringLiteral(
        "QFrame#searchBox { background: rgba(128,128,128,30); border-radius: 6px;"
        " border: 2px solid transparent; }"
        "QFrame#searchBox[focusWithin=\"true\"] { border-color: palette(highlight); }"));
    auto* search = new QHBoxLayout(searchBox);
    search->setContentsMargins(8, 4, 8, 4);
    search->setSpacing(6);
    search->addWidget(Style::symbolLabel(QStringLiteral("magnifyingglass"), 14,
                                  Style::color(Style::SemanticColor::secondary), searchBox));
    // Its text is the model's search text; Escape is handled in eventFilter().
    m_search = new QLineEdit(searchBox);
    m_search->setPlaceholderText(
        tr("Search (%1)")
            .arg(QKeySequence(Qt::CTRL | Qt::Key_F).toString(QKeySequence::NativeText)));
    m_search->setAccessibleName(m_search->placeholderText());
    m_search->setFrame(false);
    m_search->setFixedWidth(160);
    m_search->setStyleSheet(QStringLiteral("background: transparent;"));
    m_search->installEventFilter(this);
    Style::markFocusWithin(searchBox, m_search);
    // The model filters on every keystroke, not when Enter is pressed.
    connect(m_search, &QLineEdit::textChanged, m_list, &AccountListModel::setSearchText);
    search->addWidget(m_search);
    m_clearSearch = new QToolButton(searchBox);
    m_clearSearch->setAutoRaise(true);
    m_clearSearch->setToolTip(tr("Clear search"));
    m_clearSearch->setAccessibleName(m_clearSearch->toolTip());
    m_clearSearch->setIcon(Symbols::icon(QStringLiteral("xmark.circle.fill"),
                                         Style::color(Style::SemanticColor::secondary)));
    m_clearSearch->setFocusPolicy(Qt::NoFocus);
    // Clearing the field sends textChanged, which clears the model's search as well.
    connect(m_clearSearch, &QToolButton::clicked, this, [this] { m_search->clear(); });
    search->addWidget(m_clearSearch);
    row->addWidget(searchBox);

    m_add = new QPushButton(Symbols::icon(QStringLiteral("plus")), tr("Add"), header);
    m_add->setDefault(false);
    // Control+N adds an account from anywhere in the window.
    m_add->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_N));
    connect(m_add, &QPushButton::clicked, this, &ContentView::showAddSheet);
    row->addWidget(m_add);

    auto* focusSearch = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_F), this);
    focusSearch->setContext(Qt::WindowShortcut);
    // ShortcutFocusReason lets the field treat the focus as keyboard-driven.
    connect(focusSearch, &QShortcut::activated, this,
            [this] { m_search->setFocus(Qt::ShortcutFocusReason); });
    return header;
}

// A page of the list area that says why no account is listed: a symbol, a
// title and a message, centred, with room for buttons below (before the
// closing stretch the caller adds).
ContentView::StatePage ContentView::makeStatePage(const QString& title, const QString& message) {
    // The stretch added first, with the one the caller adds last, centres the content vertically.
    StatePage state;
    state.page = new QWidget(this);
    state.column = new QVBoxLayout(state.page);
    state.column->setSpacing(12);
    state.column->addStretch(1);
    state.column->addWidget(Style::symbolLabel(QStringLiteral("lock.shield"), 48,
                                        Style::color(Style::SemanticColor::secondary), state.page));
    state.title = Style::label(title, Style::TextStyle::title3);
    state.title->setAlignment(Qt::AlignCenter);
    state.title->setWordWrap(true);
    state.column->addWidget(state.title);
    state.message =
        Style::label(message, Style::TextStyle::callout, Style::SemanticColor::secondary);
    state.message->setAlignment(Qt::AlignCenter);
    state.message->setWordWrap(true);
    state.message->setContentsMargins(40, 0, 40, 0);
    state.column->addWidget(state.message);
    return state;
}

QWidget* ContentView::buildEmptyState() {
    const StatePage state = makeStatePage(
        tr("No accounts yet"),
        tr("Click Add to import a QR code, paste a setup link, or enter a key by hand."));
    // Saved so the empty page's button is reachable from the rest of the view.
    m_emptyAdd = new QPushButton(Symbols::icon(QStringLiteral("plus")), tr("Add account"), state.page);
    m_emptyAdd->setDefault(true); // the prominent look of a primary button
    connect(m_emptyAdd, &QPushButton::clicked, this, &ContentView::showAddSheet);
    state.column->addWidget(m_emptyAdd, 0, Qt::AlignHCenter);
    state.column->addStretch(1);
    return state.page;
}

// Why no accounts are shown while the vault could not be read: never the
// empty state, which would tell the user they have no accounts.
QWidget* ContentView::buildVaultState() {
    // Empty title and message; refreshVaultState() fills them from the model's vault notice.
    const StatePage state = makeStatePage(QString(), QString());
    m_vaultTitle = state.title;
    m_vaultTitle->setObjectName(QStringLiteral("vaultTitle"));
    m_vaultMessage = state.message;
    m_vaultMessage->setObjectName(QStringLiteral("vaultMessage"));
    auto* busy = new QProgressBar(state.page);
    // A range of 0 to 0 turns the bar into a busy indicator with no progress value.
    busy->setRange(0, 0);
    busy->setTextVisible(false);
    busy->setFixedSize(120, 8);
    busy->setAccessibleName(tr("Opening your keyring…"));
    m_vaultBusy = busy;
    state.column->addWidget(m_vaultBusy, 0, Qt::AlignHCenter);
    m_tryAgain = new QPushButton(tr("Try Again"), state.page);
    // The store is asked to open the vault again; its lastErrorChanged signal reaches
    // refreshVaultState().
    connect(m_tryAgain, &QPushButton::clicked, this, [this] { m_store.tryAgain(); });
    state.column->addWidget(m_tryAgain, 0, Qt::AlignHCenter);
    state.column->addStretch(1);
    return state.page;
}

QWidget* ContentView::buildNoMatchState() {
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setSpacing(10);
    column->addStretch(1);
    column->addWidget(Style::symbolLabel(QStringLiteral("magnifyingglass"), 28,
                                  Style::color(Style::SemanticColor::secondary), page));
    auto* title = Style::label(tr("No matches"), Style::TextStyle::headline);
    title->setAlignment(Qt::AlignCenter);
    column->addWidget(title);
    m_noMatchMessage =
        Style::label(QString(), Style::TextStyle::subheadline, Style::SemanticColor::secondary);
    m_noMatchMessage->setAlignment(Qt::AlignCenter);
    m_noMatchMessage->setWordWrap(true);
    column->addWidget(m_noMatchMessage);
    m_clearSearchLink = new QPushButton(tr("Clear search"), page);
    m_clearSearchLink->setFlat(true);
    m_clearSearchLink->setCursor(Qt::PointingHandCursor);
    // Clearing the search leaves the keyboard focus where it was.
    m_clearSearchLink->setFocusPolicy(Qt::NoFocus);
    // Drawn in the accent colour so the flat button reads as a link.
    QPalette link = m_clearSearchLink->palette();
    link.setColor(QPalette::ButtonText, Style::color(Style::SemanticColor::accent));
    m_clearSearchLink->setPalette(link);
    connect(m_clearSearchLink, &QPushButton::clicked, this, [this] { m_search->clear(); });
    column->addWidget(m_clearSearchLink, 0, Qt::AlignHCenter);
    column->addStretch(1);
    return page;
}

// MARK: - What is listed

AccountSort ContentView::sortOrder() const { return m_list->sortOrder(); }

// The model's current list, which may be newer than m_visible, the copy the rows were filled from.
QList<Account> ContentView::visibleAccounts() const { return m_list->accounts(); }

bool ContentView::canReorder() const { return m_list->canReorder(); }

QString ContentView::searchText() const { return m_search->text(); }

void ContentView::setSearchText(const QString& text) { m_search->setText(text); }

FolderFilter ContentView::folderFilter() const { return m_list->folderFilter(); }

// Setting the same filter sends no change from the model, so refresh() is called directly to bring
// the header back in line.
void ContentView::setFolderFilter(const FolderFilter& filter) {
    if (filter == m_list->folderFilter())
        refresh(); // the same choice again: the header still shows it
    else
        m_list->setFolderFilter(filter); // refreshes through the list
}

// A filter naming a folder that no longer exists in the store is titled as "All".
QString ContentView::folderMenuTitle() const {
    const FolderFilter filter = m_list->folderFilter();
    switch (filter.kind) {
    case FolderFilter::Kind::all:
        return tr("All");
    case FolderFilter::Kind::ungrouped:
        return tr("Ungrouped");
    case FolderFilter::Kind::folder:
        for (const Folder& folder : m_store.folders())
            if (folder.id == filter.folderID)
                return folder.name;
        return tr("All");
    }
    // Reached only by a filter kind outside the three cases above.
    return tr("All");
}

// Only the rows RowList has on show; setConcealed() reaches the spare ones through keptRows() as
// well.
QList<AccountRow*> ContentView::rows() const {
    return RowList::as<AccountRow>(m_rowList->shownRows());
}

// MARK: - Refreshing

void ContentView::refreshHeader() {
    const QList<Folder>& folders = m_store.folders();
    // With no folders the filter button is hidden entirely.
    m_folderMenu->setVisible(!folders.isEmpty());
    m_folderMenu->setText(folderMenuTitle());
    QMenu* menu = m_folderMenu->menu();
    // Cleared and rebuilt on every refresh and every opening.
    menu->clear();
    const FolderFilter current = m_list->folderFilter();
    // Goes through setFolderFilter(), so picking the current filter again still refreshes the
    // view.
    const auto choose = [this](FolderFilter filter) { setFolderFilter(filter); };
    menu->addAction(Symbols::icon(current == FolderFilter::all()
                                      ? QStringLiteral("checkmark")
                                      : QStringLiteral("square.grid.2x2")),
                    tr("All"), this, [choose] { choose(FolderFilter::all()); });
    for (const Folder& folder : folders) {
        const bool chosen = current == FolderFilter::folder(folder.id);
        // Each folder shows its count, for example "Work (3)"; the current one is ticked in place
        // of its symbol.
        menu->addAction(Symbols::icon(chosen ? QStringLiteral("checkmark") : folder.symbol),
                        QStringLiteral("%1 (%2)").arg(folder.name).arg(
                            m_store.accountsInFolder(folder.id)),
                        this, [choose, id = folder.id] { choose(FolderFilter::folder(id)); });
    }
    const QList<Account>& accounts = m_store.accounts();
    // Ungrouped is offered only while some account has no folder.
    if (std::any_of(accounts.begin(), accounts.end(), [](const Account& a) { return !a.folderID; })) {
        menu->addSeparator();
        menu->addAction(Symbols::icon(current == FolderFilter::ungrouped()
                                          ? QStringLiteral("checkmark")
                                          : QStringLiteral("tray")),
                        tr("Ungrouped"), this, [choose] { choose(FolderFilter::ungrouped()); });
    }
    for (QAction* action : menu->actions())
        action->setIconVisibleInMenu(true);
}

// Keeps the file keychain line, the add sheet's keyring notice and the vault page in line with the
// store's vault state.
void ContentView::refreshVaultState() {
    // The new-file notice is read only after opening ends, so it is not shown for a start still
    // under way.
    if (m_store.vaultState() != AccountStore::VaultState::opening) {
        const std::optional<QString> fileNotice = VaultHome::newFileNotice();
        m_fileKeychainLine->setText(fileNotice.value_or(QString()));
        m_fileKeychainLine->setVisible(fileNotice.has_value());
    }
    const std::optional<AccountListModel::VaultNotice> notice = m_list->vaultNotice();
    // When the open sheet is the add sheet, it gets the same notice; with no notice it gets empty
    // text and no Try Again.
    if (auto* sheet = qobject_cast<AddAccountSheet*>(m_sheet.data())) {
        // The add sheet says why nothing can be added yet, and offers to
        // ask the keyring again.
        QString text;
        if (notice && m_store.vaultState() == AccountStore::VaultState::locked)
            text = notice->title + QLatin1Char(' ') +
                   tr("Nothing can be added until it is unlocked: Try Again asks your keyring "
                      "to unlock.");
        else if (notice)
            text = notice->message.isEmpty() ? notice->title
                                             : notice->title + QLatin1Char(' ') + notice->message;
        std::function<void()> tryAgain;
        // Try Again is offered only when the vault is not still opening; otherwise an empty
        // function is passed.
        if (notice && !notice->opening)
            tryAgain = [this] { m_store.tryAgain(); };
        sheet->setKeyringNotice(text, tryAgain);
    }
    // Without a notice the vault page keeps its previous texts.
    if (!notice)
        return;
    m_vaultTitle->setText(notice->title);
    m_vaultMessage->setText(notice->message);
    m_vaultMessage->setVisible(!notice->message.isEmpty());
    // Either the busy bar or Try Again, never both.
    m_vaultBusy->setVisible(notice->opening);
    m_tryAgain->setVisible(!notice->opening);
}

void ContentView::refreshUnreadableLine() {
    // Counted only while the vault is open; otherwise the line is hidden.
    const int unreadable =
        m_store.vaultState() == AccountStore::VaultState::open ? m_store.unreadableItemCount() : 0;
    m_unreadableLine->setVisible(unreadable > 0);
    // One item gets the singular sentence; 3 give "3 account items…".
    m_unreadableLine->setText(
        unreadable == 1
            ? tr("1 account item in your keyring could not be read. Quillet leaves it as it is.")
            : tr("%1 account items in your keyring could not be read. Quillet leaves them as they "
                 "are.")
                  .arg(unreadable));
}

void ContentView::act(const std::function<Outcome()>& operation, const QString& what) {
    // The error line runs the operation and is handed the sentence to show if it does not succeed.
    m_errorLine->run(operation, what);
}

void ContentView::refresh() {
    // The header, the problem lines and the vault texts come first; the page and the rows after.
    refreshHeader();
    const bool hasSearch = !m_search->text().isEmpty();
    m_clearSearch->setVisible(hasSearch);
    refreshUnreadableLine();
    refreshVaultState();

    const QList<Account>& visible = m_list->accounts();
    // Both noneInScope and noMatches use the no-match page; the message and the Clear search link
    // appear only with search text, so an empty folder shows only the title.
    switch (m_list->emptiness()) {
    case AccountListModel::Emptiness::vaultNotOpen:
        m_listArea->setCurrentWidget(m_vaultState);
        break;
    case AccountListModel::Emptiness::noAccounts:
        m_listArea->setCurrentWidget(m_emptyState);
        break;
    case AccountListModel::Emptiness::noneInScope:
    case AccountListModel::Emptiness::noMatches:
        m_listArea->setCurrentWidget(m_noMatchState);
        m_noMatchMessage->setVisible(hasSearch);
        m_noMatchMessage->setText(tr("No accounts match “%1”.").arg(m_search->text()));
        m_clearSearchLink->setVisible(hasSearch);
        break;
    case AccountListModel::Emptiness::notEmpty:
        m_listArea->setCurrentWidget(m_listPage);
        break;
    }

    // Kept for fillRow(), which looks accounts up by index in this list.
    m_visible = visible;
    // Every row is as tall: its place follows from its index alone.
    const int height = rowHeight();
    QList<QUuid> ids;
    QList<int> tops;
    ids.reserve(visible.size());
    tops.reserve(visible.size() + 1);
    for (qsizetype i = 0; i < visible.size(); ++i) {
        ids.append(visible[i].id);
        tops.append(int(i) * height);
    }
    // One more top than rows: the last is the list's total height. With rows 56 high and 3
    // accounts the tops are 0, 56, 112 and 168.
    tops.append(int(visible.size()) * height);
    m_rowList->setItems(ids, tops);
}

// Measured once and cached; 0 means not measured yet.
int ContentView::rowHeight() {
    // Every row is as tall as the tallest kind (with a subtitle), so that a
    // row's place follows from its index alone.
    if (m_rowHeight == 0) {
        // In the list, hidden, so that it is styled like the rows it stands for.
        AccountRow probe(m_rowList->container());
        // Parented to the list container so it takes the rows' style, hidden so it never shows; it
        // is destroyed on return.
        probe.hide();
        probe.ensurePolished();
        Account account;
        // An issuer puts the name in the subtitle, so the probe has the tallest layout.
        account.issuer = QStringLiteral("Issuer");
        account.name = QStringLiteral("name");
        probe.setAccount(account);
        // A real time fills in the codes, so the code column is measured with text in it.
        probe.setNow(m_clock.now());
        m_rowHeight = probe.sizeHint().height();
    }
    return m_rowHeight;
}

// Called for a fresh row and for a row reused for another index; every property is set again, and
// each setter skips work when nothing changed.
void ContentView::fillRow(AccountRow* row, qsizetype index) {
    const Account& account = m_visible[index];
    row->setAccount(account);
    row->setFolders(m_store.folders());
    row->setCanReorder(canReorder());
    row->setCopied(m_copied->isOn(account.id));
    row->setNow(shownNow());
    // Odd indices take the alternate background, so with rows reused by index the stripes stay in
    // place.
    row->setAlternate(index % 2 == 1);
}

AccountRow* ContentView::makeRow(QWidget* container) {
    auto* row = new AccountRow(container);
    // A drag started on any row goes to startDrag() with that row's account ID.
    connect(row, &AccountRow::dragStarted, this, &ContentView::startDrag);
    // A row stands for whichever account it shows; what it does is looked
    // up in the store when the user does it.
    const auto current = [this, row] { return m_list->account(row->account().id); };
    // The entries follow AccountRowActions' order: copy, delete, increment, favourite, edit,
    // folder, QR code.
    row->setActions({
        [this, current] { if (auto a = current()) copy(*a); },
        [this, current] { if (auto a = current()) deleteAccount(*a); },
        [this, current] {
            if (auto a = current()) {
                // The row shows the new counter's code once the store has it.
                const QString what = tr("The next code of “%1” was not saved.").arg(a->displayLabel());
                // The callback may come after this view is gone, so the error line is held through
                // a QPointer and used only if it still exists.
                m_store.advanceCounter(*a, [line = QPointer(m_errorLine), what](const auto& used) {
                    if (line) line->settled(used.value().has_value(), what);
                });
            }
        },
        [this, current] {
            // The failure sentence depends on whether the account was pinned before the toggle.
            if (auto a = current())
                act([&] { return m_store.toggleFavorite(a->id); },
                    (a->isFavorite ? tr("“%1” was not unpinned.") : tr("“%1” was not pinned."))
                        .arg(a->displayLabel()));
        },
        [this, current] { if (auto a = current()) edit(*a); },
        [this, current](std::optional<QUuid> folder) {
            if (auto a = current())
                act([&] { return m_store.setFolder(folder, a->id); },
                    tr("“%1” was not moved to another folder.").arg(a->displayLabel()));
        },
        [this, current] { if (auto a = current()) showQR(*a); },
    });
    return row;
}

// Only shown rows get the time here; rows filled later get it through fillRow().
void ContentView::tick() {
    const QDateTime now = shownNow();
    for (AccountRow* row : rows())
        row->setNow(now);
}

// An invalid time empties the codes in every row it reaches.
QDateTime ContentView::shownNow() const { return m_concealed ? QDateTime() : m_clock.now(); }

// Concealing changes what the rows show without a tick, so each row is given the new time at once.
void ContentView::setConcealed(bool concealed) {
    if (concealed == m_concealed)
        return;
    m_concealed = concealed;
    // Spare rows too: hidden, they are still read out.
    const QDateTime now = shownNow();
    for (AccountRow* row : RowList::as<AccountRow>(m_rowList->keptRows()))
        row->setNow(now);
}

// MARK: - Actions

void ContentView::copy(const Account& account) {
    // A failure to copy is shown in the error line with the sentence copyCode() gives.
    copyCode(account, m_store, m_clock, m_defaults, *m_copied,
             [this](const QString& why) { m_errorLine->settled(false, why); });
}

void ContentView::deleteAccount(const Account& account) {
    const QString label = account.displayLabel();
    // Set inside the operation and read right after act(), so the notice is shown only when the
    // store reports the deletion done.
    bool moved = false;
    act([&] {
            Outcome outcome = m_store.deleteAccount(account.id);
            moved = outcome.isDone();
            return outcome;
        },
        tr("“%1” was not moved to Recently Deleted.").arg(label));
    if (moved)
        showNotice(tr("Moved “%1” to Recently Deleted").arg(label));
}

void ContentView::showNotice(const QString& text) {
    // Each notice gets a new generation; its timer hides the notice only if no later one replaced
    // it. Notice A gets 5, B comes before A's time is up and gets 6: A's timer sees 6 and leaves B
    // showing until B's own timer.
    const qint64 generation = ++m_deletedToastGeneration;
    showToast(text);
    QTimer::singleShot(m_toastMs, this, [this, generation] {
        if (m_deletedToastGeneration == generation)
            hideToast();
    });
}

void ContentView::move(const QList<int>& fromOffsets, int toOffset) {
    // A list that is filtered or sorted otherwise cannot be reordered, so its offsets would not be
    // the store's.
    if (!canReorder())
        return;
    // While reordering is allowed, list offsets are the store's offsets.
    const auto moved = AccountList::movedByOffsets(m_store.accounts(), fromOffsets, toOffset);
    if (!moved)
        return;
    QList<QUuid> ids;
    for (const Account& account : *moved)
        ids.append(account.id);
    // The whole new order of IDs is saved in one store call.
    act([&] { return m_store.setOrder(ids); }, tr("The new order was not saved."));
}

void ContentView::edit(const Account& account) {
    // A second request while any sheet is open is ignored.
    if (m_sheet)
        return; // one sheet at a time, as a sheet covers its window
    m_sheet = new EditAccountSheet(
        m_store, account,
        [this](const Account& edited) {
            // The edited account is saved only when the sheet hands it back.
            act([&] { return m_store.update(edited); },
                tr("Your changes to “%1” were not saved.").arg(edited.displayLabel()));
        },
        window());
    // Deleted on close, so each opening builds a new sheet.
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void ContentView::showAddSheet() {
    if (m_sheet)
        return;
    // The sheet stays open until the accounts are stored, counts them as
    // they are, and shows why when they could not be. Closed before the
    // import ended, it leaves the outcome to the window's notice.
    // How many the last import added, for the image's notice.
    auto added = std::make_shared<int>(0);
    // Shared between the sheet's callbacks, which may run after this function returns; the
    // QPointer empties when the sheet is deleted.
    auto shown = std::make_shared<QPointer<AddAccountSheet>>();
    auto* sheet = new AddAccountSheet(
        [this, added, shown](const QList<Account>& accounts, AddAccountSheet::Reply reply) {
            // The view may be gone when the import ends; the callback checks before showing a
            // notice.
            const QPointer<ContentView> self(this);
            m_store.importAccounts(
                accounts,
                [reply, added, shown, self, total = int(accounts.size())](
                    const AccountStore::ImportResult& result) {
                    *added = result.added;
                    // An open sheet shows the count itself; once it is closed the window's notice
                    // tells instead.
                    const bool sheetTells = *shown && (*shown)->isVisible();
                    if (sheetTells)
                        (*shown)->showStored(result.added, total);
                    // Only a refused outcome counts as an error handed back to the sheet.
                    const std::optional<QString> error =
                        result.outcome.isRefused() ? std::optional(result.outcome.sentence())
                                                   : std::nullopt;
                    // The sheet is always answered, with or without an error.
                    reply(error);
                    // With the sheet gone and no error, 3 accounts added give "3 accounts were
                    // added."
                    if (!sheetTells && self)
                        self->showNotice(error.value_or(
                            result.added == 1 ? tr("1 account was added.")
                                              : tr("%1 accounts were added.").arg(result.added)));
                },
                [shown](int stored, int total) {
                    // Progress during the import, shown only while the sheet exists.
                    if (*shown)
                        (*shown)->showStored(stored, total);
                });
        },
        window());
    *shown = sheet;
    // The sheet closes as soon as an image's accounts are stored: say what
    // came of it, as the list alone may not show it (accounts already in the
    // vault are not added again).
    connect(sheet, &AddAccountSheet::imageImported, this, [this, added] {
        // Nothing added means every account from the image was already stored.
        showNotice(*added == 0   ? tr("The accounts in the image are already in your vault.")
                   : *added == 1 ? tr("Added 1 account from the image.")
                                 : tr("Added %1 accounts from the image.").arg(*added));
    });
    // An import that left accounts out says how many, once the sheet is gone.
    connect(sheet, &AddAccountSheet::linksUnreadable, this, [this](int count) {
        showNotice(count == 1 ? tr("1 account could not be imported.")
                              : tr("%1 accounts could not be imported.").arg(count));
    });
    // Set before refreshVaultState(), so its qobject_cast finds this add sheet and gives it the
    // keyring notice at once.
    m_sheet = sheet;
    refreshVaultState();
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

void ContentView::showQR(const Account& account) {
    if (m_sheet)
        return;
    // Opened like the other sheets: one at a time, deleted on close.
    m_sheet = new AccountQRView(account, window());
    m_sheet->setAttribute(Qt::WA_DeleteOnClose);
    m_sheet->open();
}

// MARK: - Deletion notice

void ContentView::showToast(const QString& text) {
    // A notice already showing just gets the new text and place, with no second slide-in.
    const bool wasShown = m_deletedToast.has_value();
    m_deletedToast = text;
    m_toast->setText(text);
    // Sized to the new text before being placed, so it stays centred.
    m_toastHost->adjustSize();
    placeToast();
    if (wasShown)
        return;
    m_toastHost->show();
    m_toastHost->raise();
    auto* opacity = static_cast<QGraphicsOpacityEffect*>(m_toastHost->graphicsEffect());
    auto* group = new QParallelAnimationGroup(m_toastHost);
    auto* fade = new QPropertyAnimation(opacity, "opacity", group);
    fade->setStartValue(0.0);
    fade->setEndValue(1.0);
    auto* slide = new QPropertyAnimation(m_toastHost, "pos", group);
    // Slides up from one full height below its place while fading in.
    slide->setStartValue(m_toastHost->pos() + QPoint(0, m_toastHost->height()));
    slide->setEndValue(m_toastHost->pos());
    for (auto* animation : {fade, slide}) {
        animation->setDuration(300);
        // OutBack overshoots a little before settling.
        animation->setEasingCurve(QEasingCurve::OutBack);
    }
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void ContentView::hideToast() {
    // Cleared first: if a new notice arrives during the fade-out, the finished handler sees it set
    // and leaves the host shown.
    m_deletedToast.reset();
    auto* opacity = static_cast<QGraphicsOpacityEffect*>(m_toastHost->graphicsEffect());
    auto* group = new QParallelAnimationGroup(m_toastHost);
    auto* fade = new QPropertyAnimation(opacity, "opacity", group);
    fade->setEndValue(0.0);
    auto* slide = new QPropertyAnimation(m_toastHost, "pos", group);
    // Slides back down by its height while fading out.
    slide->setEndValue(m_toastHost->pos() + QPoint(0, m_toastHost->height()));
    for (auto* animation : {fade, slide}) {
        animation->setDuration(250);
        animation->setEasingCurve(QEasingCurve::OutCubic);
    }
    connect(group, &QAbstractAnimation::finished, m_toastHost, [this] {
        if (!m_deletedToast)
            m_toastHost->hide();
    });
    group->start(QAbstractAnimation::DeleteWhenStopped);
}

void ContentView::placeToast() {
    // Centred horizontally: a window 800 wide and a host 300 wide give x = 250. Vertically the
    // host's bottom lies toastShadowRoom below the point toastBottom above the edge, so the
    // capsule's bottom is exactly toastBottom up.
    m_toastHost->move((width() - m_toastHost->width()) / 2,
                      height() - m_toastHost->height() - toastBottom + toastShadowRoom);
}

void ContentView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // Moved only while a notice is showing; a hidden host is placed when the next one comes.
    if (m_deletedToast)
        placeToast();
}

bool ContentView::eventFilter(QObject* watched, QEvent* event) {
    // Escape in the search field clears it and takes the keyboard focus away; other keys reach the
    // field as usual.
    if (watched == m_search && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
        m_search->clear();
        m_search->clearFocus();
        return true;
    }
    return QWidget::eventFilter(watched, event);
}

// MARK: - Reordering by drag

void ContentView::startDrag(const QUuid& id) {
    // Checked again here as the list may have stopped being reorderable since the press.
    if (!canReorder())
        return;
    auto* drag = new QDrag(this);
    auto* data = new QMimeData;
    data->setData(dragMimeType, id.toByteArray());
    drag->setMimeData(data);
    // The row's image follows the pointer, when RowList still has that row.
    if (QWidget* row = m_rowList->rowFor(id))
        drag->setPixmap(row->grab());
    // Runs until the drop or cancel; a drop on this view lands in dropEvent().
    drag->exec(Qt::MoveAction);
}

int ContentView::dropIndexAt(const QPoint& position) const {
    // Mapped into the list container's coordinates, where RowList turns a height into an insertion
    // index.
    return int(m_rowList->insertionIndexAt(m_rowList->container()->mapFrom(this, position).y()));
}

void ContentView::dragEnterEvent(QDragEnterEvent* event) {
    // Only this view's own account drags are accepted, and only while reordering is allowed.
    if (event->mimeData()->hasFormat(dragMimeType) && canReorder())
        event->acceptProposedAction();
}

void ContentView::dragMoveEvent(QDragMoveEvent* event) {
    if (event->mimeData()->hasFormat(dragMimeType) && canReorder())
        event->acceptProposedAction();
}

void ContentView::dropEvent(QDropEvent* event) {
    // The account's offset in the store is found by its ID; an ID not in the store leaves the drop
    // ignored.
    const QUuid id = QUuid::fromString(QString::fromLatin1(event->mimeData()->data(dragMimeType)));
    const QList<Account>& accounts = m_store.accounts();
    for (qsizetype i = 0; i < accounts.size(); ++i)
        if (accounts[i].id == id) {
            // move() checks again that reordering is allowed and turns the offsets into a new
            // order.
            move({int(i)}, dropIndexAt(event->position().toPoint()));
            event->acceptProposedAction();
            return;
        }
}
