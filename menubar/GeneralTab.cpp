/*
 * Builds the General settings page: a scroll area whose page holds the startup, tray, keyring,
 * security and organize sections, each made by its own build method, then the backup section. Each
 * control writes its choice to AppSettings, UserDefaults, the clock correction, the app lock or
 * the login item. Change signals from those stores set the controls back under a QSignalBlocker,
 * so that resetting a control does not run its handler again. Steps that would show codes, or take
 * secrets away while the app is locked, go through the lock's whenOpen. The login item's status is
 * re-read on each show and by a timer that runs only while the tab is visible.
 */
#include "menubar/GeneralTab.h"

#include "app/FolderManagerView.h"
#include "app/RecentlyDeletedView.h"
#include "app/StoreProblemLine.h"
#include "core/AccountListModel.h"
#include "core/AccountStore.h"
#include "core/CorrectedClock.h"
#include "core/Settings.h"
#include "core/Text.h"
#include "core/VaultHome.h"
#include "intake/BackupSectionMac.h"
#include "menubar/SecurityCheckup.h"
#include "menubar/SecurityCheckupMacView.h"
#include "menubar/SecurityTimelineMacView.h"
#include "menubar/SettingsParts.h"
#include "platform/files/UserDefaults.h"
#include "platform/look/FittedText.h"
#include "platform/look/Picker.h"
#include "platform/look/Style.h"
#include "platform/look/Symbols.h"
#include "platform/system/LoginItem.h"
#include "system/AppLockMac.h"
#include "system/AppSettings.h"
#include "system/SystemActions.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QMouseEvent>
#include <QStyledItemDelegate>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

using namespace SettingsParts;

namespace {

// The store's accounts as checkable rows, checked while the tray panel shows
// them. It keeps nothing but the row count the view was last told of: the
// names are read from the store as rows are drawn.
class ShownAccountsModel : public QAbstractListModel {
public:
    // The row count starts as the store's current count; after that it changes only in the reset
    // below, so the view always sees the count it was last told of.
    ShownAccountsModel(AccountStore& store, AppSettings& settings, QObject* parent)
        : QAbstractListModel(parent), m_store(store), m_settings(settings),
          m_rows(int(store.accounts().size())) {
        // Any change to the account list may add, remove or reorder rows, so the whole model is
        // reset; the new count is stored between beginResetModel and endResetModel so that the
        // view reads it only once the reset is announced.
        QObject::connect(&store, &AccountStore::accountsChanged, this, [this] {
            beginResetModel();
            m_rows = int(m_store.accounts().size());
            endResetModel();
        });
        // A click's own update changes no row but the checks: the rows, and
        // the one under the pointer, stay.
        QObject::connect(&settings, &AppSettings::menuBarHiddenAccountIDsChanged, this, [this] {
            // With no rows, index(m_rows - 1) would be index(-1), which is not a valid range, so
            // nothing is emitted.
            if (m_rows > 0)
                emit dataChanged(index(0), index(m_rows - 1), {Qt::CheckStateRole});
        });
    }

    int rowCount(const QModelIndex& parent = {}) const override {
        // A flat list: a valid parent has no children.
        return parent.isValid() ? 0 : m_rows;
    }

    QVariant data(const QModelIndex& at, int role) const override {
        const Account* account = accountAt(at);
        if (!account) return {};
        switch (role) {
        case Qt::DisplayRole:
        case Qt::ToolTipRole:
        // The name, the tooltip and the accessible text are the same single-line label.
        case Qt::AccessibleTextRole: return Text::oneLine(account->displayLabel());
        case Qt::CheckStateRole:
            // A check means the account is shown: an account whose id is in the hidden set is
            // unchecked, and every other account is checked.
            return m_settings.menuBarHiddenAccountIDs().contains(account->id) ? Qt::Unchecked
                                                                                : Qt::Checked;
        default: return {};
        }
    }

    // Emits no dataChanged itself: the checks are redrawn when the settings emit
    // menuBarHiddenAccountIDsChanged, which the constructor connects.
    bool setData(const QModelIndex& at, const QVariant& value, int role) override {
        const Account* account = accountAt(at);
        if (!account || role != Qt::CheckStateRole) return false;
        // Passes whether the new state is checked, read from the value the view or the delegate
        // sets.
        m_settings.toggleHidden(account->id,
                                value.value<Qt::CheckState>() == Qt::Checked);
        return true;
    }

    Qt::ItemFlags flags(const QModelIndex& at) const override {
        // Rows the store no longer has are drawn but cannot be checked or clicked.
        if (!accountAt(at)) return Qt::NoItemFlags;
        return Qt::ItemIsEnabled | Qt::ItemIsUserCheckable | Qt::ItemNeverHasChildren;
    }

private:
    // Returns null for an invalid index, or for a row at or past either the count the view knows
    // or the store's current list, so a row drawn before the reset never reads past the list. The
    // pointer points into the store's list and holds only until that list changes.
    const Account* accountAt(const QModelIndex& at) const {
        const QList<Account>& accounts = m_store.accounts();
        if (!at.isValid() || at.row() >= m_rows || at.row() >= accounts.size()) return nullptr;
        return &accounts[at.row()];
    }

