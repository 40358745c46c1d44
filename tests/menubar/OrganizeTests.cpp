// The General tab's Organize section and the screens it opens, by what a
// user sees and does, with the main window beside them on the same vault.
#include "app/AccountRow.h"
#include "app/ContentView.h"
#include "app/FolderManagerView.h"
#include "app/RecentlyDeletedView.h"
#include "app/TickingClock.h"
#include "core/AccountStore.h"
#include "core/Json.h"
#include "core/KeychainStore.h"
#include "core/SecurityLog.h"
#include "core/Settings.h"
#include "menubar/GeneralTab.h"
#include "menubar/SecurityCheckup.h"
#include "menubar/SecurityCheckupMacView.h"
#include "menubar/SecurityTimelineMacView.h"
#include "menubar/SettingsWindow.h"
#include "platform/files/UserDefaults.h"
#include "system/AppLockMac.h"
#include "system/AppSettings.h"
#include "tests/support/Screen.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"

#include <QAccessible>
#include <QComboBox>
#include <QLineEdit>
#include <QListView>
#include <QMainWindow>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QToolButton>
#include <QtTest>

#include <sys/stat.h>

using namespace TestSupport;
using Op = Keychain::MemoryBackend::Operation;

namespace {

// Looks up a push button in the given widget by its visible text, through the support library's
// shown helper, so a test can find a sheet's or tab's button the way a user would.
QPushButton* button(QWidget* in, const QString& text) { return shown<QPushButton>(in, text); }

// The texts of the timeline's rows, top to bottom.
QStringList timelineRows(SecurityTimelineMacView* view) {
    // Collects each row's accessible text rather than its display text, so the strings compared
    // are what a screen reader would announce for the row.
    QStringList rows;
    QAbstractItemModel* model = view->list()->model();
    for (int i = 0; i < model->rowCount(); ++i)
        rows << model->index(i, 0).data(Qt::AccessibleTextRole).toString();
    return rows;
}

// What the sheet's problem line says; empty while it is hidden.
QString problem(QWidget* sheet) {
    // The problem line is found by its object name. Its text counts only while it is visible, so a
    // hidden line that still holds an old message reads as empty.
    auto* line = sheet->findChild<QLabel*>(QStringLiteral("storeProblem"));
    return line && line->isVisible() ? line->text() : QString();
}

} // namespace

// Each test opens a fresh vault in init and then calls start, which builds the main window and the
// Settings window on the same store, defaults and log. A change made through one of them can then
// be checked in the other.
class OrganizeTests : public QObject, TestSupport::VaultFixture {
    Q_OBJECT

    std::unique_ptr<AppSettings> settings;
    // Held so that the Settings window, which is handed a reference to it, has a lock that
    // outlives the window.
    std::unique_ptr<AppLockMac> lock;
    std::unique_ptr<TickingClock> clock;
    std::unique_ptr<QMainWindow> main;
    // Parented to main, so main.reset() in cleanup destroys it; the raw pointer is only a handle.
    ContentView* content = nullptr;
    // Owned here and deleted by hand in cleanup or when a test rebuilds the window.
    SettingsWindow* window = nullptr;
    // Belongs to window, and is reassigned whenever the window is rebuilt.
    GeneralTab* tab = nullptr;

    // The vault is seeded before the store opens, so the store reads the given accounts at start.
    // Both windows are then built on that one store. Because QVERIFY returns from this void
    // function, a window that never becomes active ends start early, and the failure is reported
    // for the calling test.
    void start(const QList<Account>& accounts = {}) {
        seedVault(accounts);
        openStore();
        settings = std::make_unique<AppSettings>(*defaults);
        lock = std::make_unique<AppLockMac>(*defaults);
        clock = std::make_unique<TickingClock>();
        main = std::make_unique<QMainWindow>();
        // The content view takes the clock and defaults that the sort picker and the deletion
        // notes use.
        content = new ContentView(*store, *clock, *defaults, main.get());
        main->setCentralWidget(content);
        main->resize(600, 500);
        main->show();
        window = new SettingsWindow(*store, *settings, *lock, *defaults, *log);
        window->show();
        window->activateWindow();
        // Waits until the Settings window is active, so later key clicks and button clicks reach
        // it.
        QVERIFY(QTest::qWaitForWindowActive(window));
        // Every Organize section check goes through this tab.
        tab = window->general();
    }

    // Opens one of the Organize section's sheets with its button.
    QDialog* open(const QString& buttonText, const QString& title) {
        click(button(tab, buttonText));
        QDialog* sheet = tab->sheet();
        if (!sheet || !QTest::qWaitForWindowExposed(sheet) || sheet->windowTitle() != title)
            return nullptr;
        return sheet;
    }

    // The titles of the main window's rows in the order it shows them, used to see sorting,
    // restores and folder filters from the user's side.
    QStringList listed() const {
        QStringList out;
        for (AccountRow* row : content->rows())
            out << row->titleText();
        return out;
    }

private slots:
    // Pins the time zone to UTC, so the timeline times and deletion notes format the same on every
    // machine.
    void initTestCase() { qputenv("TZ", "UTC"); }

    void init() { openVault(); }

    // Both windows were built on *store, so the Settings window and the main window go before the
    // store is reset.
    void cleanup() {
        delete window;
        window = nullptr;
        main.reset();
        store.reset();
    }

    // The tab's counts and score follow the store live, with no reopening between the checks.
    void theSectionSummarisesTheVault() {
        start();
        QVERIFY(label(tab, "Organize"));
        QVERIFY(label(tab, "0 folders"));
        QVERIFY(label(tab, "Score 100/100")); // an empty vault
        // Nothing is recoverable yet, so no "0 recoverable" label is shown at all.
        QVERIFY(find<QLabel>(tab, "0 recoverable") == nullptr);
        QVERIFY(button(tab, "Recently Deleted…"));
        QVERIFY(button(tab, "Security Timeline…"));

        (void)store->addFolder("Work");
        // The folder count uses the singular for one folder and the plural otherwise, including
        // zero.
        QVERIFY(label(tab, "1 folder"));
        (void)store->addFolder("Home");
        QVERIFY(label(tab, "2 folders"));
        // A 10-byte secret counts as short. Ann has recovery codes, so her only penalty is the
        // short secret.
        Account weak = makeAccount("Acme", "ann", QByteArray(10, 'k'));
        weak.recoveryCodes = "aaaa-bbbb";
        store->importAccounts({weak, makeAccount("Beta", "bob", QByteArray(20, 'b'))});
        // 100 - 10 (short secret) - 3 (no recovery codes for bob)
        QVERIFY(label(tab, "Score 87/100"));
        (void)store->deleteAccount(store->accounts()[1].id);
        // Bob's removal takes away his missing-codes penalty: 100 − 10 = 90. His account now
        // counts as recoverable.
        QVERIFY(label(tab, "1 recoverable"));
        QVERIFY(label(tab, "Score 90/100"));
        // The backup block closes the tab, after the Organize section.
        QVERIFY(label(tab, "Backup"));
        // Compares vertical positions in tab coordinates, so the Backup heading has to sit below
        // the Organize heading.
        QVERIFY(label(tab, "Backup")->mapTo(tab, QPoint()).y() >
                label(tab, "Organize")->mapTo(tab, QPoint()).y());
    }

