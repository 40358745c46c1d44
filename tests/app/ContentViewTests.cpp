/*
 * Qt Test suite that drives ContentView inside a shown QMainWindow against a vault prepared by the
 * private VaultFixture base, which also supplies store, defaults, memory and log. Every test first
 * calls open(), which seeds the accounts, opens the store, builds a TickingClock that reads the
 * settable `now`, and shows the view. init() sets `now` to Unix 59 s before each test, and
 * cleanup() drops the window, then the store, then the log. The tests act through key presses,
 * clicks, context-menu actions and keychain failures injected into `memory`. They then compare the
 * visible titles and codes, the pasteboard, the store, the stored keychain order, the error line
 * and the notice.
 */
#include "app/AccountRow.h"
#include "app/CodeLabel.h"
#include "app/ContentView.h"
#include "app/TickingClock.h"
#include "app/TimerRing.h"
#include "core/AccountStore.h"
#include "core/KeychainStore.h"
#include "core/SecurityLog.h"
#include "core/Settings.h"
#include "intake/AccountQRView.h"
#include "intake/AddAccountSheet.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/files/UserDefaults.h"
#include "platform/look/Style.h"
#include "platform/qr/QrImage.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"
#include "tests/support/WholeTexts.h"

#include <QAbstractAnimation>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMainWindow>
#include <QMenu>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QSemaphore>
#include <QStackedWidget>
#include <QTabBar>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>

using TestSupport::makeAccount;

namespace {

// The RFC 6238 test key: at Unix time 59 its six-digit SHA-1 code is 287082,
// then 359152 from 60 and 969429 from 90.
const QByteArray rfcKey = "12345678901234567890";

// Turns fractional Unix seconds into a UTC QDateTime. Multiplying by 1000 and casting truncates
// toward zero, so anything finer than a millisecond is dropped.
QDateTime at(double unixSeconds) {
    return QDateTime::fromMSecsSinceEpoch(qint64(unixSeconds * 1000), Qt::UTC);
}

// Returns the first child of type T that is visible relative to root and whose text() equals
// `text` exactly, or nullptr. Hidden widgets are skipped, such as those on pages of a stack that
// are not current. Several callers dereference or click the result directly, so a mismatched text
// shows up at that call.
template <typename T> T* findByText(QWidget* root, const QString& text) {
    for (T* widget : root->findChildren<T*>())
        if (widget->isVisibleTo(root) && widget->text() == text) return widget;
    return nullptr;
}

// Clicks the add sheet's tab of that way in.
void chooseMode(QWidget* sheet, const QString& mode) {
    // Takes the first QTabBar under the sheet and clicks the centre of the tab whose text matches.
    // If no tab text matches, nothing is clicked and the sheet keeps its current way in.
    auto* modes = sheet->findChild<QTabBar*>();
    for (int i = 0; i < modes->count(); ++i)
        if (modes->tabText(i) == mode)
            QTest::mouseClick(modes, Qt::LeftButton, {}, modes->tabRect(i).center());
}

} // namespace

// QObject for QTest's slot discovery. The fixture is inherited privately, so its vault helpers and
// members are used here as this class's own.
class ContentViewTests : public QObject, private TestSupport::VaultFixture {
    Q_OBJECT

    std::unique_ptr<TickingClock> clock;
    // The window owns the view, because the view is parented to it. `view` is therefore a
    // non-owning pointer that is valid only while `window` exists.
    std::unique_ptr<QMainWindow> window;
    ContentView* view = nullptr;
    // The time the default clock source hands out. A test assigns it and then calls clock->tick()
    // so the rows read the new time.
    QDateTime now;

    // `source` replaces the test's own settable time.
    void open(const QList<Account>& accounts, std::function<QDateTime()> source = {},
              AccountStore::Opening opening = AccountStore::Opening::now) {
        // The vault is seeded before the store opens, so the store loads exactly these accounts.
        // `opening` lets one test open the store in the background instead of at once.
        TestSupport::seedVault(accounts);
        openStore({}, opening);
        // The fallback lambda reads `now` on every call rather than copying it. Later assignments
        // to `now` therefore take effect at the next tick or copy.
        clock = std::make_unique<TickingClock>(source ? source : [this] { return now; });
        window = std::make_unique<QMainWindow>();
        view = new ContentView(*store, *clock, *defaults, window.get());
        // Short default timings. Tests that must observe the notice call this again with a larger
        // second value.
        view->setTimingsForTesting(50, 50);
        window->setCentralWidget(view);
        window->resize(600, 500);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window.get()));
        window->activateWindow();
    }
    // Renders each row as "title/subtitle", or as the title alone when the subtitle is empty. For
    // example, the HOTP account made with an empty issuer shows as "counter".
    QStringList titles() const {
        QStringList out;
        for (AccountRow* row : view->rows())
            out << row->titleText() +
                       (row->subtitleText().isEmpty() ? "" : "/" + row->subtitleText());
        return out;
    }
    // Where a click on a row's code lands: the code column around it.
    static QWidget* codeColumn(AccountRow* row) {
        // A click on the code column is how the user copies a code. This takes the row's CodeLabel
        // and returns its parent, so the click lands where the user's would.
        return row->findChild<CodeLabel*>()->parentWidget();
    }
    // The page currently shown by the view's first QStackedWidget: the list, the empty state, the
    // no-match page, or the opening, locked or unreadable vault page.
    QWidget* currentState() const { return view->findChild<QStackedWidget*>()->currentWidget(); }
    // Searches every visible label in the whole window, including open sheets, for an exact text
    // match.
    bool showsText(const QString& text) const {
        for (QLabel* label : window->findChildren<QLabel*>())
            if (label->isVisible() && label->text() == text) return true;
        return false;
    }
    // Returns an empty string when the error label is hidden. A comparison with QString()
    // therefore means that no error is on screen.
    QString errorLine() const {
        QLabel* line = view->findChild<QLabel*>("errorLine");
        return line->isVisible() ? line->text() : QString();
    }
    // Lists the audit log's entries as "type detail", in snapshot order.
    QStringList events() {
        QStringList out;
        for (const AuditEntry& e : log->snapshot().entries)
            out << e.type + " " + e.detail;
        return out;
    }
    // Treats the first QLineEdit under the view as the search field.
    QLineEdit* search() const { return view->findChild<QLineEdit*>(); }