    AccountStore& m_store;
    AppSettings& m_settings;
    int m_rows;
};

// Each row's name is its check box's label, as a check box's text is: a click
// anywhere on the row toggles it, not only on the box.
class WholeRowCheck : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Left presses and double-clicks inside an enabled, checkable row are swallowed, and only the
    // release toggles the row. For example, a click on the name of a checked row returns true on
    // the press, and then on the release calls setData with Unchecked.
    bool editorEvent(QEvent* event, QAbstractItemModel* model, const QStyleOptionViewItem& option,
                     const QModelIndex& index) override {
        const auto type = event->type();
        if (type != QEvent::MouseButtonPress && type != QEvent::MouseButtonRelease &&
            type != QEvent::MouseButtonDblClick)
            return QStyledItemDelegate::editorEvent(event, model, option, index);
        const auto* mouse = static_cast<QMouseEvent*>(event);
        // Returning false leaves any other button, a point outside the row, or a row that is
        // disabled or not checkable unhandled, instead of passing it to the base delegate.
        if (mouse->button() != Qt::LeftButton || !option.rect.contains(mouse->position().toPoint()) ||
            !(index.flags() & Qt::ItemIsUserCheckable) || !(index.flags() & Qt::ItemIsEnabled))
            return false;
        // The press and the double-click are taken here, so that the base delegate does not toggle
        // on them as well.
        if (type != QEvent::MouseButtonRelease) return true;
        const bool checked = index.data(Qt::CheckStateRole).value<Qt::CheckState>() == Qt::Checked;
        return model->setData(index, checked ? Qt::Unchecked : Qt::Checked, Qt::CheckStateRole);
    }
};

// A list as tall as its rows, without a frame or a scroll bar of its own:
// the page scrolls it with everything else, and follows the row the keyboard
// moves to.
class RowsList : public QListView {
public:
    RowsList() {
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        // Every row has the same height, which sizeHint relies on when it measures only row 0.
        setUniformItemSizes(true);
        // No selection is drawn, but the current index still moves with the keyboard, and that is
        // what followInPage acts on.
        setSelectionMode(QAbstractItemView::NoSelection);
        setEditTriggers(QAbstractItemView::NoEditTriggers);
        // A long name is cut with "…" rather than widen the page.
        setTextElideMode(Qt::ElideRight);
        setSpacing(1);
        // The delegate is parented to the list, which then owns it.
        setItemDelegate(new WholeRowCheck(this));
        // The page's own background, as the check boxes had.
        viewport()->setAutoFillBackground(false);
        setAutoFillBackground(false);
    }

    // QListView::setModel creates a new selection model, so currentChanged can be connected only
    // after it. A reset changes the row count, so the height is recomputed.
    void setModel(QAbstractItemModel* model) override {
        QListView::setModel(model);
        connect(model, &QAbstractItemModel::modelReset, this, [this] { updateGeometry(); });
        connect(selectionModel(), &QItemSelectionModel::currentChanged, this,
                [this](const QModelIndex& current) { followInPage(current); });
    }

    // Height is rows × (row 0's height + 2 × spacing) + 2 × frame. For example, 5 rows with a
    // 20-pixel row and spacing 1 give 5 × 22 = 110, because with NoFrame the frame width is 0.
    QSize sizeHint() const override {
        const int rows = model() ? model()->rowCount() : 0;
        const int row = rows > 0 ? sizeHintForRow(0) + 2 * spacing() : 0;
        return {QListView::sizeHint().width(), rows * row + 2 * frameWidth()};
    }
    // The minimum height is the full height, so the layout never squeezes the list; with its
    // scroll bars off, it would hide rows otherwise.
    QSize minimumSizeHint() const override {
        return {QListView::minimumSizeHint().width(), sizeHint().height()};
    }

protected:
    // A new font or style changes the row height, and with it the height sizeHint reports.
    void changeEvent(QEvent* event) override {
        QListView::changeEvent(event);
        if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange)
            updateGeometry();
    }

private:
    // Walks up the parents to the first QScrollArea that has a page widget. It maps the row's
    // centre into that page and asks for the centre with a vertical margin of one row height, so
    // the whole row comes into view. Only the nearest such scroll area is moved.
    void followInPage(const QModelIndex& current) {
        if (!current.isValid()) return;
        for (QWidget* up = parentWidget(); up; up = up->parentWidget())
            if (auto* page = qobject_cast<QScrollArea*>(up); page && page->widget()) {
                const QRect row = visualRect(current);
                const QPoint at = viewport()->mapTo(page->widget(), row.center());
                page->ensureVisible(at.x(), at.y(), 0, row.height());
                return;
            }
    }
};