    // The three accounts are seeded in manual order Zeta, Acme, Mid. Their names and issuers sort
    // differently, so each order gives a different list.
    void theSortPickerReordersTheMainWindowAtOnce() {
        start({makeAccount("Zeta", "amy"), makeAccount("Acme", "zoe"),
               makeAccount("Mid", "bob")});
        QComboBox* sort = picker(tab, "Sort accounts by");
        QVERIFY(sort);
        // With nothing stored, the picker starts on Manual.
        QCOMPARE(sort->currentText(), QStringLiteral("Manual"));
        QStringList items;
        for (int i = 0; i < sort->count(); ++i)
            items << sort->itemText(i);
        QCOMPARE(items, QStringList({"Manual", "Name", "Service", "Most used"}));
        QCOMPARE(listed(), QStringList({"Zeta", "Acme", "Mid"}));

        // The same argument 1 is passed three times, yet the stored value moves from name to
        // issuer to mostUsed. Each call therefore steps the picker on from its current item.
        choose(sort, 1);
        QCOMPARE(defaults->string(Settings::accountSortOrder.key), std::optional<QString>("name"));
        QCOMPARE(listed(), QStringList({"Zeta", "Mid", "Acme"})); // amy, bob, zoe
        choose(sort, 1);
        QCOMPARE(defaults->string(Settings::accountSortOrder.key),
                 std::optional<QString>("issuer"));
        // Sorting by service orders the issuers alphabetically: Acme, Mid, Zeta.
        QCOMPARE(listed(), QStringList({"Acme", "Mid", "Zeta"}));
        choose(sort, 1);
        QCOMPARE(defaults->string(Settings::accountSortOrder.key),
                 std::optional<QString>("mostUsed"));

        // A change made elsewhere shows in the picker.
        defaults->setValue(Settings::accountSortOrder.key, QStringLiteral("manual"));
        // Writing the defaults key directly, as another part of the app could, moves the picker
        // back and restores the seeded manual order.
        QCOMPARE(sort->currentText(), QStringLiteral("Manual"));
        QCOMPARE(listed(), QStringList({"Zeta", "Acme", "Mid"}));
    }

    // Bob is given an empty issuer to check how a deleted row is titled without one.
    void recentlyDeletedRestoresAndErases() {
        start({makeAccount("Acme", "ann"), makeAccount("", "bob"), makeAccount("Corp", "cy"),
               makeAccount("Dee", "dan")});
        // Iterates a separate list taken from the first three accounts, because each delete
        // changes store->accounts().
        for (const Account& account : QList<Account>(store->accounts().mid(0, 3)))
            content->deleteAccount(account);
        QCOMPARE(listed(), QStringList({"Dee"}));
        QVERIFY(label(tab, "3 recoverable"));

        QDialog* sheet = open("Recently Deleted…", "Recently Deleted");
        QVERIFY(sheet);
        // The sheet opens at a fixed size.
        QCOMPARE(sheet->size(), QSize(460, 500));
        QVERIFY(button(sheet, "Done"));
        QVERIFY(label(sheet, "Kept for 30 days, then removed automatically. Restore to bring an "
                             "account back."));
        QVERIFY(label(sheet, "Acme: ann"));
        QVERIFY(label(sheet, "bob")); // no colon without an issuer
        QVERIFY(label(sheet, "Deleted today"));

        // Restore: back in the list, at its end.
        QPushButton* restore = nullptr;
        // Every row has its own Restore button, so the one for Acme is picked out by its
        // accessible description.
        for (QPushButton* b : sheet->findChildren<QPushButton*>())
            if (b->text() == "Restore" && b->accessibleDescription() == "Acme: ann") restore = b;
        click(restore);
        // A restored account is appended after the accounts that stayed, not put back at its old
        // place.
        QCOMPARE(listed(), QStringList({"Dee", "Acme"}));
        QTRY_VERIFY(absent(sheet, "Acme: ann"));
        QVERIFY(label(tab, "2 recoverable"));

        // Delete one permanently, from its context menu: gone from the
        // keychain too.
        QUuid bobID;
        // Bob's id is taken before the erase, because afterwards only the keychain can show that
        // he is gone.
        for (const Account& a : store->deletedAccounts())
            if (a.name == "bob") bobID = a.id;
        QAction* erase = menuEntry(sheet, "bob", "Delete Permanently");
        QVERIFY(erase);
        QVERIFY(menuEntry(sheet, "bob", "Restore"));
        erase->trigger();
        QTRY_VERIFY(absent(sheet, "bob"));
        // Of the three deleted accounts, Acme was restored and bob erased, so the keychain keeps
        // only Corp.
        QCOMPARE(KeychainStore::loadAll().deleted.size(), 1);
        for (const Account& a : KeychainStore::loadAll().deleted)
            QVERIFY(a.id != bobID);
        QVERIFY(label(tab, "1 recoverable"));

        // Delete All asks first; Cancel changes nothing.
        click(button(sheet, "Delete All Permanently"));
        // Delete All shows a confirmation before it erases anything.
        QMessageBox* confirm = dialogTitled<QMessageBox>("Delete all permanently?");
        QVERIFY(confirm);
        QCOMPARE(confirm->informativeText(),
                 QStringLiteral("This erases every account in Recently Deleted. It can't be "
                                "undone."));
        QVERIFY(answer(confirm, "Cancel"));
        // Cancel leaves Corp both in the store and on the sheet.
        QCOMPARE(store->deletedAccounts().size(), 1);
        QVERIFY(label(sheet, "Corp: cy"));
        click(button(sheet, "Delete All Permanently"));
        QVERIFY(answer(dialogTitled<QMessageBox>("Delete all permanently?"), "Delete All"));
        QVERIFY(store->deletedAccounts().isEmpty());
        QVERIFY(KeychainStore::loadAll().deleted.isEmpty());
        QVERIFY(label(sheet, "Nothing here. Deleted accounts appear here for 30 days before "
                             "they're removed for good."));
        // With nothing left to erase, the Delete All button is no longer found.
        QVERIFY(!find<QPushButton>(sheet, "Delete All Permanently"));
        QTRY_VERIFY(find<QLabel>(tab, "1 recoverable") == nullptr);

        // Return presses Done.
        QTest::keyClick(sheet, Qt::Key_Return);
        // The sheet closes and the tab holds no sheet. The earlier restore remains in the main
        // window.
        QTRY_VERIFY(!tab->sheet());
        QCOMPARE(listed(), QStringList({"Dee", "Acme"}));
    }