private slots:
    // Runs before each test with a fresh vault. At 59 s the 30-second step is floor(59/30) = 1,
    // which gives 287082 for rfcKey.
    void init() {
        openVault();
        now = at(59);
    }
    // The view was built on *store, so the window holding the view is destroyed before the store,
    // and the store before the log.
    void cleanup() {
        window.reset();
        store.reset();
        log.reset();
    }

    // The TOTP row follows the clock. The HOTP row with counter 1 shows the same code as TOTP step
    // 1 (59 s / 30 = 1) and changes only when its counter advances.
    void rowsShowTheCodesAndRollAtTheBoundary() {
        Account totp = makeAccount("Example", "alice", rfcKey);
        Account hotp = makeAccount("", "counter", rfcKey);
        hotp.type = OTPType::hotp;
        hotp.counter = 1;
        open({totp, hotp});
        QCOMPARE(titles(), QStringList({"Example/alice", "counter"}));
        AccountRow* row = view->rows().at(0);
        // Displayed codes are split 3 + 3 with a space. The pasteboard gets the digits without it
        // (see the copy tests).
        QCOMPARE(row->codeText(), QStringLiteral("287 082"));
        // "Next", two spaces, then the code of the following period: step 2 gives 359152.
        QCOMPARE(row->nextCodeText(), QStringLiteral("Next  359 152"));
        // Counter-based rows have no following period, so their next-code line is empty.
        QVERIFY(view->rows().at(1)->nextCodeText().isEmpty());
        QCOMPARE(view->rows().at(1)->codeText(), QStringLiteral("287 082"));

        // 89.999 s still lies in step 2 (60 s up to 90 s), so the code is the one for step 2. The
        // code changes only at exactly 90 s.
        now = at(89.999);
        clock->tick();
        QCOMPARE(row->codeText(), QStringLiteral("359 152"));
        now = at(90);
        clock->tick();
        QCOMPARE(row->codeText(), QStringLiteral("969 429"));
        // The counter-based row only moves with its counter.
        QCOMPARE(view->rows().at(1)->codeText(), QStringLiteral("287 082"));
        // The HOTP advance button is found by its tooltip, because it has no text.
        QToolButton* next = nullptr;
        for (QToolButton* b : view->rows().at(1)->findChildren<QToolButton*>())
            if (b->toolTip() == "Generate next HOTP code") next = b;
        QVERIFY(next && next->isVisible());
        QTest::mouseClick(next, Qt::LeftButton);
        // QTRY polls because the new code may reach the row after the click returns.
        QTRY_COMPARE(view->rows().at(1)->codeText(), QStringLiteral("359 152"));
        // The advanced counter is stored in the account: 1 becomes 2, and counter 2 gives 359152.
        QCOMPARE(store->accounts().at(1).counter, 2u);
    }

    // Every text of a row, on the plain and on the alternate (grey) row,
    // reaches WCAG AA's 4.5:1 in the palette the program starts with and in
    // a dark one the desktop may hand it (KDE's Breeze Dark colours).
    void rowTextsAreReadableOnBothRowColours() {
        // The ratio itself, against WCAG's own examples.
        QCOMPARE(Style::contrastRatio(Qt::black, Qt::white), 21.0);
        // Identical colours give the minimum ratio of 1.
        QCOMPARE(Style::contrastRatio(Qt::white, Qt::white), 1.0);
        // Mid grey on white comes to about 4.48. Times 100 and rounded, that is 448, just under
        // the 4.5 threshold, so this grey would be reported.
        QCOMPARE(qRound(Style::contrastRatio(QColor(0x77, 0x77, 0x77), Qt::white) * 100), 448);
        // Fully transparent text counts as invisible: its ratio against any ground is 1.
        QCOMPARE(Style::contrastRatio(QColor(0, 0, 0, 0), QColor(0x77, 0x77, 0x77)), 1.0);

        // The starting palette is kept so it can be put back at the end. Without that, the dark
        // palette would leak into later tests.
        const QPalette start = QApplication::palette();
        // Builds the dark palette from a light button colour and a dark window colour, then
        // overrides the roles rows use: Base, AlternateBase, Text and Highlight.
        QPalette dark(QColor(0xfc, 0xfc, 0xfc), QColor(0x2a, 0x2e, 0x32));
        dark.setColor(QPalette::Base, QColor(0x1b, 0x1e, 0x20));
        dark.setColor(QPalette::AlternateBase, QColor(0x23, 0x26, 0x29));
        dark.setColor(QPalette::Text, QColor(0xfc, 0xfc, 0xfc));
        dark.setColor(QPalette::Highlight, QColor(0x3d, 0xae, 0xe9));
        // Three rows make sure both a plain row (0) and an alternate row (1) exist.
        open({makeAccount("Example", "alice", rfcKey), makeAccount("Acme", "bob", rfcKey),
              makeAccount("Beta", "carol", rfcKey)});
        QStringList low;
        // Collects every failure instead of stopping at the first, so one run reports them all. An
        // invalid colour means the label was not found and is reported as "not shown".
        const auto check = [&](const QString& where, const QColor& text, const QColor& ground) {
            if (!text.isValid()) {
                low << where + " not shown";
                return;
            }
            const double ratio = Style::contrastRatio(text, ground);
            if (ratio < Style::readableContrast)
                low << QString("%1 %2 on %3: %4").arg(where, text.name(QColor::HexArgb),
                                                       ground.name()).arg(ratio, 0, 'f', 2);
        };
        for (const QPalette& palette : {start, dark}) {
            QApplication::setPalette(palette);
            QCoreApplication::processEvents();
            const QString name = &palette == &start ? "light" : "dark";
            for (int i : {0, 1}) {
                AccountRow* row = view->rows().at(i);
                const QPalette::ColorRole role = row->backgroundRole();
                // Rows alternate their background role: even rows use Base and odd rows use
                // AlternateBase. The ground colour is read from that role.
                QCOMPARE(role, i == 0 ? QPalette::Base : QPalette::AlternateBase);
                const QColor ground = row->palette().color(role);
                const QString where = QString("%1 row %2:").arg(name).arg(i);
                // Gives the foreground colour of the visible label showing `shown`. If no such
                // label exists it gives an invalid QColor, which check() reports.
                const auto text = [&](const QString& shown) {
                    QLabel* label = findByText<QLabel>(row, shown);
                    return label ? label->palette().color(label->foregroundRole()) : QColor();
                };
                check(where + " title", text(row->titleText()), ground);
                check(where + " name", text(row->subtitleText()), ground);
                check(where + " next code", text(row->nextCodeText()), ground);
                auto* code = row->findChild<CodeLabel*>();
                check(where + " code", code->palette().color(QPalette::WindowText), ground);
                // The copied state paints the code in another colour, so it is checked separately
                // and then switched back off before the ring checks.
                row->setCopied(true);
                check(where + " copied code", code->color(), ground);
                row->setCopied(false);
                // The seconds in the ring, in each of its tints.
                for (double second : {31.0, 50.0, 55.0, 59.0}) {
                    now = at(second);
                    clock->tick();
                    check(where + QString(" ring at %1 s").arg(second),
                          row->findChild<TimerRing*>()->labelColour(), ground);
                }
            }
        }
        // Restores the starting palette before the verdict, so a failure still leaves later tests
        // with the normal palette.
        QApplication::setPalette(start);
        QVERIFY2(low.isEmpty(), qPrintable(low.join("; ")));
    }

    // Account order, search and sorting.
    void searchFilterAndSort() {
        Account zed = makeAccount("Zeta", "zed");
        Account ann = makeAccount("acme", "ann");
        Account bob = makeAccount("Beta", "Bob Smith");
        Account fav = makeAccount("Gamma", "fav");
        fav.isFavorite = true;
        open({zed, fav, ann, bob});
        // In manual order the rows keep the stored order; the favourite is not lifted to the top.
        QCOMPARE(titles(), QStringList({"Zeta/zed", "Gamma/fav", "acme/ann", "Beta/Bob Smith"}));

        // Matching ignores case: "ACME" finds the issuer "acme".
        QTest::keyClicks(search(), "ACME");
        QCOMPARE(titles(), QStringList({"acme/ann"}));
        search()->clear();
        // The search text is not trimmed. A lone space matches only "Bob Smith", the one name that
        // contains a space.
        QTest::keyClicks(search(), " ");
        QCOMPARE(titles(), QStringList({"Beta/Bob Smith"}));
        // The field now holds " zz". Nothing matches, so the no-match page quotes the query
        // including its leading space.
        QTest::keyClicks(search(), "zz");
        QCOMPARE(currentState()->findChild<QLabel*>() != nullptr, true);
        QVERIFY(findByText<QLabel>(currentState(), QStringLiteral("No accounts match “ zz”.")));
        // The link clears the field and leaves the focus in it.
        search()->setFocus();
        QTRY_VERIFY(search()->hasFocus());
        // The no-match page's button empties the field and must leave the keyboard focus in it.
        QTest::mouseClick(findByText<QPushButton>(currentState(), "Clear search"), Qt::LeftButton);
        QCOMPARE(search()->text(), QString());
        QVERIFY(search()->hasFocus());

        // Changing the setting re-sorts at once. "name" puts favourites first, then names without
        // regard to case: acme, Beta, Zeta. A sorted list cannot be reordered by hand.
        defaults->setValue(Settings::accountSortOrder.key, "name");
        QCOMPARE(titles(), QStringList({"Gamma/fav", "acme/ann", "Beta/Bob Smith", "Zeta/zed"}));
        QVERIFY(!view->canReorder());
        // The value is matched with its case. "Name" is no known order, so the list falls back to
        // manual order and allows reordering again.
        defaults->setValue(Settings::accountSortOrder.key, "Name"); // not an order: manual
        QCOMPARE(titles().first(), QStringLiteral("Zeta/zed"));
        QVERIFY(view->canReorder());
    }

    void folderFilter() {
        Account work = makeAccount("W", "work");
        Account loose = makeAccount("L", "loose");
        Account dangling = makeAccount("D", "dangling");
        // A folder ID the store does not have: the account points at a folder that no longer
        // exists.
        dangling.folderID = QUuid::createUuid(); // its folder was removed elsewhere
        open({work, loose, dangling});
        QToolButton* menu = view->findChild<QToolButton*>("folderFilter");
        // The folder menu stays hidden until at least one folder exists.
        QVERIFY(!menu->isVisible()); // no folders, no menu
        const Folder f = *store->addFolder("Work");
        (void)store->setFolder(f.id, work.id);
        QVERIFY(menu->isVisible());
        QCOMPARE(menu->text(), QStringLiteral("All"));
        QStringList entries;
        for (QAction* a : menu->menu()->actions())
            entries << a->text();
        // The entries are All, each folder with its account count, a separator (empty text), then
        // Ungrouped.
        QCOMPARE(entries, QStringList({"All", "Work (1)", "", "Ungrouped"}));

        view->setFolderFilter(FolderFilter::folder(f.id));
        QCOMPARE(menu->text(), QStringLiteral("Work"));
        QCOMPARE(titles(), QStringList({"W/work"}));
        // Filtering to a folder also turns manual reordering off.
        QVERIFY(!view->canReorder());
        view->setFolderFilter(FolderFilter::ungrouped());
        // Ungrouped includes the account whose folder is missing, alongside the one with no
        // folder.
        QCOMPARE(titles(), QStringList({"L/loose", "D/dangling"}));
        // An unknown folder ID falls back to All in the menu. The resulting page must not offer
        // "Clear search", because no search is active.
        view->setFolderFilter(FolderFilter::folder(QUuid::createUuid()));
        QCOMPARE(menu->text(), QStringLiteral("All"));
        QVERIFY(currentState()->findChild<QPushButton*>() == nullptr ||
                !findByText<QPushButton>(currentState(), "Clear search"));
    }

    void reorderOnlyWhenAllowed() {
        const Account a = makeAccount("A", "a"), b = makeAccount("B", "b"),
                      c = makeAccount("C", "c");
        open({a, b, c});
        // Moves the rows at the listed indexes to position 0. The new order is written to the
        // keychain, so the first active account loaded back is C.
        view->move({2}, 0);
        QCOMPARE(titles(), QStringList({"C/c", "A/a", "B/b"}));
        QCOMPARE(KeychainStore::loadAll().active.first().id, c.id);
        QTest::keyClicks(search(), "a");
        // While a search filters the list, the move is ignored. Clearing the search shows the
        // order unchanged.
        view->move({0}, 2);
        search()->clear();
        QCOMPARE(titles(), QStringList({"C/c", "A/a", "B/b"}));
    }

    void controlDigitsCopyTheVisibleCodes() {
        Account first = makeAccount("Example", "alice", rfcKey);
        open({first, makeAccount("B", "b"), makeAccount("C", "c"), makeAccount("D", "d")});
        // Ctrl+1 copies the first visible row's code without its space. It marks that row as
        // copied and adds one to the account's usage count.
        QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(Pasteboard::text(), std::optional<QString>("287082"));
        QCOMPARE(view->copiedAccountID(), first.id);
        QVERIFY(view->rows().first()->isCopied());
        QCOMPARE(store->usage().value(first.id).count, 1);

        // Puts a marker on the pasteboard. With only four rows Ctrl+5 has no row to copy, so the
        // marker must survive.
        Pasteboard::writeConcealed("untouched");
        QTest::keyClick(window.get(), Qt::Key_5, Qt::ControlModifier);
        QCOMPARE(Pasteboard::text(), std::optional<QString>("untouched"));
        // After a search the first visible account is the one copied.
        QTest::keyClicks(search(), "d");
        QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(view->copiedAccountID(), store->accounts().at(3).id);
        // The copied state clears by itself after a delay, so QTRY waits for it.
        QTRY_VERIFY(!view->copiedAccountID());
        QVERIFY(!view->rows().first()->isCopied());
    }

    void pinToTopMovesTheAccountFirstAndSavesTheOrder() {
        const Account a = makeAccount("A", "a"), b = makeAccount("B", "b"),
                      c = makeAccount("C", "c");
        open({a, b, c});
        // Chosen from the row's own menu, as the user does: the store's change
        // hands the row new actions while the chosen one still runs.
        QMenu* menu = view->rows().at(2)->buildContextMenu(window.get());
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Pin to Top"));
        // Pinning marks C as a favourite, moves it to the top, and saves the new order to the
        // keychain.
        menu->actions().first()->trigger();
        QCOMPARE(titles(), QStringList({"C/c", "A/a", "B/b"}));
        QVERIFY(view->rows().first()->account().isFavorite);
        QCOMPARE(KeychainStore::loadAll().active.first().id, c.id);
        // Unpinning leaves it where it is.
        menu = view->rows().first()->buildContextMenu(window.get());
        QCOMPARE(menu->actions().first()->text(), QStringLiteral("Unpin"));
        menu->actions().first()->trigger();
        QCOMPARE(titles(), QStringList({"C/c", "A/a", "B/b"}));
        QVERIFY(!store->accounts().first().isFavorite);
        // Moving to a folder from the menu works the same way.
        const Folder home = *store->addFolder("Home");
        menu = view->rows().at(1)->buildContextMenu(window.get());
        // Index 4 is the "Move to Folder" submenu (compare the context-menu test). Its entry at
        // index 2 moves the account to Home, as the check below confirms.
        menu->actions().at(4)->menu()->actions().at(2)->trigger();
        QCOMPARE(store->accounts().at(1).folderID, std::optional<QUuid>(home.id));
    }

    // With the mostUsed order, every copy re-sorts the list by count and then by latest use.
    void mostUsedOrderFollowsEachCopy() {
        const Account a = makeAccount("A", "a", rfcKey), b = makeAccount("B", "b", rfcKey),
                      c = makeAccount("C", "c", rfcKey);
        defaults->setValue(Settings::accountSortOrder.key, "mostUsed");
        open({a, b, c});
        QCOMPARE(titles(), QStringList({"A/a", "B/b", "C/c"}));
        // Copying C gives it a count of 1 against 0 for the others, so C moves first and its row,
        // now at the top, shows as copied.
        QTest::mouseClick(codeColumn(view->rows().at(2)), Qt::LeftButton);
        QCOMPARE(titles(), QStringList({"C/c", "A/a", "B/b"}));
        QVERIFY(view->rows().first()->isCopied());
        // Equal counts: the latest use first.
        QTest::qWait(5);
        // The third row is now B (order C, A, B). Copying it gives B, C, A, since all counts are 1
        // and the latest comes first.
        QTest::keyClick(window.get(), Qt::Key_3, Qt::ControlModifier); // B
        QCOMPARE(titles(), QStringList({"B/b", "C/c", "A/a"}));
        QTest::qWait(5);
        QTest::keyClick(window.get(), Qt::Key_3, Qt::ControlModifier); // A
        QCOMPARE(titles(), QStringList({"A/a", "B/b", "C/c"}));
        // The second row is B. Its count of 2 now leads, followed by A, the latest of the accounts
        // used once, then C.
        QTest::keyClick(window.get(), Qt::Key_2, Qt::ControlModifier); // B, now used twice
        QCOMPARE(titles(), QStringList({"B/b", "A/a", "C/c"}));
    }

    void aCopyAfterThePeriodEndsTakesTheNewCodeAndShowsIt() {
        open({makeAccount("Example", "alice", rfcKey)});
        now = at(89.9);
        clock->tick();
        QCOMPARE(view->rows().first()->codeText(), QStringLiteral("359 152"));
        // 90.01 s is in step 3, yet the row still shows step 2. The copy works out the code from
        // the clock at copy time, pastes 969429, and updates the row to match.
        now = at(90.01); // the period ended, no tick yet
        QTest::keyClick(window.get(), Qt::Key_1, Qt::ControlModifier);
        QCOMPARE(Pasteboard::text(), std::optional<QString>("969429"));
        QCOMPARE(view->rows().first()->codeText(), QStringLiteral("969 429"));
        // 119.999 s is still within step 3 (90 s up to 120 s), so the same code is copied.
        now = at(119.999);
        QTest::mouseClick(codeColumn(view->rows().first()), Qt::LeftButton);
        QCOMPARE(Pasteboard::text(), std::optional<QString>("969429"));
    }

    void steamCodesAreNeverClipped() {
        Account steam = makeAccount("Steam", "gamer", rfcKey);
        steam.isSteam = true;
        // These codes are five characters, drawn from a set of letters and digits rather than
        // digits only.
        steam.digits = 5;
        // Two periods whose codes differ in width: one with the most digits,
        // one with the most wide letters.
        const auto wideLetters = [&](double t) {
            // Works out the account's code for a time directly, so suitable periods can be found
            // before the view exists.
            const QString code = steam.code(at(t));
            return int(code.count(QLatin1Char('M')) + code.count(QLatin1Char('W')));
        };
        double narrow = 0, wide = 0;
        // Scans periods from 30 s up to 11 970 s. A narrow code has no M or W and at least three
        // digits; a wide code has at least two M or W and starts with a letter. Starting at 30
        // keeps 0 free to mean "not found", and the loop stops once both are set.
        for (double t = 30; t < 30 * 400; t += 30) {
            if (wideLetters(t) == 0 && steam.code(at(t)).count(QRegularExpression("[0-9]")) >= 3)
                narrow = t;
            if (wideLetters(t) >= 2 && steam.code(at(t)).front().isLetter())
                wide = t;
            if (narrow > 0 && wide > 0)
                break;
        }
        QVERIFY(narrow > 0 && wide > 0);
        // The view opens at the narrow code so that its first layout is sized for it. The wide
        // code that follows must still fit.
        now = at(narrow);
        open({steam});
        CodeLabel* code = view->rows().first()->findChild<CodeLabel*>();
        // Takes the top-right pixel as the background and requires the two leftmost pixel columns
        // to match it everywhere. Any glyph pixel there means the code is cut off at the left.
        const auto leftEdgeIsBlank = [code] {
            const QImage image = code->grab().toImage();
            const QRgb blank = image.pixel(image.width() - 1, 0);
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < 2; ++x)
                    if (image.pixel(x, y) != blank)
                        return false;
            return true;
        };
        QTRY_VERIFY(code->width() >= QFontMetrics(code->font()).horizontalAdvance(code->text()));
        QVERIFY(leftEdgeIsBlank());
        now = at(wide);
        clock->tick();
        QCOMPARE(code->text(), steam.code(at(wide)));
        QCOMPARE(code->accessibleName(), steam.code(at(wide)));
        // Waits until the rolling animation between codes has finished before measuring, so the
        // label holds only the new code.
        QTRY_VERIFY(!code->isRolling());
        QTRY_VERIFY(code->width() >= QFontMetrics(code->font()).horizontalAdvance(code->text()));
        QVERIFY(leftEdgeIsBlank());
        // The next-code line has room for the whole next code as well.
        QLabel* next = view->rows().first()->findChild<QLabel*>(QString(), Qt::FindDirectChildrenOnly);
        for (QLabel* label : view->rows().first()->findChildren<QLabel*>())
            if (label->text().startsWith("Next")) next = label;
        QVERIFY(next->width() >= QFontMetrics(next->font()).horizontalAdvance(next->text()));
    }

    // The clock source adds a fixed offset to real time, so rollovers follow the corrected clock
    // rather than the system clock.
    void codesRollOverOnTheCorrectedBoundary() {
        // The corrected time runs 437 ms ahead of the system clock; a
        // two-second period rolls over at each even corrected second.
        constexpr qint64 offsetMs = 437;
        Account fast = makeAccount("Fast", "fast", rfcKey);
        fast.period = 2;
        open({fast}, [] { return QDateTime::currentDateTimeUtc().addMSecs(offsetMs); });
        AccountRow* row = view->rows().first();
        QList<qint64> lateness;
        QString shown = row->codeText();
        // On each tick, if the code changed, records how far into the 2 s period the corrected
        // time is. A rollover at corrected 10 012 ms records 12; anything from 50 ms on counts as
        // late.
        connect(clock.get(), &TickingClock::ticked, this, [&] {
            const qint64 corrected = QDateTime::currentMSecsSinceEpoch() + offsetMs;
            if (row->codeText() == shown)
                return;
            shown = row->codeText();
            lateness << corrected % 2000;
        });
        QTRY_VERIFY(lateness.size() >= 3);
        for (qint64 ms : std::as_const(lateness))
            QVERIFY2(ms < 50, qPrintable(QStringLiteral("rolled over %1 ms late").arg(ms)));
    }

    // An image's accounts: the sheet closes and the window says how many
    // were added (none when the image's account is listed already).
    void anImageImportSaysWhatItAdded() {
        open({});
        // A long notice time keeps the notice on screen while QTRY looks for it.
        view->setTimingsForTesting(50, 20000); // the notice stays while it is looked for
        QTemporaryDir dir;
        // Renders the link as a QR code at scale 8 and then surrounds it with a 32 px white margin
        // on every side.
        const QImage code =
            QrImage::make("otpauth://totp/Example:alice?secret=JBFHX9CSUMMI2IFV", 8);
        QImage framed(code.size() + QSize(64, 64), QImage::Format_RGB32);
        framed.fill(Qt::white);
        QPainter(&framed).drawImage(32, 32, code);
        QVERIFY(framed.save(dir.filePath("code.png")));
        // The same image is imported twice. The first run adds the account; the second finds it
        // already in the vault and says so.
        for (const char* said : {"Added 1 account from the image.",
                                 "The accounts in the image are already in your vault."}) {
            view->showAddSheet();
            auto* sheet = window->findChild<AddAccountSheet*>();
            QTRY_VERIFY(sheet && sheet->isVisible());
            chooseMode(sheet, "Image file");
            // The file dialog answered as a user would, once it is up.
            auto* poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [poll, &dir] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog) return;
                poll->stop();
                poll->deleteLater();
                // Relies on the dialog being Qt's own widget dialog, which has a child line edit
                // named "fileNameEdit".
                dialog->findChild<QLineEdit*>("fileNameEdit")->setText(dir.filePath("code.png"));
                static_cast<QDialog*>(dialog)->accept();
            });
            poll->start(20);
            QTest::mouseClick(findByText<QPushButton>(sheet, "Choose image…"), Qt::LeftButton);
            // A successful import closes the sheet, and the notice below reports the outcome.
            QTRY_VERIFY(!window->findChild<AddAccountSheet*>());
            QCOMPARE(titles(), QStringList({"Example/alice"}));
            QTRY_COMPARE(view->deletedToast(), std::optional<QString>(said));
        }

        // Beside it a new code and one overpainted: the sheet stays open and
        // counts only what the vault did not hold already, also when it held
        // them all (the second time).
        const QImage bob = QrImage::make("otpauth://totp/Example:bob?secret=JBFHX9CSUMMI2IFV", 8);
        // The canvas holds the framed alice code, then two copies of bob, each followed by 32 px
        // of space. `third` is the x position of the second bob.
        QImage three(framed.width() + 2 * (bob.width() + 32), framed.height() + 64,
                     QImage::Format_RGB32);
        three.fill(Qt::white);
        QPainter painter(&three);
        painter.drawImage(0, 0, framed);
        const int third = framed.width() + bob.width() + 32;
        painter.drawImage(framed.width(), 32, bob);
        painter.drawImage(third, 32, bob);
        // Paints white over the middle half of the second bob, so that code cannot be read. The
        // image therefore holds 2 readable codes and 1 unreadable one.
        painter.fillRect(third + bob.width() / 4, 32 + bob.height() / 4, bob.width() / 2,
                         bob.height() / 2, Qt::white);
        painter.end();
        QVERIFY(three.save(dir.filePath("three.png")));
        // The first run adds bob (alice is already present). The second run finds both known, so
        // it reports 0 added.
        for (const char* said :
             {"Read 2 QR codes and added 1 account. 1 QR code could not be read.",
              "Read 2 QR codes and added 0 accounts. 1 QR code could not be read."}) {
            view->showAddSheet();
            auto* sheet = window->findChild<AddAccountSheet*>();
            QTRY_VERIFY(sheet && sheet->isVisible());
            chooseMode(sheet, "Image file");
            auto* poll = new QTimer(this);
            connect(poll, &QTimer::timeout, this, [poll, &dir] {
                auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
                if (!dialog) return;
                poll->stop();
                poll->deleteLater();
                dialog->findChild<QLineEdit*>("fileNameEdit")->setText(dir.filePath("three.png"));
                static_cast<QDialog*>(dialog)->accept();
            });
            poll->start(20);
            QTest::mouseClick(findByText<QPushButton>(sheet, "Choose image…"), Qt::LeftButton);
            // When a code could not be read, the sheet stays open and shows the summary in a label
            // instead of closing.
            QTRY_VERIFY(findByText<QLabel>(sheet, said));
            QVERIFY(sheet->isVisible());
            QCOMPARE(titles(), QStringList({"Example/alice", "Example/bob"}));
            sheet->reject();
            QTRY_VERIFY(!window->findChild<AddAccountSheet*>());
        }
    }

    void anImportThatLeftLinksOutSaysHowMany() {
        open({});
        // Long enough to be read on a slow machine, short enough to see it go.
        view->setTimingsForTesting(50, 1500);
        view->showAddSheet();
        auto* sheet = window->findChild<AddAccountSheet*>();
        QTRY_VERIFY(sheet && sheet->isVisible());
        chooseMode(sheet, "Paste link");
        // Three links. The second link's type is not imported. The third becomes an account with
        // isSteam set.
        sheet->findChild<QPlainTextEdit*>()->setPlainText(QStringLiteral(
            "otpauth://totp/Acme:ann?secret=JBFHX9CSUMMI2IFV\n"
            "otpauth://yaotp/Yandex:bob?secret=JBFHX9CSUMMI2IFV\n"
            "otpauth://steam/Steam:gabe?secret=JBFHX9CSUMMI2IFV&issuer=Steam"));
        QTest::mouseClick(findByText<QPushButton>(sheet, "Add"), Qt::LeftButton);
        QTRY_VERIFY(!window->findChild<AddAccountSheet*>());
        // Only the two accepted links become rows. The notice counts the one that was left out.
        QCOMPARE(titles(), QStringList({"Acme/ann", "Steam/gabe"}));
        QVERIFY(store->accounts().at(1).isSteam);
        QTRY_COMPARE(view->deletedToast(),
                     std::optional<QString>("1 account could not be imported."));
        // With a 1500 ms notice time, the notice disappears within QTRY's wait.
        QTRY_VERIFY(!view->deletedToast());
    }

    void theNoticeCastsAShadow() {
        open({makeAccount("Acme", "ann")});
        view->setTimingsForTesting(50, 5000);
        // Deleting the only account leaves the empty state, whose plain background makes a shadow
        // measurable.
        view->deleteAccount(store->accounts().first()); // the empty state, a plain background
        auto* notice = view->findChild<QLabel*>("deletedToast");
        // Slid in: its animation done.
        QTRY_VERIFY(notice->parentWidget()->findChildren<QAbstractAnimation*>().isEmpty());
        const QImage image = view->grab().toImage();
        const QRect bubble(notice->mapTo(view, QPoint(0, 0)), notice->size());
        // Samples 3 px below the bubble's bottom centre and at the view's far left on the same
        // line. The shadow must make the first darker by more than 5 lightness.
        const int y = bubble.bottom() + 3;
        const QColor under = image.pixelColor(bubble.center().x(), y);
        const QColor beside = image.pixelColor(2, y);
        QVERIFY2(under.lightness() < beside.lightness() - 5,
                 qPrintable(QStringLiteral("%1 vs %2").arg(under.lightness()).arg(beside.lightness())));
    }

    void deletingShowsTheNotice() {
        const Account a = makeAccount("Acme", "ann");
        open({a, makeAccount("B", "b")});
        view->rows().first()->setFocus();
        // Delete on a focused row moves the account to Recently Deleted and shows the notice with
        // its issuer and name.
        QTest::keyClick(view->rows().first(), Qt::Key_Delete);
        QCOMPARE(view->deletedToast(),
                 std::optional<QString>("Moved “Acme: ann” to Recently Deleted"));
        QCOMPARE(view->findChild<QLabel*>("deletedToast")->text(),
                 QStringLiteral("Moved “Acme: ann” to Recently Deleted"));
        QCOMPARE(titles(), QStringList({"B/b"}));
        QCOMPARE(store->deletedAccounts().first().id, a.id);
        QTRY_VERIFY(!view->deletedToast());

        // A deletion stored whose new order was not is a deletion all the
        // same: it is not told as refused, and the order's failure is told
        // alone, not after an earlier action that was refused.
        using Op = Keychain::MemoryBackend::Operation;
        // Every keychain update now fails as if the keyring were locked, so pinning B is refused
        // and said so in the error line.
        memory->failWith(Op::update, Keychain::interactionNotAllowed);
        view->rows().first()->buildContextMenu(window.get())->actions().first()->trigger();
        QCOMPARE(errorLine(), QStringLiteral("“B: b” was not pinned. Your keyring is locked."));
        memory->failWith(Op::update, Keychain::success);
        // Updates succeed again except for the order item, so the deletion is stored while saving
        // the new order fails. This is the case described in the comment above.
        memory->failWith(Op::update, Keychain::ioError, KeychainStore::orderAccount);
        view->rows().first()->setFocus();
        QTest::keyClick(view->rows().first(), Qt::Key_Delete);
        QCOMPARE(view->deletedToast(), std::optional<QString>("Moved “B: b” to Recently Deleted"));
        QCOMPARE(titles(), QStringList());
        // Only the order failure is shown. It replaces the earlier pin refusal instead of being
        // added after it.
        QCOMPARE(errorLine(), QStringLiteral("The disk is full or cannot be written."));
    }

    void contextMenuOffersTheRowCommands() {
        Account a = makeAccount("Acme", "ann");
        a.isFavorite = true;
        open({a});
        QMenu* menu = view->rows().first()->buildContextMenu(window.get());
        QStringList entries;
        for (QAction* action : menu->actions())
            entries << action->text();
        // The menu of a favourite starts with "Unpin". The empty entry is the separator. Without
        // any folder there is no folder entry.
        QCOMPARE(entries,
                 QStringList({"Unpin", "Copy Code", "Edit…", "Show QR Code…", "", "Delete"}));
        (void)store->addFolder("Home");
        menu = view->rows().first()->buildContextMenu(window.get());
        // Once a folder exists, "Move to Folder" is inserted at index 4, before the separator.
        QCOMPARE(menu->actions().at(4)->text(), QStringLiteral("Move to Folder"));
        menu->actions().first()->trigger();
        QVERIFY(!store->accounts().first().isFavorite);
    }

    void emptyVaultSearchAndErrors() {
        open({});
        QCOMPARE(search()->placeholderText(), QStringLiteral("Search (Ctrl+F)"));
        QCOMPARE(search()->accessibleName(), QStringLiteral("Search (Ctrl+F)"));
        // Add account is the empty state's prominent button.
        QVERIFY(findByText<QPushButton>(currentState(), "Add account")->isDefault());
        QTest::keyClicks(search(), "x");
        // In an empty vault, typing a search still shows the empty state, not a no-match page.
        QVERIFY(findByText<QLabel>(currentState(), "No accounts yet"));
        // Ctrl+F focuses the search field. Escape then clears it and moves the focus out.
        QTest::keyClick(window.get(), Qt::Key_F, Qt::ControlModifier);
        QVERIFY(search()->hasFocus());
        QTest::keyClick(search(), Qt::Key_Escape);
        QCOMPARE(search()->text(), QString());
        QVERIFY(!search()->hasFocus());

        // Whatever the store reports as its last error is shown verbatim in the error line.
        store->setLastError(QStringLiteral("Keychain error: -25308"));
        QLabel* error = view->findChild<QLabel*>("errorLine");
        QVERIFY(error->isVisible());
        QCOMPARE(error->text(), QStringLiteral("Keychain error: -25308"));
    }

    // What the keychain refused is not shown as done: the row stays, the
    // window says what was not saved and why; the add sheet stays open with
    // its input and the reason; nothing reaches the timeline.
    void whatIsNotStoredIsNotShown() {
        const Account a = makeAccount("Acme", "ann");
        open({a, makeAccount("B", "b")});
        using Op = Keychain::MemoryBackend::Operation;
        // Moving to Recently Deleted is a keychain update. With updates refused, the row stays, no
        // notice appears, and the error line names the account and the reason.
        memory->failWith(Op::update, Keychain::interactionNotAllowed);
        view->rows().first()->setFocus();
        QTest::keyClick(view->rows().first(), Qt::Key_Delete);
        QVERIFY(!view->deletedToast());
        QCOMPARE(titles(), QStringList({"Acme/ann", "B/b"}));
        QCOMPARE(errorLine(), QStringLiteral("“Acme: ann” was not moved to Recently Deleted. Your "
                                             "keyring is locked."));
        view->rows().at(1)->buildContextMenu(window.get())->actions().first()->trigger();
        QCOMPARE(errorLine(), QStringLiteral("“B: b” was not pinned. Your keyring is locked."));
        QVERIFY(!store->accounts().at(1).isFavorite);

        memory->failWith(Op::update, Keychain::success);
        // Adding is now refused with an I/O error. The sheet must keep both the pasted link and
        // the reason, and the list stays unchanged.
        memory->failWith(Op::add, Keychain::ioError);
        view->showAddSheet();
        auto* sheet = window->findChild<AddAccountSheet*>();
        QTRY_VERIFY(sheet && sheet->isVisible());
        chooseMode(sheet, "Paste link");
        const QString link = QStringLiteral("otpauth://totp/New:one?secret=JBFHX9CSUMMI2IFV");
        sheet->findChild<QPlainTextEdit*>()->setPlainText(link);
        QTest::mouseClick(findByText<QPushButton>(sheet, "Add"), Qt::LeftButton);
        const QString why = QStringLiteral(
            "Nothing was added. The disk is full or cannot be written.");
        QTRY_VERIFY(findByText<QLabel>(sheet, why));
        QVERIFY(sheet->isVisible());
        QCOMPARE(sheet->findChild<QPlainTextEdit*>()->toPlainText(), link);
        QCOMPARE(titles(), QStringList({"Acme/ann", "B/b"}));

        // Both operations succeed again, and the same sheet's Add now stores the account and
        // closes.
        memory->failWith(Op::add, Keychain::success);
        memory->failWith(Op::update, Keychain::success);
        QTest::mouseClick(findByText<QPushButton>(sheet, "Add"), Qt::LeftButton);
        QTRY_VERIFY(!window->findChild<AddAccountSheet*>());
        QCOMPARE(titles(), QStringList({"Acme/ann", "B/b", "New/one"}));
        QCOMPARE(errorLine(), QString());
        // Only the successful add reaches the audit log; the refused attempts left no entry.
        QCOMPARE(events(), QStringList({"account.added New: one"}));
    }

    // A long import counts what it stored in the sheet; a sheet closed
    // before the import ended leaves the outcome to the window's notice.
    void aLongImportAlwaysTellsHowItEnded() {
        // Installs a different backend before open(), so this test's store runs on it.
        Keychain::setBackend(std::make_shared<TestSupport::ItemByItemKeychain>());
        open({});
        view->setTimingsForTesting(50, 60000);
        view->showAddSheet();
        auto* sheet = window->findChild<AddAccountSheet*>();
        QTRY_VERIFY(sheet && sheet->isVisible());
        chooseMode(sheet, "Paste link");
        QStringList links;
        for (int i = 0; i < 60; ++i)
            links << QStringLiteral("otpauth://totp/Service%1:me?secret=JBFHX9CSUMMI2IFV").arg(i);
        sheet->findChild<QPlainTextEdit*>()->setPlainText(links.join('\n'));
        QTest::mouseClick(findByText<QPushButton>(sheet, "Add"), Qt::LeftButton);
        // Matches the progress line while between 1 and 60 of the 60 accounts are stored.
        const QRegularExpression counted(QStringLiteral("^Saving to your keyring… [1-9]\\d* of 60 stored\\.$"));
        QTRY_VERIFY([&] {
            for (const QLabel* label : sheet->findChildren<QLabel*>())
                if (counted.match(label->text()).hasMatch()) return true;
            return false;
        }());
        // Closing the sheet does not stop the import: the store is still importing, and the final
        // count comes through the window's notice.
        sheet->reject();
        QVERIFY(store->importing());
        QTRY_VERIFY(!store->importing());
        QTRY_COMPARE(view->deletedToast(), QStringLiteral("60 accounts were added."));
        QCOMPARE(store->accounts().size(), 60);
    }

    // The window never says "No accounts yet" for a vault it could not read:
    // it is opening, locked or unreadable, and says so; Try Again opens it.
    void theVaultStateIsNeverTheEmptyVault() {
        // open() blocks until the test releases a permit, and each call takes one permit. Every
        // opening attempt therefore waits for its own release.
        struct Gate : Keychain::MemoryBackend {
            QSemaphore opened;
            Keychain::Status open() override {
                opened.acquire();
                return Keychain::MemoryBackend::open();
            }
        };
        auto gate = std::make_shared<Gate>();
        Keychain::setBackend(gate);
        using Op = Keychain::MemoryBackend::Operation;
        gate->failWith(Op::open, Keychain::interactionNotAllowed);
        // Opening in the background keeps the window's event loop running while open() is blocked,
        // as the timer and typing checks below show.
        open({makeAccount("Acme", "ann")}, {}, AccountStore::Opening::inBackground);
        QVERIFY(showsText("Opening your keyring…"));
        QVERIFY(!showsText("No accounts yet"));
        // The window answers while the keyring waits for the user.
        bool answered = false;
        QTimer::singleShot(10, window.get(), [&] { answered = true; });
        QTRY_VERIFY(answered);
        QVERIFY(showsText("Opening your keyring…"));
        QTest::keyClicks(search(), "a");
        QCOMPARE(search()->text(), QStringLiteral("a"));
        search()->clear();

        // The first attempt may now finish. It fails with interactionNotAllowed, which the window
        // shows as a locked keyring, not as an empty vault.
        gate->opened.release();
        QTRY_VERIFY(showsText("Your keyring is locked."));
        QVERIFY(!showsText("No accounts yet"));
        QVERIFY(titles().isEmpty());
        QPushButton* tryAgain = findByText<QPushButton>(currentState(), "Try Again");
        QVERIFY(tryAgain);

        // The second attempt opens but cannot decode the items, which leads to the unreadable page
        // with its cause.
        gate->failWith(Op::open, Keychain::success);
        gate->failWith(Op::copyMatching, Keychain::decodeFailed);
        // A permit is released before Try Again, so the new attempt does not block.
        gate->opened.release();
        QTest::mouseClick(tryAgain, Qt::LeftButton);
        QTRY_VERIFY(showsText("Quillet could not read your keyring."));
        QVERIFY(showsText("The keychain file is damaged."));
        QVERIFY(!showsText("No accounts yet"));

        gate->failWith(Op::copyMatching, Keychain::success);
        gate->opened.release();
        QTest::mouseClick(tryAgain, Qt::LeftButton);
        QTRY_COMPARE(titles(), QStringList({"Acme/ann"}));
        QCOMPARE(errorLine(), QString());
        // The window and store are dropped here, while the gate is still the backend, before the
        // shared memory backend is put back.
        window.reset();
        store.reset();
        Keychain::setBackend(memory);
    }

    void unreadableItemsAreCounted() {
        for (int i = 0; i < 2; ++i) {
            // Builds items with the account items' service, access group and flags but with data
            // that is not an account. The store counts them (2) and leaves them in place.
            Keychain::Item damaged;
            damaged.service = KeychainStore::service;
            damaged.account = Json::uuidText(QUuid::createUuid());
            damaged.accessGroup = KeychainStore::sharedAccessGroup;
            damaged.synchronizable = damaged.dataProtection = true;
            damaged.data = "not an account";
            QCOMPARE(Keychain::add(damaged), Keychain::success);
        }
        open({makeAccount("Acme", "ann")});
        QVERIFY(showsText("2 account items in your keyring could not be read. Quillet leaves them "
                          "as they are."));
        QCOMPARE(titles(), QStringList({"Acme/ann"}));
    }

    // Only the rows in view exist: a long list shows, scrolls and ticks
    // without a widget per account.
    void longListsMakeRowsForWhatIsInView() {
        QList<Account> many;
        // Zero-padded four-digit titles make the order match the numbers and let "0500" match a
        // single account.
        for (int i = 0; i < 1000; ++i)
            many << makeAccount(QStringLiteral("Service %1").arg(i, 4, 10, QLatin1Char('0')), "user",
                                rfcKey);
        open(many);
        // Only the rows in view get widgets, which is fewer than 40 of the 1000 accounts.
        QVERIFY(view->rows().size() < 40);
        QCOMPARE(view->rows().first()->titleText(), QStringLiteral("Service 0000"));
        QCOMPARE(view->rows().first()->codeText(), QStringLiteral("287 082"));
        // Tab walks the accounts in order, also onto rows reused lower down
        // as the list scrolls after the focus.
        QTRY_VERIFY(window->isActiveWindow());
        view->rows().first()->setFocus(Qt::TabFocusReason);
        // Forty Tabs go past the rows first in view. Each focused row must carry the next
        // account's title, including rows reused as the list scrolls.
        for (int i = 1; i <= 40; ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            auto* row = qobject_cast<AccountRow*>(QApplication::focusWidget());
            QVERIFY(row);
            QCOMPARE(row->titleText(), QStringLiteral("Service %1").arg(i, 4, 10, QLatin1Char('0')));
        }
        auto* scroll = view->findChild<QScrollArea*>();
        // After scrolling to the end, the last row is account 999, and it also shows the current
        // code.
        scroll->verticalScrollBar()->setValue(scroll->verticalScrollBar()->maximum());
        QCOMPARE(view->rows().last()->titleText(), QStringLiteral("Service 0999"));
        QCOMPARE(view->rows().last()->codeText(), QStringLiteral("287 082"));
        QVERIFY(view->rows().size() < 40);
        QVERIFY(view->rows().last()->isVisible());
        const QRect shown = view->rows().last()->geometry();
        // The row's geometry is in the scrolled content widget's coordinates and must fit inside
        // it.
        QVERIFY(shown.bottom() <= scroll->widget()->height());

        QTest::keyClicks(search(), "0500");
        QCOMPARE(titles(), QStringList({"Service 0500/user"}));
    }

    void addSheetAndQRSheetOpenOverTheWindow() {
        open({});
        // The empty state's button opens the add sheet; a pasted link lands
        // in the store and the sheet closes.
        QTest::mouseClick(findByText<QPushButton>(currentState(), "Add account"), Qt::LeftButton);
        auto* sheet = window->findChild<AddAccountSheet*>();
        QVERIFY(sheet);
        QTRY_VERIFY(sheet->isVisible());
        chooseMode(sheet, "Paste link");
        QPlainTextEdit* editor = sheet->findChild<QPlainTextEdit*>();
        QVERIFY(editor);
        editor->setPlainText(QStringLiteral("otpauth://totp/Acme:ann?secret=JBFHX9CSUMMI2IFV"));
        QTest::mouseClick(findByText<QPushButton>(sheet, "Add"), Qt::LeftButton);
        QTRY_VERIFY(!window->findChild<AddAccountSheet*>());
        QCOMPARE(titles(), QStringList({"Acme/ann"}));

        // Command-N opens it too; one sheet at a time.
        window->activateWindow();
        QTRY_VERIFY(window->isActiveWindow());
        // Ctrl+N opens the add sheet. While it is open, showQR opens nothing, because only one
        // sheet is shown at a time.
        QTest::keyClick(window.get(), Qt::Key_N, Qt::ControlModifier);
        QTRY_VERIFY(window->findChild<AddAccountSheet*>());
        view->showQR(store->accounts().first());
        QVERIFY(!window->findChild<AccountQRView*>());
        // Escape closes the add sheet without adding anything.
        QTest::keyClick(window->findChild<AddAccountSheet*>(), Qt::Key_Escape);
        QTRY_VERIFY(!window->findChild<AddAccountSheet*>());
        QCOMPARE(store->accounts().size(), 1);

        // "Show QR Code…" opens the account's QR sheet, whole at a large
        // font; Done closes it.
        const WholeTexts::LargeFont large;
        QMenu* menu = view->rows().first()->buildContextMenu(window.get());
        // Index 3 is "Show QR Code…" in the menu of an account that is not pinned.
        QAction* showQR = menu->actions().at(3);
        QVERIFY(showQR->isEnabled());
        showQR->trigger();
        auto* qr = window->findChild<AccountQRView*>();
        QVERIFY(qr);
        QTRY_VERIFY(qr->isVisible());
        QVERIFY(findByText<QLabel>(qr, "Acme: ann"));
        QUILLET_TRY_WHOLE(qr);
        QTest::mouseClick(findByText<QPushButton>(qr, "Done"), Qt::LeftButton);
        QTRY_VERIFY(!window->findChild<AccountQRView*>());
    }
};

// Expands into the suite's main. The moc include that follows is needed because this .cpp declares
// a Q_OBJECT class.
QUILLET_TEST_MAIN(ContentViewTests)
#include "ContentViewTests.moc"