// The product name, put into the translated texts through arg().
const QString product = QStringLiteral("Quillet");

// A symbol beside a sentence, in a square of its own size.
QLabel* symbolLabel(const QString& name, int size, const QColor& colour) {
    // Made without a parent: the layout it is added to reparents it.
    QLabel* label = Style::symbolLabel(name, size, colour, nullptr);
    label->setFixedSize(size, size);
    return label;
}

// The clipboard delays the picker offers, in seconds (0 = never).
const QList<std::pair<const char*, int>> clearDelays{
    {QT_TRANSLATE_NOOP("GeneralTab", "Never"), 0},
    {QT_TRANSLATE_NOOP("GeneralTab", "15 seconds"), 15},
    {QT_TRANSLATE_NOOP("GeneralTab", "30 seconds"), 30},
    {QT_TRANSLATE_NOOP("GeneralTab", "1 minute"), 60},
};

// The orders the account list offers, with the names they are stored by.
const QList<std::pair<const char*, AccountSort>> sortOrders{
    {QT_TRANSLATE_NOOP("GeneralTab", "Manual"), AccountSort::manual},
    {QT_TRANSLATE_NOOP("GeneralTab", "Name"), AccountSort::name},
    {QT_TRANSLATE_NOOP("GeneralTab", "Service"), AccountSort::issuer},
    {QT_TRANSLATE_NOOP("GeneralTab", "Most used"), AccountSort::mostUsed},
};

// A button with a symbol and a caption beside it, then a spacer: a row of
// the Organize section.
QPushButton* organizeRow(QVBoxLayout* column, const QString& symbol, const QString& text,
                         QLabel* caption) {
    // The row layout is added to the column, which takes ownership; the button and the caption are
    // reparented when the column is installed on its widget. The caption may be null, as for the
    // timeline row, and then only the button and the stretch are added.
    auto* row = new QHBoxLayout;
    auto* button = new QPushButton(Symbols::icon(symbol), text);
    row->addWidget(button);
    if (caption)
        row->addWidget(caption);
    row->addStretch(1);
    column->addLayout(row);
    return button;
}

} // namespace

// The login item's status is read before any section is built, because buildStartup sets the
// launch switch from m_launchAtLogin.
GeneralTab::GeneralTab(AccountStore& store, AppSettings& settings, AppLockMac& lock,
                       UserDefaults& defaults, SecurityLog& log, QWidget* parent)
    : QWidget(parent), m_store(store), m_settings(settings), m_lock(lock), m_defaults(defaults),
      m_log(log) {
    const LoginItem::Status status = LoginItem::status();
    m_launchAtLogin = status == LoginItem::Status::enabled;
    m_requiresApproval = status == LoginItem::Status::requiresApproval;

    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // A change the settings file did not take is told where it was made.
    outer->addWidget(StoreProblemLine::settingsLine(m_defaults, this));
    // The page scrolls vertically only: the page widget is resized to the viewport width, and long
    // captions wrap to fit it.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff); // texts wrap instead
    outer->addWidget(scroll);
    auto* page = new QWidget;
    auto* column = new QVBoxLayout(page);
    column->setSpacing(18);
    column->setContentsMargins(20, 20, 20, 20);
    column->addWidget(buildStartup());
    column->addWidget(divider());
    column->addWidget(buildMenuBar());
    column->addWidget(divider());
    column->addWidget(buildKeyring());
    column->addWidget(divider());
    column->addWidget(buildSecurity());
    column->addWidget(divider());
    column->addWidget(buildOrganize());
    column->addWidget(divider());
    // Made without a parent; adding it to the column reparents it to the page.
    m_backup = new BackupSectionMac(m_store, m_log);
    // While the app lock is closed, only the user may take the secrets away.
    m_backup->setExportGate(
        [this](QWidget* over, std::function<void()> proceed, std::function<void()> refused) {
            // Both the proceed and the refused callbacks go to the lock, so a refusal reaches the
            // backup section and frees it.
            m_lock.whenOpen(over, std::move(proceed), std::move(refused));
        });
    column->addWidget(m_backup);
    column->addStretch(1);
    scroll->setWidget(page);

    // The timer is only configured here: showEvent starts it and hideEvent stops it, so the status
    // is polled only while the tab is visible.
    m_poll.setInterval(loginItemPollMs);
    connect(&m_poll, &QTimer::timeout, this, &GeneralTab::refreshLoginItemState);
    // Sets the approval panel and the error row from the status read above, before the tab is
    // first shown.
    refreshStatusArea();
}