    // A restore or erase the keychain did not take leaves the lists as the
    // keychain holds them, and the sheet says why.
    void failedWritesInTheSheetsAreShownAsFailed() {
        // Ann and bob are deleted in turn, so both sit in Recently Deleted while Corp stays
        // active.
        start({makeAccount("Acme", "ann"), makeAccount("Beta", "bob"), makeAccount("Corp", "cy")});
        // The ids are read first: each delete of accounts()[0] shifts the list, so the second call
        // deletes Beta.
        const QUuid ann = store->accounts()[0].id, bob = store->accounts()[1].id;
        content->deleteAccount(store->accounts()[0]);
        content->deleteAccount(store->accounts()[0]);
        QDialog* sheet = open("Recently Deleted…", "Recently Deleted");
        QVERIFY(sheet);
        QVERIFY(absent(sheet, "“Acme: ann” was not restored."));

        // Keychain updates of ann's item now fail with an I/O error, and the restore below is
        // refused.
        memory->failWith(Op::update, Keychain::ioError, Json::uuidText(ann));
        menuEntry(sheet, "Acme: ann", "Restore")->trigger();
        QVERIFY(label(sheet, "“Acme: ann” was not restored. The disk is full or cannot be "
                             "written."));
        QVERIFY(label(sheet, "Acme: ann"));
        // The main window and the keychain still show ann as deleted, because the store follows
        // the keychain rather than the request.
        QCOMPARE(listed(), QStringList({"Corp"}));
        QCOMPARE(KeychainStore::loadAll().deleted.size(), 2);

        // Removing bob's item now fails as if the keyring were locked. The message text names that
        // reason.
        memory->failWith(Op::remove, Keychain::interactionNotAllowed, Json::uuidText(bob));
        menuEntry(sheet, "Beta: bob", "Delete Permanently")->trigger();
        QVERIFY(label(sheet, "“Beta: bob” was not deleted. Your keyring is locked."));
        QVERIFY(label(sheet, "Beta: bob"));
        click(button(sheet, "Delete All Permanently"));
        QVERIFY(answer(dialogTitled<QMessageBox>("Delete all permanently?"), "Delete All"));
        // Delete All erases ann but not bob. The summary line says not every account was erased,
        // and the count drops to one.
        QVERIFY(label(sheet, "Not every account was deleted. Your keyring is locked."));
        QCOMPARE(labels(store->deletedAccounts()), QStringList({"Beta: bob"}));
        QVERIFY(label(tab, "1 recoverable"));

        // Once the keychain takes it, the line goes.
        memory->failWith(Op::update, Keychain::success, Json::uuidText(ann));
        // Passing success clears the failures that were set up, so the next write of bob's item
        // goes through.
        memory->failWith(Op::remove, Keychain::success, Json::uuidText(bob));
        menuEntry(sheet, "Beta: bob", "Restore")->trigger();
        // A successful operation hides the problem line left by the earlier failure.
        QVERIFY(problem(sheet).isEmpty());
        QCOMPARE(listed(), QStringList({"Corp", "Beta"}));
        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_VERIFY(!tab->sheet());

        // Folders: a name over the limit stays in the field beside the reason.
        sheet = open("Manage Folders…", "Folders");
        auto* name = shown<QLineEdit>(sheet, "Folder name");
        // 1001 characters is over the folder name limit. The store refuses the name, and the field
        // keeps the text so it can be edited.
        name->setText(QString(1001, QLatin1Char('f')));
        click(button(sheet, "Add"));
        QVERIFY(store->folders().isEmpty());
        QCOMPARE(name->text().size(), 1001);
                // Only the start of the message is checked; the reason that follows is not pinned.
                QVERIFY(problem(sheet).startsWith("The folder was not added. "));
        name->setText("Work");
        click(button(sheet, "Add"));
        QVERIFY(problem(sheet).isEmpty());

        // A folder whose accounts cannot leave it says so.
        (void)store->setFolder(store->folders()[0].id, store->accounts()[0].id);
        // The account now in Work cannot be rewritten without a folder, so deleting the folder
        // fails for it.
        memory->failWith(Op::update, Keychain::ioError, Json::uuidText(store->accounts()[0].id));
        menuEntry(sheet, "Work", "Delete")->trigger();
        QVERIFY(problem(sheet).startsWith(
            "Some of its accounts could not be stored without the folder"));
        // The account keeps its folder id, because the keychain still holds it that way.
        QVERIFY(store->accounts()[0].folderID); // as the keychain holds it
    }

    // A keyring that could not be read is never shown as an empty vault.
    void anUnreadVaultIsNotShownAsEmpty() {
        // Opening the keychain fails before start, so the store comes up locked instead of reading
        // an empty vault.
        memory->failWith(Op::open, Keychain::interactionNotAllowed);
        start({makeAccount("Acme", "ann")});
        QCOMPARE(store->vaultState(), AccountStore::VaultState::locked);
        // A locked vault shows no score, not the perfect score that an empty vault would get.
        QVERIFY(!find<QLabel>(tab, "Score 100/100"));
        const QString locked =
            "Your keyring is locked. Quillet shows your accounts once it is unlocked.";
        QDialog* sheet = open("Recently Deleted…", "Recently Deleted");
        QVERIFY(label(sheet, locked));
        QVERIFY(absent(sheet, "Nothing here. Deleted accounts appear here for 30 days before "
                              "they're removed for good."));
        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_VERIFY(!tab->sheet());
        // The checkup, like Recently Deleted, shows the locked message instead of an empty or
        // healthy result.
        sheet = open("Security Checkup…", "Security Checkup");
        QVERIFY(label(sheet, locked));
        QVERIFY(absent(sheet, "Excellent"));
        QVERIFY(absent(sheet, "Your vault looks healthy."));

        // Unlocked: the vault is read and scored.
        memory->failWith(Op::open, Keychain::success);
        // With the open failure cleared, tryAgain reads the vault. Both the open sheet and the tab
        // catch up on their own.
        store->tryAgain();
        QTRY_COMPARE(store->vaultState(), AccountStore::VaultState::open);
        QTRY_VERIFY(absent(sheet, locked));
        QVERIFY(label(sheet, "2 items to review.")); // a short secret, no recovery codes
        // The same two penalties as a short secret with no codes: 100 − 10 − 3.
        QVERIFY(label(tab, "Score 87/100"));
    }

    // The day count is the number of whole 24-hour periods since the deletion, not calendar days.
    // The examples below cross midnight without changing the note.
    void deletionNotesCountWholeDays() {
        const QDateTime now = QDateTime(QDate(2025, 3, 10), QTime(10, 0), Qt::UTC);
        // Builds a note for a deletion the given number of seconds before a fixed now, so no test
        // depends on the real clock.
        const auto note = [&](qint64 secondsAgo) {
            return RecentlyDeletedView::deletedSubtitle(now.addSecs(-secondsAgo), now);
        };
        // With no deletion time the note drops the day part entirely.
        QCOMPARE(RecentlyDeletedView::deletedSubtitle(std::nullopt, now), "Deleted");
        QCOMPARE(note(23 * 3600 + 59 * 60), "Deleted today");
        // 11 hours back from 10:00 is 23:00 on the previous date, but less than a full day has
        // passed, so the note still says today.
        QCOMPARE(note(11 * 3600), "Deleted today"); // 23:00 yesterday, seen at 10:00
        QCOMPARE(note(-3600), "Deleted today");    // another computer's clock ahead
        // Exactly 24 hours is the first moment that reads as yesterday, and that lasts until just
        // before 48 hours.
        QCOMPARE(note(24 * 3600), "Deleted yesterday");
        QCOMPARE(note(47 * 3600 + 59 * 60), "Deleted yesterday");
        QCOMPARE(note(48 * 3600), "Deleted 2 days ago");
        // 30 days and 5 hours rounds down to 30 whole days.
        QCOMPARE(note(30 * 86400 + 5 * 3600), "Deleted 30 days ago");
    }

    // Only the rows' menus and the sheet's controls are used, so the checks match what a user can
    // do.
    void foldersAreAddedRenamedAndDeleted() {
        start({makeAccount("Acme", "ann"), makeAccount("Beta", "bob"), makeAccount("Corp", "cy")});
        QDialog* sheet = open("Manage Folders…", "Folders");
        QVERIFY(sheet);
        QCOMPARE(sheet->size(), QSize(420, 460));
        QVERIFY(label(sheet, "No folders yet. Add one below to start organizing your accounts."));
        QVERIFY(label(sheet, "Deleting a folder keeps its accounts — they just become "
                             "ungrouped."));
        auto* name = shown<QLineEdit>(sheet, "Folder name");
        QPushButton* add = button(sheet, "Add");
        // Add starts disabled while the name field is empty.
        QVERIFY(name && add && !add->isEnabled());

        // Blanks add nothing, and Return in the field keeps the sheet open.
        QTest::keyClicks(name, "   ");
        // A name of spaces only keeps Add disabled. Return does not add it either, and leaves the
        // text and the sheet as they were.
        QVERIFY(!add->isEnabled());
        QTest::keyClick(name, Qt::Key_Return);
        QCOMPARE(name->text(), QStringLiteral("   "));
        QVERIFY(store->folders().isEmpty());
        QVERIFY(sheet->isVisible());

        name->clear();
        QTest::keyClicks(name, "  Work ");
        // Return adds the trimmed name "Work" and clears the field. The sheet stays open for the
        // next name.
        QTest::keyClick(name, Qt::Key_Return);
        QVERIFY(sheet->isVisible());
        QCOMPARE(store->folders().size(), 1);
        QCOMPARE(store->folders()[0].name, QStringLiteral("Work"));
        // A new folder gets the "folder" symbol by default.
        QCOMPARE(store->folders()[0].symbol, QStringLiteral("folder"));
        QVERIFY(name->text().isEmpty());
        QTRY_VERIFY(absent(sheet, "No folders yet. Add one below to start organizing your "
                                  "accounts."));
        QVERIFY(label(tab, "1 folder"));
        // Another letter case makes no second folder; the field empties all the same.
        QTest::keyClicks(name, "WORK");
        click(add);
        // Names are compared without regard to case, so "WORK" matches "Work" and adds nothing,
        // yet the field still clears.
        QCOMPARE(store->folders().size(), 1);
        QVERIFY(name->text().isEmpty());

        // The rows count the folder's active accounts.
        const QUuid work = store->folders()[0].id;
        (void)store->setFolder(work, store->accounts()[0].id);
        (void)store->setFolder(work, store->accounts()[1].id);
        // The row shows its count of active accounts. Deleting one of them drops it to 1, and
        // restoring it brings it back to 2.
        QVERIFY(label(sheet, "2"));
        (void)store->deleteAccount(store->accounts()[1].id);
        QVERIFY(label(sheet, "1"));
        (void)store->restore(store->deletedAccounts()[0].id);
        QVERIFY(label(sheet, "2"));

        // The main window filters by it.
        auto* filter = content->findChild<QToolButton*>("folderFilter");
        // Filtering by Work lists only its two accounts, and the filter button takes the folder's
        // name.
        content->setFolderFilter(FolderFilter::folder(work));
        QCOMPARE(listed(), QStringList({"Acme", "Beta"}));
        QCOMPARE(filter->text(), QStringLiteral("Work"));

        // Rename, from the row's menu: Cancel keeps the name, Save takes it.
        QAction* rename = menuEntry(sheet, "Work", "Rename");
        QVERIFY(rename);
        rename->trigger();
        // The rename prompt opens filled with the folder's current name.
        QDialog* prompt = dialogTitled("Rename folder");
        QVERIFY(prompt);
        auto* field = shown<QLineEdit>(prompt, "Name");
        QCOMPARE(field->text(), QStringLiteral("Work"));
        field->setText("Jobs");
        click(button(prompt, "Cancel"));
        // Either condition is enough to show that Cancel closed the prompt. The name stays Work.
        QTRY_VERIFY(!prompt->isVisible() || !dialogTitled("Rename folder", 0));
        QCOMPARE(store->folders()[0].name, QStringLiteral("Work"));
        menuEntry(sheet, "Work", "Rename")->trigger();
        prompt = dialogTitled("Rename folder");
        field = shown<QLineEdit>(prompt, "Name");
        // Selecting all first makes the typed text replace "Work", and the surrounding spaces are
        // trimmed on save.
        field->selectAll();
        QTest::keyClicks(field, " Jobs ");
        QTest::keyClick(field, Qt::Key_Return); // Save is the prompt's default
        QCOMPARE(store->folders()[0].name, QStringLiteral("Jobs"));
        QVERIFY(sheet->isVisible());
        // The main window's filter button follows the rename, because it shows the folder it
        // filters by.
        QCOMPARE(filter->text(), QStringLiteral("Jobs"));
        QVERIFY(label(sheet, "Jobs"));

        // A blank name is taken as it is; a rename of a folder deleted
        // meanwhile changes nothing and closes the prompt.
        const Folder spare = *store->addFolder("Spare");
        menuEntry(sheet, "Spare", "Rename")->trigger();
        prompt = dialogTitled("Rename folder");
        shown<QLineEdit>(prompt, "Name")->setText("  ");
        click(button(prompt, "Save"));
        // Saving spaces stores an empty name; the prompt does not refuse it.
        QCOMPARE(store->folders()[1].name, QString());
        auto* manager = sheet->findChild<FolderManagerView*>();
        // The rename starts directly on the view, and the folder is deleted while the prompt is
        // open. Saving then writes nothing and just closes the prompt.
        manager->startRename(store->folders()[1]);
        prompt = dialogTitled("Rename folder");
        (void)store->deleteFolder(spare.id);
        click(button(prompt, "Save"));
        QTRY_VERIFY(!manager->renamePrompt());
        QCOMPARE(store->folders().size(), 1);

        // Delete: the accounts stay, ungrouped; the main window lists them all.
        QAction* remove = menuEntry(sheet, "Jobs", "Delete");
        QVERIFY(remove);
        remove->trigger();
        QVERIFY(store->folders().isEmpty());
        QCOMPARE(store->accounts().size(), 3);
        for (const Account& account : store->accounts())
            QVERIFY(!account.folderID);
        for (const Account& account : KeychainStore::loadAll().active)
            QVERIFY(!account.folderID);
        QCOMPARE(content->folderFilter(), FolderFilter::all());
        QCOMPARE(listed(), QStringList({"Acme", "Corp", "Beta"})); // Beta was restored last
        // With no folders left, the filter button is hidden.
        QVERIFY(!filter->isVisible()); // no folders, no filter menu
        QVERIFY(label(sheet, "No folders yet. Add one below to start organizing your accounts."));
        QVERIFY(label(tab, "0 folders"));

        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_VERIFY(!tab->sheet());
    }