QWidget* GeneralTab::buildStartup() {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(heading(tr("Startup")));
    // Checked before the toggled signal is connected, so the initial state does not call
    // launchAtLoginChanged and write the login item.
    m_launch = toggle(tr("Launch %1 at login").arg(product));
    m_launch->setChecked(m_launchAtLogin);
    connect(m_launch, &QCheckBox::toggled, this, &GeneralTab::launchAtLoginChanged);
    column->addWidget(m_launch);
    column->addWidget(caption(tr("When enabled, %1 starts automatically every time you log into "
                                 "this computer, so the tray icon and your global hotkeys "
                                 "are always available.")
                                  .arg(product)));

    // The desktop's own autostart settings turned the entry off.
    // The approval panel: tinted with the accent blue at 10 %.
    QColor tint(0, 122, 255);
    // Alpha 0.1 on the accent colour gives the panel its light tint.
    tint.setAlphaF(0.1);
    m_approvalPanel = roundedPanel(tint);
    auto* panel = new QHBoxLayout(m_approvalPanel);
    panel->setContentsMargins(12, 12, 12, 12);
    panel->setSpacing(10);
    panel->addWidget(symbolLabel(QStringLiteral("info.circle.fill"), 18, QColor(0, 122, 255)),
                     0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    QLabel* disabled =
        Style::label(tr("%1 is disabled in your desktop's startup applications").arg(product),
                     Style::TextStyle::callout, std::nullopt, QFont::DemiBold);
    disabled->setWordWrap(true);
    texts->addWidget(disabled);
    texts->addWidget(caption(tr("Turn %1 on again there, or switch “Launch %1 at login” on "
                                "above.")
                                 .arg(product)));
    // Hidden until opening the startup applications fails, and hidden again by refreshStatusArea
    // whenever the panel hides.
    m_approvalHelp = caption(QString());
    m_approvalHelp->hide();
    texts->addWidget(m_approvalHelp);
    panel->addLayout(texts, 1);
    panel->addSpacing(8);
    auto* open = new QPushButton(tr("Open Startup Applications"));
    connect(open, &QPushButton::clicked, this, [this] {
        // When the settings cannot be opened, the instructions on where to find them are shown in
        // the panel instead.
        if (!SystemActions::openLoginItemsSettings()) {
            m_approvalHelp->setText(SystemActions::loginItemsSettingsHelp());
            m_approvalHelp->show();
        }
    });
    panel->addWidget(open, 0, Qt::AlignVCenter);
    column->addWidget(m_approvalPanel);

    // Shows the message the last launch-at-login change returned; refreshStatusArea decides
    // whether it is visible.
    m_errorRow = new QWidget;
    auto* error = new QHBoxLayout(m_errorRow);
    error->setContentsMargins(0, 0, 0, 0);
    error->setSpacing(8);
    error->addWidget(symbolLabel(QStringLiteral("exclamationmark.triangle.fill"), 16,
                                 Style::color(Style::SemanticColor::orange)),
                     0, Qt::AlignVCenter);
    m_errorText = caption(QString());
    error->addWidget(m_errorText, 1);
    column->addWidget(m_errorRow);
    return section;
}

QWidget* GeneralTab::buildMenuBar() {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(heading(tr("Tray")));

    m_showCode = toggle(tr("Show a code in the tray"));
    m_showCode->setChecked(m_settings.showCodeInMenuBar());
    connect(m_showCode, &QCheckBox::toggled, this, [this](bool on) {
        // Hiding the code needs no permission; only showing it goes through the lock.
        if (!on) {
            m_settings.setShowCodeInMenuBar(false);
            return;
        }
        // A code beside the icon: while locked, only for the user.
        whenOpen([this] { m_settings.setShowCodeInMenuBar(true); },
                 [this] {
                     // The refusal puts the switch back to the stored value with its signals
                     // blocked, so the reset does not run this handler and ask again.
                     const QSignalBlocker quiet(m_showCode);
                     m_showCode->setChecked(m_settings.showCodeInMenuBar());
                 });
    });
    column->addWidget(m_showCode);

    // Each option with its own controls: the code's account and the note
    // on it stand under the switch that shows the code.
    m_accountRow = new QWidget;
    auto* row = new QHBoxLayout(m_accountRow);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(8);
    row->addWidget(new QLabel(tr("Account:")));
    m_accountPicker = new Picker;
    m_accountPicker->setAccessibleName(tr("Account:"));
    m_accountPicker->setMaximumWidth(260);
    m_accountPicker->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_accountPicker->setMinimumContentsLength(16);
    connect(m_accountPicker, &QComboBox::activated, this, [this](int index) {
        // Item 0, "First account", carries no data, so choosing it stores no account id (nullopt).
        const QVariant id = m_accountPicker->itemData(index);
        const std::optional<QUuid> chosen =
            id.isValid() ? std::optional<QUuid>(id.toUuid()) : std::nullopt;
        // Another account's code beside the icon: while locked, only for
        // the user; the picker shows the stored choice until then.
        refreshMenuBarAccount();
        whenOpen([this, chosen] { m_settings.setMenuBarAccountID(chosen); },
                 [this] { refreshMenuBarAccount(); });
    });
    row->addWidget(m_accountPicker);
    row->addStretch(1);
    column->addWidget(m_accountRow);
    column->addWidget(caption(tr("Shows the current code right in the tray, next to the key "
                                 "icon. Note: the code stays visible on screen, so anyone "
                                 "looking at this computer can see it — turn this off if you'd "
                                 "rather keep it hidden until you click the icon.")));

    // Connected straight to the setter: tray-only mode takes no lock check.
    m_menuBarOnly = toggle(tr("Tray-only (hide taskbar entry)"));
    m_menuBarOnly->setChecked(m_settings.menuBarOnly());
    connect(m_menuBarOnly, &QCheckBox::toggled, &m_settings, &AppSettings::setMenuBarOnly);
    column->addWidget(m_menuBarOnly);
    column->addWidget(caption(tr("Run purely from the tray — no taskbar entry and no Alt+Tab "
                                 "entry. Reopen the full window any time with “Manage” in the "
                                 "tray panel.")));

    // Its checked and enabled states come only from refreshClockDrift and clockDriftChanged.
    m_clockDrift = toggle(tr("Auto-correct clock drift"));
    connect(m_clockDrift, &QCheckBox::toggled, this, &GeneralTab::clockDriftChanged);
    column->addWidget(m_clockDrift);
    m_clockDriftNote = caption(QString());
    m_clockDriftNote->setObjectName(QStringLiteral("clockDriftNote"));
    column->addWidget(m_clockDriftNote);
    // The setting is kept in the keyring: offered once the vault was read.
    connect(&m_store, &AccountStore::vaultStateChanged, this, &GeneralTab::refreshClockDrift);
    refreshClockDrift();
    column->addWidget(caption(tr("If this computer's clock is off, codes are generated for the "
                                 "correct time automatically so logins don't reject them. Turn "
                                 "off to always use the system clock.")));

    m_shownAccounts = new QWidget;
    auto* shown = new QVBoxLayout(m_shownAccounts);
    shown->setContentsMargins(0, 0, 0, 0);
    shown->setSpacing(8);
    QLabel* title = Style::label(tr("Accounts shown in the tray panel"), Style::TextStyle::callout,
                                 std::nullopt, QFont::DemiBold);
    title->setContentsMargins(0, 4, 0, 0);
    shown->addWidget(title);
    shown->addWidget(caption(tr("Uncheck an account to hide it from the tray panel (it stays "
                                "in the main window). Move rows with the arrows in the tray "
                                "panel, or drag them in the main window, to reorder them.")));
    m_shownList = new RowsList;
    m_shownList->setObjectName(QStringLiteral("shownAccounts"));
    m_shownList->setAccessibleName(tr("Accounts shown in the tray panel"));
    // The model is parented to the list, so it goes when the list does.
    m_shownList->setModel(new ShownAccountsModel(m_store, m_settings, m_shownList));
    shown->addWidget(m_shownList);
    column->addWidget(m_shownAccounts);

    // Settings changes, including those made elsewhere, are mirrored into the controls with their
    // signals blocked, so no handler writes them back.
    connect(&m_settings, &AppSettings::showCodeInMenuBarChanged, this, [this] {
        const QSignalBlocker quiet(m_showCode);
        m_showCode->setChecked(m_settings.showCodeInMenuBar());
        m_accountRow->setVisible(m_settings.showCodeInMenuBar());
    });
    connect(&m_settings, &AppSettings::menuBarOnlyChanged, this, [this] {
        const QSignalBlocker quiet(m_menuBarOnly);
        m_menuBarOnly->setChecked(m_settings.menuBarOnly());
    });
    connect(&m_settings, &AppSettings::menuBarAccountIDChanged, this,
            &GeneralTab::refreshMenuBarAccount);
    connect(&m_store, &AccountStore::accountsChanged, this, &GeneralTab::refreshAccounts);
    // The account row is visible only while a code is shown in the tray; the connection above
    // keeps it in step afterwards.
    m_accountRow->setVisible(m_settings.showCodeInMenuBar());
    refreshAccounts();
    return section;
}

// With no stored account, item 0 ("First account") is selected. A stored id is looked up among the
// items' data; an id the list no longer has gives -1, which selects nothing.
void GeneralTab::refreshMenuBarAccount() {
    const std::optional<QUuid> chosen = m_settings.menuBarAccountID();
    const int index = chosen ? m_accountPicker->findData(*chosen) : 0;
    m_accountPicker->setCurrentIndex(index);
}

// Rebuilds the picker from scratch on every change to the store. Clearing it drops the selection,
// so refreshMenuBarAccount runs after the refill to select the stored choice again.
void GeneralTab::refreshAccounts() {
    const QList<Account>& accounts = m_store.accounts();
    m_accountPicker->clear();
    m_accountPicker->addItem(tr("First account"));
    for (const Account& account : accounts)
        m_accountPicker->addItem(Text::oneLine(account.displayLabel()), account.id);
    refreshMenuBarAccount();

    // The list of shown accounts is hidden while the store has no accounts.
    m_shownAccounts->setVisible(!accounts.isEmpty());
}

QWidget* GeneralTab::buildKeyring() {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(heading(tr("Keyring")));

    // True for the keychain in use, and told again once the keyring has
    // been opened (what unlocked it is known only then).
    auto* title = Style::label(QString(), Style::TextStyle::callout, std::nullopt, QFont::DemiBold);
    title->setObjectName(QStringLiteral("keyringTitle"));
    title->setWordWrap(true);
    QLabel* text = caption(QString());
    text->setObjectName(QStringLiteral("keyringText"));
    // Reads the description again on each call; the second label is hidden when the description
    // has no text.
    const auto tell = [title, text] {
        const VaultHome::Description home = VaultHome::describe();
        title->setText(home.title);
        text->setText(home.text);
        text->setVisible(!home.text.isEmpty());
    };
    // The title is the connection's context, so the lambda, which captures both labels, stops
    // being called once the title is destroyed.
    connect(&m_store, &AccountStore::vaultStateChanged, title, tell);
    tell();
    auto* row = new QHBoxLayout;
    row->setSpacing(10);
    row->addWidget(symbolLabel(QStringLiteral("key.horizontal"), 22,
                               Style::color(Style::SemanticColor::accent)),
                   0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    texts->addWidget(title);
    texts->addWidget(text);
    row->addLayout(texts, 1);
    column->addLayout(row);
    return section;
}

QWidget* GeneralTab::buildSecurity() {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(heading(tr("Security")));

    m_lockSwitch = toggle(tr("Require your password to unlock"));
    m_lockSwitch->setChecked(m_lock.isEnabled());
    connect(m_lockSwitch, &QCheckBox::toggled, this, [this](bool on) {
        // A reason left from an earlier refusal is hidden before the new attempt; the window is
        // passed to the lock with the request.
        m_lockRefusal->hide();
        m_lock.setEnabled(on, window());
    });
    // An empty reason hides the line.
    connect(&m_lock, &AppLockMac::enablingRefused, this, [this](const QString& why) {
        m_lockRefusal->setText(why);
        m_lockRefusal->setVisible(!why.isEmpty());
    });
    connect(&m_lock, &AppLockMac::enabledChanged, this, [this](bool on) {
        const QSignalBlocker quiet(m_lockSwitch);
        m_lockSwitch->setChecked(on);
    });
    column->addWidget(m_lockSwitch);
    m_lockCaption = caption(QString());
    column->addWidget(m_lockCaption);
    m_lockRefusal = caption(QString());
    m_lockRefusal->setObjectName(QStringLiteral("lockRefusal"));
    QPalette orange = m_lockRefusal->palette();
    orange.setColor(QPalette::WindowText, Style::color(Style::SemanticColor::orange));
    m_lockRefusal->setPalette(orange);
    m_lockRefusal->hide();
    column->addWidget(m_lockRefusal);
    // Called only once both the switch and its caption exist, since it sets them both.
    refreshLockAvailability();

    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    auto* label = new QLabel(tr("Clear clipboard after copying"));
    // Wraps beside its picker within the row's width at a large font.
    label->setWordWrap(true);
    row->addWidget(label);
    m_clearAfter = new QComboBox;
    m_clearAfter->setAccessibleName(label->text());
    label->setBuddy(m_clearAfter);
    // Each item's data is its delay in seconds, the value that is stored.
    for (const auto& [text, seconds] : clearDelays)
        m_clearAfter->addItem(tr(text), seconds);
    // A stored delay the picker does not offer selects nothing.
    m_clearAfter->setCurrentIndex(m_clearAfter->findData(
        int(m_defaults.integer(Settings::clipboardClearSeconds.key)
                .value_or(Settings::clipboardClearSeconds.defaultValue))));
    // activated fires only for the user's picks, so setting the index above stores nothing.
    connect(m_clearAfter, &QComboBox::activated, this, [this](int index) {
        m_defaults.setValue(Settings::clipboardClearSeconds.key,
                           m_clearAfter->itemData(index).toInt());
    });
    row->addWidget(m_clearAfter);
    row->addStretch(1);
    auto* rowHolder = new QWidget;
    // Keeps the label and its picker together instead of spreading them across a wide window.
    rowHolder->setMaximumWidth(360);
    rowHolder->setLayout(row);
    row->setContentsMargins(0, 0, 0, 0);
    column->addWidget(rowHolder);
    column->addWidget(caption(tr("Automatically wipe a copied code from the clipboard after a "
                                 "delay, so it doesn't linger. Only clears if you haven't copied "
                                 "something else since.")));
    return section;
}

void GeneralTab::refreshLockAvailability() {
    // Asked again whenever the tab comes on screen: the user may have set up
    // a password (or PAM) meanwhile.
    const bool available = AppLockMac::canAuthenticate();
    m_lockSwitch->setEnabled(available);
    m_lockCaption->setText(available ? tr("Ask for your login password before showing your "
                                          "codes. Lock any time from the tray panel.")
                                     : tr("Set up a login password on this computer to use the "
                                          "lock."));
}

// The lock may answer after this tab is gone. The QPointer makes both callbacks do nothing then,
// and an empty refused callback is skipped.
void GeneralTab::whenOpen(std::function<void()> proceed, std::function<void()> refused) {
    const QPointer<GeneralTab> self(this);
    m_lock.whenOpen(
        window(),
        [self, proceed = std::move(proceed)] {
            if (self) proceed();
        },
        [self, refused = std::move(refused)] {
            if (self && refused) refused();
        });
}

// Sets the switch with its signals blocked, so showing the stored state does not call
// clockDriftChanged and write it back.
void GeneralTab::refreshClockDrift() {
    // Until the vault was read the stored setting is unknown: the switch
    // would show a guess and a change could not be kept.
    const std::optional<AccountListModel::VaultNotice> notice =
        AccountListModel::vaultNotice(m_store);
    const QSignalBlocker quiet(m_clockDrift);
    m_clockDrift->setEnabled(!notice);
    // While the vault has a notice, the switch is both unchecked and disabled.
    m_clockDrift->setChecked(!notice && CorrectedClock::state().enabled);
    // A measurement the keyring did not take corrects this run only.
    const QString note =
        notice                          ? notice->title
        : CorrectedClock::saveFailed() ? tr("The measured clock correction was not saved: your "
                                            "keyring did not take it.")
                                        : QString();
    m_clockDriftNote->setText(note);
    m_clockDriftNote->setVisible(!note.isEmpty());
}

// When CorrectedClock::setEnabled reports failure, the switch goes back to the state the clock
// actually has and the note says why. The blocker is scoped so that it covers only that reset.
void GeneralTab::clockDriftChanged(bool on) {
    if (CorrectedClock::setEnabled(on)) {
        m_clockDriftNote->hide();
        return;
    }
    {
        const QSignalBlocker quiet(m_clockDrift);
        m_clockDrift->setChecked(CorrectedClock::state().enabled);
    }
    m_clockDriftNote->setText(tr("The clock setting was not saved: your keyring did not take it."));
    m_clockDriftNote->show();
}

QWidget* GeneralTab::buildOrganize() {
    auto* section = new QWidget;
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(heading(tr("Organize")));

    auto* sortRow = new QHBoxLayout;
    sortRow->setContentsMargins(0, 0, 0, 0);
    sortRow->setSpacing(8);
    auto* label = new QLabel(tr("Sort accounts by"));
    sortRow->addWidget(label);
    m_sortPicker = new QComboBox;
    m_sortPicker->setAccessibleName(label->text());
    label->setBuddy(m_sortPicker);
    // Each item's data is the order's stored name from toText, which is what is written to the
    // defaults.
    for (const auto& [text, order] : sortOrders)
        m_sortPicker->addItem(tr(text), toText(order));
    // Writing the defaults emits changed, which selects the item again through refreshSortPicker;
    // a change made elsewhere reaches the picker the same way.
    connect(m_sortPicker, &QComboBox::activated, this, [this](int index) {
        m_defaults.setValue(Settings::accountSortOrder.key, m_sortPicker->itemData(index));
    });
    connect(&m_defaults, &UserDefaults::changed, this, [this](const QString& key) {
        if (key == Settings::accountSortOrder.key)
            refreshSortPicker();
    });
    refreshSortPicker();
    sortRow->addWidget(m_sortPicker);
    sortRow->addStretch(1);
    auto* sortHolder = new QWidget;
    sortHolder->setMaximumWidth(360);
    sortHolder->setLayout(sortRow);
    column->addWidget(sortHolder);

    // The three count labels share one caption style in the secondary colour.
    const auto count = [] {
        return Style::label(QString(), Style::TextStyle::caption, Style::SemanticColor::secondary);
    };
    m_folderCount = count();
    // organizeRow returns the row's button, so each click opens its own sheet.
    connect(organizeRow(column, QStringLiteral("folder"), tr("Manage Folders…"), m_folderCount),
            &QPushButton::clicked, this, [this] { showSheet(Sheet::folders); });
    m_recoverableCount = count();
    connect(organizeRow(column, QStringLiteral("trash"), tr("Recently Deleted…"),
                        m_recoverableCount),
            &QPushButton::clicked, this, [this] { showSheet(Sheet::recentlyDeleted); });
    m_score = count();
    connect(organizeRow(column, QStringLiteral("checkmark.shield"), tr("Security Checkup…"),
                        m_score),
            &QPushButton::clicked, this, [this] { showSheet(Sheet::checkup); });
    connect(organizeRow(column, QStringLiteral("list.bullet.clipboard"), tr("Security Timeline…"),
                        nullptr),
            &QPushButton::clicked, this, [this] { showSheet(Sheet::timeline); });

    // Folders, deleted accounts, the accounts and the vault state all feed the counts and the
    // score, so any of them refreshes all three.
    connect(&m_store, &AccountStore::foldersChanged, this, &GeneralTab::refreshOrganize);
    connect(&m_store, &AccountStore::deletedAccountsChanged, this, &GeneralTab::refreshOrganize);
    connect(&m_store, &AccountStore::accountsChanged, this, &GeneralTab::refreshOrganize);
    connect(&m_store, &AccountStore::vaultStateChanged, this, &GeneralTab::refreshOrganize);
    refreshOrganize();
    return section;
}

void GeneralTab::refreshSortPicker() {
    const Settings::Entry<QString>& setting = Settings::accountSortOrder;
    // A stored name the picker does not know selects nothing.
    m_sortPicker->setCurrentIndex(
        m_sortPicker->findData(m_defaults.string(setting.key).value_or(setting.defaultValue)));
}

void GeneralTab::refreshOrganize() {
    const qsizetype folders = m_store.folders().size();
    // For example, 1 gives "1 folder" and 3 gives "3 folders".
    m_folderCount->setText(folders == 1 ? tr("1 folder") : tr("%1 folders").arg(folders));
    const qsizetype recoverable = m_store.deletedAccounts().size();
    m_recoverableCount->setText(tr("%1 recoverable").arg(recoverable));
    // The recoverable count is hidden at 0.
    m_recoverableCount->setVisible(recoverable > 0);
    // No score for a vault that could not be read: its empty list would
    // score a perfect 100.
    const bool open = m_store.vaultState() == AccountStore::VaultState::open;
    m_score->setText(open ? tr("Score %1/100").arg(SecurityCheckup::analyze(m_store.accounts()).score)
                          : QString());
    m_score->setVisible(open);
}

void GeneralTab::showSheet(Sheet which) {
    // Only one sheet at a time: a click while one is open does nothing.
    if (m_sheet)
        return;
    QWidget* content = nullptr;
    QString title;
    QSize size;
    switch (which) {
    case Sheet::folders:
        content = new FolderManagerView(m_store);
        title = tr("Folders");
        size = {420, 460};
        break;
    case Sheet::recentlyDeleted: {
        auto* view = new RecentlyDeletedView(m_store);
        // Erasing for good, while locked, only for the user.
        view->setEraseGate([this](QWidget* over, std::function<void()> proceed) {
            m_lock.whenOpen(over, std::move(proceed));
        });
        content = view;
        title = tr("Recently Deleted");
        size = {460, 500};
        break;
    }
    case Sheet::checkup:
        content = new SecurityCheckupMacView(m_store);
        title = tr("Security Checkup");
        size = {480, 540};
        break;
    case Sheet::timeline:
        content = new SecurityTimelineMacView(m_log);
        title = tr("Security Timeline");
        size = {520, 560};
        break;
    }
    // open() shows the sheet window-modal and returns at once; m_sheet keeps it so that the check
    // above refuses a second one.
    m_sheet = SettingsParts::sheet(this, title, size, content);
    m_sheet->open();
}

// setLaunchAtLogin returns an optional message that is shown in the error row. The status is then
// read back, so a change that did not take resets the switch.
void GeneralTab::launchAtLoginChanged(bool on) {
    m_launchAtLogin = on;
    m_statusMessage = SystemActions::setLaunchAtLogin(on);
    refreshLoginItemState();
    refreshStatusArea();
}

void GeneralTab::refreshLoginItemState() {
    const LoginItem::Status status = LoginItem::status();
    const bool enabled = status == LoginItem::Status::enabled;
    // Compared with the cached value, so the switch is set only on a real change, and with its
    // signals blocked so that launchAtLoginChanged does not write the login item again.
    if (enabled != m_launchAtLogin) {
        m_launchAtLogin = enabled;
        const QSignalBlocker quiet(m_launch);
        m_launch->setChecked(enabled);
    }
    const bool approval = status == LoginItem::Status::requiresApproval;
    // The status area is redrawn only when the need for approval changes.
    if (approval != m_requiresApproval) {
        m_requiresApproval = approval;
        refreshStatusArea();
    }
}

// The approval panel and the error row are never shown together: while approval is needed, a
// pending error message stays hidden.
void GeneralTab::refreshStatusArea() {
    m_approvalPanel->setVisible(m_requiresApproval);
    if (!m_requiresApproval) m_approvalHelp->hide();
    m_errorText->setText(m_statusMessage.value_or(QString()));
    m_errorRow->setVisible(!m_requiresApproval && m_statusMessage.has_value());
}

// The status is read at once rather than after the first poll interval, and the lock's
// availability is asked again on each show.
void GeneralTab::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    refreshLoginItemState();
    refreshLockAvailability();
    m_poll.start();
}

void GeneralTab::hideEvent(QHideEvent* event) {
    // Stopped before the base handling, so no poll runs while the tab is hidden.
    m_poll.stop();
    QWidget::hideEvent(event);
}