    // Each account is in a different folder, and the folder used by Acme is deleted from the
    // sheet.
    void aFolderDeletedWhileItsAccountsAreGroupedLeavesThemUngrouped() {
        start({makeAccount("Acme", "ann"), makeAccount("Beta", "bob")});
        const Folder home = *store->addFolder("Home");
        const Folder work = *store->addFolder("Work");
        (void)store->setFolder(work.id, store->accounts()[0].id);
        (void)store->setFolder(home.id, store->accounts()[1].id);
        QDialog* sheet = open("Manage Folders…", "Folders");
        menuEntry(sheet, "Work", "Delete")->trigger();
        // The filter menu offers the one folder left and the ungrouped account.
        QStringList entries;
        for (QAction* action : content->findChild<QToolButton*>("folderFilter")->menu()->actions())
            entries << action->text();
        // The filter menu shows each folder with its account count, an entry with empty text, and
        // then Ungrouped. Acme now appears under Ungrouped.
        QCOMPARE(entries, QStringList({"All", "Home (1)", "", "Ungrouped"}));
        content->setFolderFilter(FolderFilter::ungrouped());
        QCOMPARE(listed(), QStringList({"Acme"}));
    }

    // DupA and dupB share the same 20-byte secret, and the account without an issuer has a 10-byte
    // secret.
    void theCheckupScoresTheVault() {
        Account dupA = makeAccount("Acme", "ann", QByteArray(20, 'd'));
        Account dupB = makeAccount("Beta", "bob", QByteArray(20, 'd'));
        Account weak = makeAccount("", "short", QByteArray(10, 's'));
        // All three have recovery codes, so missing codes add no penalty. The 3 in the score below
        // is for the missing service name.
        for (Account* a : {&dupA, &dupB, &weak})
            a->recoveryCodes = "codes";
        start({dupA, dupB, weak});
        QVERIFY(label(tab, "Score 62/100")); // 100 - 25 - 10 - 3

        QDialog* sheet = open("Security Checkup…", "Security Checkup");
        QVERIFY(sheet);
        QCOMPARE(sheet->size(), QSize(480, 540));
        // The checkup view exposes its list and score ring, so the cards can be read through the
        // model and accessibility.
        auto* view = sheet->findChild<SecurityCheckupMacView*>();
        QAbstractItemModel* findings = view->list()->model();
        QCOMPARE(view->ring()->score(), 62);
        QVERIFY(label(sheet, "Fair"));
        QVERIFY(label(sheet, "3 items to review."));
        QVERIFY(label(sheet, "Quillet checks your vault on this computer only. Nothing here is "
                             "uploaded."));
        // Cards, critical first, each with its severity's symbol, read by a
        // screen reader as severity, title and detail.
        const auto cards = [&](int role) {
            QStringList out;
            for (int row = 0; row < findings->rowCount(); ++row)
                out << findings->index(row, 0).data(role).toString();
            return out;
        };
        QCOMPARE(cards(Qt::DisplayRole),
                 QStringList({"Duplicate secret", "Short secret key", "No service name"}));
        QCOMPARE(cards(SecurityCheckupMacView::symbolRole),
                 QStringList({"exclamationmark.octagon.fill", "exclamationmark.triangle.fill",
                              "info.circle.fill"}));
        // Waits until the third card is laid out, so the accessibility tree and the visual
        // rectangles refer to real geometry.
        QTRY_VERIFY(view->list()->isVisible() &&
                    view->list()->visualRect(findings->index(2, 0)).height() > 0);
        QAccessibleInterface* list = QAccessible::queryAccessibleInterface(view->list());
        QVERIFY(list && list->childCount() == 3);
        // The accessible name puts the severity before the title; the description is the card's
        // full detail.
        QCOMPARE(list->child(0)->text(QAccessible::Name), "Critical: Duplicate secret");
        QCOMPARE(list->child(0)->text(QAccessible::Description),
                 "These accounts share the same secret key: Acme: ann, Beta: bob. If they aren't "
                 "truly the same login, re-add one from a fresh QR code.");
        QCOMPARE(list->child(1)->text(QAccessible::Name), "Warning: Short secret key");
        QCOMPARE(list->child(2)->text(QAccessible::Name), "Information: No service name");
        // Drawn whole: a card is as tall as its wrapped detail needs.
        const QRect shared = view->list()->visualRect(findings->index(0, 0));
        // The first card spans more than 300 pixels and is taller than three lines of text, so its
        // wrapped detail is drawn in full.
        QVERIFY(shared.width() > 300 && shared.height() > 3 * QFontMetrics(view->font()).height());

        // The screen follows the store while it is open, replacing only the
        // cards that changed: a use changes none, and the shared secret's
        // card stays when the other findings go.
        QSignalSpy removed(findings, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(findings, &QAbstractItemModel::modelReset);
        // Marking an account used leaves every finding the same, so no row is removed and the
        // model is not reset.
        store->markUsed(dupA);
        QCOMPARE(removed.size() + reset.size(), 0);
        (void)store->deleteAccount(weak.id);
        QCOMPARE(cards(Qt::DisplayRole), QStringList({"Duplicate secret"}));
        // Deleting weak removes its two cards in a single run, without a reset.
        QCOMPARE(removed.size(), 1);
        QCOMPARE(reset.size(), 0);
        QVERIFY(label(sheet, "1 item to review."));
        (void)store->deleteAccount(dupB.id);
        // With dupB gone the secret is no longer shared, so no cards remain and the score is back
        // to 100.
        QCOMPARE(findings->rowCount(), 0);
        QVERIFY(label(sheet, "Excellent"));
        QVERIFY(label(sheet, "Your vault looks healthy."));
        QVERIFY(label(sheet, "No issues found"));
        QCOMPARE(view->ring()->score(), 100);
        QVERIFY(label(tab, "Score 100/100"));
    }

    // The cards follow the store run by run: an import's new cards come in
    // where the analysis puts them, a renamed account's cards are replaced
    // where they stand, and the cards that stay keep their rows; cards kept
    // in another order are one reset, with no partial change before it.
    void theCheckupReplacesOnlyTheCardsThatChange() {
        // A short secret and no recovery codes: two cards per account.
        QList<Account> accounts;
        // Each account gets a distinct 10-byte secret, so there are no duplicates, and each has
        // two cards.
        for (int i = 0; i < 6; ++i)
            accounts << makeAccount(QString("Site %1").arg(i), "me", QByteArray(10, char('a' + i)));
        start(accounts);
        QDialog* sheet = open("Security Checkup…", "Security Checkup");
        QVERIFY(sheet);
        QAbstractItemModel* cards = sheet->findChild<SecurityCheckupMacView*>()->list()->model();
        // Title and detail together identify a card, and persistent indexes are compared by this
        // text.
        const auto text = [](const QModelIndex& card) {
            return card.data().toString() + ": " + card.data(Qt::AccessibleDescriptionRole).toString();
        };
        const auto shown = [&] {
            QStringList out;
            for (int row = 0; row < cards->rowCount(); ++row) out << text(cards->index(row, 0));
            return out;
        };
        // What the checkup analysis itself produces for the store's current accounts, in its own
        // order.
        const auto analysed = [&] {
            QStringList out;
            for (const SecurityCheckup::Finding& f : SecurityCheckup::analyze(store->accounts()).findings)
                out << f.title + ": " + f.detail;
            return out;
        };
        QCOMPARE(shown(), analysed());
        QCOMPARE(cards->rowCount(), 12);
        // Each card's row, followed through the changes.
        QList<std::pair<QPersistentModelIndex, QString>> followed;
        // Persistent indexes follow their rows across inserts and removals, so each card can be
        // found again after a change.
        for (int row = 0; row < cards->rowCount(); ++row)
            followed.append({cards->index(row, 0), text(cards->index(row, 0))});
        // Lists every card whose followed row still exists but now shows different text, meaning a
        // card was overwritten instead of moved. An empty string means every kept card stayed with
        // its row.
        const auto stayed = [&] {
            QStringList moved;
            for (const auto& [card, was] : std::as_const(followed))
                if (card.isValid() && text(card) != was) moved << was;
            return moved.join("; ");
        };
        QSignalSpy inserted(cards, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(cards, &QAbstractItemModel::rowsRemoved);
        QSignalSpy reset(cards, &QAbstractItemModel::modelReset);

        QList<Account> more;
        for (int i = 6; i < 10; ++i)
            more << makeAccount(QString("Site %1").arg(i), "me", QByteArray(10, char('a' + i)));
        // Four new accounts add eight cards: 12 + 8 = 20.
        QCOMPARE(store->importAccounts(more), 4);
        QTRY_COMPARE(shown(), analysed());
        QCOMPARE(cards->rowCount(), 20);
        // At least two insert signals are needed, because the new warnings and the new information
        // cards go in at different places.
        QVERIFY2(inserted.size() >= 2, "the warnings and the information came as one run");
        QCOMPARE(removed.size() + reset.size(), 0);
        QCOMPARE(stayed(), QString());

        // Renaming changes the detail of that account's two cards.
        Account renamed = store->accounts().at(2);
        renamed.name = "you";
        QVERIFY(store->update(renamed));
        QCOMPARE(shown(), analysed());
        // The two old cards are removed and their replacements inserted. The other cards keep
        // their rows, which stayed() checks.
        QCOMPARE(removed.size(), 2);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(stayed(), QString());

        // Counts insertions so far, so the reorder below can be shown to add none.
        const qsizetype insertions = inserted.size();
        QList<QUuid> backwards;
        for (const Account& account : store->accounts()) backwards.prepend(account.id);
        // Reversing the account order reorders the cards. The model signals this as one reset,
        // with no extra inserts or removes before it.
        QVERIFY(store->setOrder(backwards));
        QCOMPARE(shown(), analysed());
        QCOMPARE(reset.size(), 1);
        QCOMPARE(inserted.size(), insertions);
        QCOMPARE(removed.size(), 2);
    }

    // Boundary scores for each band: 90–100 Excellent, 70–89 Good, 50–69 Fair, 0–49 Needs
    // attention.
    void scoreBands() {
        using Band = SecurityCheckupMacView;
        using Style::SemanticColor;
        const QList<std::tuple<int, QString, SemanticColor>> bands{
            {100, "Excellent", SemanticColor::green}, {90, "Excellent", SemanticColor::green},
            {89, "Good", SemanticColor::mint},        {70, "Good", SemanticColor::mint},
            {69, "Fair", SemanticColor::orange},      {50, "Fair", SemanticColor::orange},
            {49, "Needs attention", SemanticColor::red}, {0, "Needs attention", SemanticColor::red},
        };
        for (const auto& [score, grade, colour] : bands) {
            QCOMPARE(Band::band(score).grade, grade);
            QCOMPARE(Band::band(score).colour, colour);
        }
        // The ring: score 0 draws only the track, 100 a closed ring.
        const auto coloured = [](int score) {
            ScoreRingMac ring;
            ring.setScore(score);
            ring.resize(64, 64);
            const QImage image = ring.grab().toImage();
            const QColor tint = Style::color(Band::band(score).colour);
            int count = 0;
            for (int y = 0; y < image.height(); ++y)
                for (int x = 0; x < image.width(); ++x) {
                    const QColor c = image.pixelColor(x, y);
                    // A pixel counts when its red, green and blue differences from the tint add up
                    // to less than 30.
                    count += qAbs(c.red() - tint.red()) + qAbs(c.green() - tint.green()) +
                                     qAbs(c.blue() - tint.blue()) < 30;
                }
            return count;
        };
        QCOMPARE(coloured(0), 0);
        // A full ring must have more than 1.8 times the tinted pixels of a half ring.
        QVERIFY(coloured(100) > 2 * coloured(50) * 9 / 10);
        // A half ring must still be clearly visible, with more than 100 tinted pixels.
        QVERIFY(coloured(50) > 100);
    }

    void theTimelineListsARealFileNewestFirst() {
        // The file the fixture's log writes to, so the test can append to it and later alter it.
        const QString path = folder->filePath("timeline.jsonl");
        start();
        // The name contains a run of digits, which the timeline rows show as bullets.
        store->importAccounts({makeAccount("Acme", "ann 123456")});
        (void)store->deleteAccount(store->accounts()[0].id);
        (void)store->restore(store->deletedAccounts()[0].id);
        log->record(SecurityEvent::exported());
        // Waits until the log has written every event before reading its snapshot or touching the
        // file.
        log->waitForIdle();
        // An event of a kind this version does not know, appended by hand.
        {
            const SecurityLog::Snapshot before = log->snapshot();
            // The entry is built from the previous entries, so it continues the hash chain even
            // though its kind is unknown.
            const AuditEntry unknown = AuditLog::makeEntry(before.entries, "vault.rotated", "",
                                                           1741600800000); // 2025-03-10 10:00
            QFile file(path);
            QVERIFY(file.open(QIODevice::Append));
            file.write(unknown.toJson() + "\n");
        }
        // A new start reads the file as it is.
        delete window;
        // A new log object rereads the file from disk, including the line appended by hand.
        log = std::make_unique<SecurityLog>(path);
        window = new SettingsWindow(*store, *settings, *lock, *defaults, *log);
        window->show();
        tab = window->general();

        QDialog* sheet = open("Security Timeline…", "Security Timeline");
        QVERIFY(sheet);
        QCOMPARE(sheet->size(), QSize(520, 560));
        auto* view = sheet->findChild<SecurityTimelineMacView*>();
        // The timeline loads asynchronously.
        QTRY_VERIFY(view->isLoaded());
        QVERIFY(view->isIntact());
        QVERIFY(label(sheet, "Timeline integrity verified"));
        QVERIFY(label(sheet, "Every entry is hash-chained — edits or deletions would be "
                             "detected."));
        QVERIFY(label(sheet, "Quillet keeps this log on this computer only. Codes and secrets "
                             "are never logged."));
        const QStringList rows = timelineRows(view);
        // The four recorded events plus the one appended by hand.
        QCOMPARE(rows.size(), 5);
        // The unknown kind appears under its raw name. The time is 10:00 because the time zone is
        // UTC.
        QCOMPARE(rows[0], QStringLiteral("vault.rotated, 10 Mar, 10:00"));
        QVERIFY(rows[1].startsWith("Encrypted backup exported, ")); // no empty detail
        QVERIFY(rows[2].startsWith("Account restored, Acme: ann ••••••, "));
        QVERIFY(rows[3].startsWith("Account moved to Recently Deleted, Acme: ann ••••••, "));
        QVERIFY(rows[4].startsWith("Account added, Acme: ann ••••••, "));
        // An unknown kind gets a plain circle symbol.
        QCOMPARE(SecurityTimelineMacView::look("vault.rotated").symbol, "circle.fill");
        QCOMPARE(SecurityTimelineMacView::look("backup.exported").symbol,
                 "externaldrive.fill.badge.checkmark");
        QCOMPARE(SecurityTimelineMacView::look("account.edited").colour,
                 Style::SemanticColor::blue);
        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_VERIFY(!tab->sheet());

        // One byte changed in the file: the chain is broken, the entries
        // still listed.
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QByteArray text = file.readAll();
        file.close();
        // Changing one letter in the account's text makes that entry's hash no longer match.
        text.replace("Acme: ann", "Acme: Ann");
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(text);
        file.close();
        delete window;
        // The altered file is read fresh, as after a new start.
        log = std::make_unique<SecurityLog>(path);
        window = new SettingsWindow(*store, *settings, *lock, *defaults, *log);
        window->show();
        tab = window->general();
        sheet = open("Security Timeline…", "Security Timeline");
        view = sheet->findChild<SecurityTimelineMacView*>();
        QTRY_VERIFY(view->isLoaded());
        // The chain fails, but all five entries are still listed, and the message says where the
        // chain breaks and that no more events are recorded.
        QVERIFY(!view->isIntact());
        QVERIFY(label(sheet, "Integrity check failed"));
        // A broken chain records nothing more, and the screen says so.
        QVERIFY(label(sheet, "The log doesn't match its hash chain. It may have been modified "
                             "outside the app. The chain breaks at line 1. New events are not "
                             "being recorded."));
        QCOMPARE(timelineRows(view).size(), 5);
    }

    // Whatever is in the timeline's place that is not an intact chain, the
    // screen says what and where, lists what it could, and never says
    // "verified", nor that there are no events; nothing it reads holds it up.
    void theTimelineSaysWhyItIsNotVerified_data() {
        // Each row gives what to put at the log's path, the expected heading, the reason (with %1
        // standing for the path), and how many rows should still list.
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("heading");
        QTest::addColumn<QString>("why");
        QTest::addColumn<int>("rows");
        const QString unread = QStringLiteral("The timeline could not be read");
        const QString failed = QStringLiteral("Integrity check failed");
        const QString chain = QStringLiteral("The log doesn't match its hash chain. It may have "
                                             "been modified outside the app. ");
        // A link to a device and a FIFO are both refused as not regular files, so nothing tries to
        // read them as a log.
        QTest::newRow("link to /dev/zero") << "zero" << unread << "%1 is not a regular file." << 0;
        QTest::newRow("FIFO") << "fifo" << unread << "%1 is not a regular file." << 0;
        QTest::newRow("sparse file over the bound") << "large" << unread
                                                    << "%1 is larger than 64 MB." << 0;
        QTest::newRow("not UTF-8") << "latin1" << unread << "%1 is not UTF-8 text." << 0;
        // Reading a process's memory from address 0 fails, even for root.
        QTest::newRow("read fails") << "mem" << unread
                                    << "Reading %1 failed: Input/output error." << 0;
        // Lines that parse but break the chain give the "Integrity check failed" heading and name
        // the first bad line.
        QTest::newRow("nothing but junk")
            << "junk" << failed << chain + "Line 1 is not an entry of the timeline." << 0;
        QTest::newRow("inserted line")
            << "inserted" << failed << chain + "Line 2 is not an entry of the timeline." << 2;
        // Cutting the last 20 bytes tears the second line, so only the first entry lists.
        QTest::newRow("torn last line")
            << "torn" << failed << chain + "Line 2 is not an entry of the timeline." << 1;
    }
    void theTimelineSaysWhyItIsNotVerified() {
        QFETCH(QString, kind);
        QFETCH(QString, heading);
        QFETCH(QString, why);
        QFETCH(int, rows);
        // A fresh path for each row, so earlier rows leave nothing behind.
        const QString path = folder->filePath("broken-timeline.jsonl");
        QByteArray lines;
        {
            // The writer records two real entries, and their bytes are kept. The file is then
            // removed so that each kind can put its own thing at the path.
            SecurityLog writer(path);
            writer.record(SecurityEvent::added("Acme"));
            writer.record(SecurityEvent::exported());
            writer.waitForIdle();
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            lines = file.readAll();
            QVERIFY(QFile::remove(path));
        }
        // The first line, newline included, so an extra line can be inserted after it.
        const QByteArray first = lines.left(lines.indexOf('\n') + 1);
        // Writes the given bytes to the path and closes the file when the lambda returns.
        const auto write = [&](const QByteArray& bytes) {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(bytes);
        };
        if (kind == "zero")
            QVERIFY(QFile::link("/dev/zero", path));
        else if (kind == "fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        else if (kind == "large") {
            write(lines);
            // Growing the file one byte past the log's size limit is enough to trigger the size
            // check.
            QVERIFY(QFile(path).resize(AuditLog::maximumFileSize + 1));
        } else if (kind == "latin1")
            write(lines + "caf\xe9\n");
        else if (kind == "mem") {
            // Rows that need /proc/self/mem are skipped where it does not exist.
            if (!QFileInfo::exists("/proc/self/mem")) QSKIP("no /proc/self/mem here");
            QVERIFY(QFile::link("/proc/self/mem", path));
        } else if (kind == "junk")
            write("not an entry\n");
        else if (kind == "inserted")
            write(first + "an inserted line\n" + lines.mid(first.size()));
        else
            write(lines.chopped(20));

        auto timeline = std::make_unique<SecurityLog>(path);
        SecurityTimelineMacView view(*timeline);
        view.show();
        // The long timeout allows for slow reads of the odd files, such as the oversized one.
        QTRY_VERIFY_WITH_TIMEOUT(view.isLoaded(), 60000);
        QVERIFY(!view.isIntact());
        QVERIFY(label(&view, heading));
        // Every reason ends with the note that new events are not recorded.
        QVERIFY(label(&view, why.arg(path) + " New events are not being recorded."));
        QVERIFY(absent(&view, "Timeline integrity verified"));
        QVERIFY(absent(&view, "No events yet. Add, edit, or export accounts and they'll appear "
                              "here."));
        // Only lines read before the failure are listed.
        QCOMPARE(timelineRows(&view).size(), rows);
    }

    // A row shows its whole detail, wrapped to the list's width, and a name
    // with a line break reads as one line in the tray's account picker.
    void timelineRowsWrapAndPickersShowOneLine() {
        start();
        store->importAccounts({makeAccount("Acme", "ann")});
        // A long account name with a line break, used both for row wrapping and for the tab's
        // account picker.
        store->importAccounts({makeAccount(
            "Acme", "a name far too long for one line of the timeline, which still shows it "
                    "whole, word by word, on as many lines as it takes\nand a second line")});
        log->waitForIdle();
        QDialog* sheet = open("Security Timeline…", "Security Timeline");
        auto* view = sheet->findChild<SecurityTimelineMacView*>();
        QTRY_VERIFY(view->isLoaded());
        QListView* list = view->list();
        QCOMPARE(list->model()->rowCount(), 2);
        // Row 0 is the newest event, the import of the long name, so it must be taller by at least
        // half a line of text.
        const int longRow = list->visualRect(list->model()->index(0, 0)).height();
        const int shortRow = list->visualRect(list->model()->index(1, 0)).height();
        QVERIFY2(longRow >= shortRow + QFontMetrics(list->font()).height() / 2,
                 qPrintable(QStringLiteral("%1 / %2").arg(longRow).arg(shortRow)));
        QTest::keyClick(sheet, Qt::Key_Return);
        QTRY_VERIFY(!tab->sheet());

        // The first combo box in the tab is the account picker.
        auto* picker = tab->findChild<QComboBox*>();
        QVERIFY(picker);
        QStringList items;
        for (int i = 0; i < picker->count(); ++i)
            items << picker->itemText(i);
        // In the picker the line break is shown as a space, so the name reads as one line.
        QVERIFY(items.contains("Acme: a name far too long for one line of the timeline, which "
                               "still shows it whole, word by word, on as many lines as it takes "
                               "and a second line"));
    }

    void anEmptyTimelineSaysSo() {
        start();
        // Until its snapshot arrives the screen lists nothing and says nothing.
        SecurityTimelineMacView waiting(*log);
        // Before the event loop runs, the view has no snapshot, so it is not loaded, reports
        // intact, lists nothing, and keeps the "No events yet" text hidden.
        QVERIFY(!waiting.isLoaded() && waiting.isIntact());
        QCOMPARE(waiting.list()->model()->rowCount(), 0);
        for (QLabel* l : waiting.findChildren<QLabel*>())
            QVERIFY(l->text() != "No events yet. Add, edit, or export accounts and they'll "
                                 "appear here." ||
                    l->isHidden());

        // Once loaded, an empty log counts as verified and says so in the "No events yet" text.
        QDialog* sheet = open("Security Timeline…", "Security Timeline");
        auto* view = sheet->findChild<SecurityTimelineMacView*>();
        QTRY_VERIFY(view->isLoaded());
        QVERIFY(label(sheet, "Timeline integrity verified"));
        QVERIFY(label(sheet, "No events yet. Add, edit, or export accounts and they'll appear "
                             "here."));
    }

    void timesFollowTheLocale() {
        const qint64 millis = 1741619220000; // 2025-03-10 15:07 UTC
        // The time text follows the locale's format: US English gives month first with a 12-hour
        // clock, and UK English gives day first with a 24-hour clock.
        QCOMPARE(SecurityTimelineMacView::timeText(millis, QLocale(QLocale::English,
                                                                   QLocale::UnitedStates)),
                 QStringLiteral("Mar 10, 3:07 PM"));
        QCOMPARE(SecurityTimelineMacView::timeText(millis, QLocale(QLocale::English,
                                                                   QLocale::UnitedKingdom)),
                 QStringLiteral("10 Mar, 15:07"));
    }
};

// Expands to the test runner's main function for this class.
QUILLET_TEST_MAIN(OrganizeTests)
#include "OrganizeTests.moc"
