// The settings window by what a user sees and does, on the offscreen
// platform, with PAM wrapped (tests/with-pam.sh) for the lock switch.
#include "core/AccountStore.h"
#include "core/CorrectedClock.h"
#include "core/KeychainStore.h"
#include "core/SecurityLog.h"
#include "core/Settings.h"
#include "menubar/GeneralTab.h"
#include "menubar/HotKeysTab.h"
#include "menubar/SettingsWindow.h"
#include "platform/desktop/Pasteboard.h"
#include "platform/files/UserDefaults.h"
#include "platform/keychain/Keychain.h"
#include "platform/system/LoginItem.h"
#include "system/AppLockMac.h"
#include "system/AppSettings.h"
#include "system/Clipboard.h"
#include "system/HotKeyRecorder.h"
#include "system/SystemActions.h"
#include "tests/support/PasswordPrompt.h"
#include "tests/support/Screen.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"
#include "tests/support/WholeTexts.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QMessageBox>
#include <QProxyStyle>
#include <QPushButton>
#include <QSignalSpy>
#include <QStyleOptionComboBox>
#include <QTabWidget>
#include <QTemporaryDir>
#include <QToolButton>
#include <QtTest>
#include <memory>

using TestSupport::absent;
using TestSupport::choose;
using TestSupport::click;
using TestSupport::label;
using TestSupport::picker;
using TestSupport::shown;

namespace {

// Shorthand for the check box shown in `in` with this text; the tests look boxes up again after
// each start() because the rebuilt window has new widgets.
QCheckBox* check(QWidget* in, const QString& text) { return shown<QCheckBox>(in, text); }
// Finds an account's row in the checkable list labelled "Accounts shown in the tray panel"; the
// returned row carries its view, its model index and its check state.
TestSupport::ListRow shownInTray(QWidget* in, const QString& account) {
    return TestSupport::listRow(in, "Accounts shown in the tray panel", account);
}

// Keeps the text a picker's choice was last drawn with.
class DrawnChoice : public QProxyStyle {
public:
    // Mutable because drawControl is const yet must record; it holds the label of the last combo
    // box painted through this style.
    mutable QString text;
    void drawControl(ControlElement element, const QStyleOption* option, QPainter* painter,
                     const QWidget* widget) const override {
        // Only the combo box label element is recorded, and the test relies on the option's
        // currentText being the text as painted, so a cut choice ends in "…" here while the
        // picker's own currentText stays whole.
        if (auto* box = qstyleoption_cast<const QStyleOptionComboBox*>(option);
            box && element == CE_ComboBoxLabel)
            text = box->currentText;
        // Painting goes on as usual, so the picker looks the same while it is watched.
        QProxyStyle::drawControl(element, option, painter, widget);
    }
};

// A choice too long for its picker is drawn cut with "…", and reaches the
// tooltip and a screen reader whole.
void verifyCutChoice(QComboBox* picker, const QString& whole) {
    // The model keeps the whole choice; only the drawing may shorten it.
    QCOMPARE(picker->currentText(), whole);
    DrawnChoice drawn;
    // setStyle does not take ownership, and this style lives on the stack, so the picker must be
    // handed back to the application style before `drawn` is destroyed.
    picker->setStyle(&drawn);
    const auto restore = qScopeGuard([picker] { picker->setStyle(nullptr); });
    // repaint() paints at once rather than queueing, so drawn.text is filled before the checks
    // below read it.
    picker->repaint();
    QVERIFY2(drawn.text.endsWith(u'…'), qPrintable(drawn.text));
    // With the ellipsis chopped, what remains must be a prefix of the whole text, e.g. "Example
    // Corporation: some…" leaves "Example Corporation: some".
    QVERIFY(whole.startsWith(drawn.text.chopped(1)));
    // The cut text must also fit inside the picker, or the cut achieved nothing.
    QVERIFY(picker->fontMetrics().horizontalAdvance(drawn.text) < picker->width());
    QCOMPARE(picker->toolTip(), whole);
    QCOMPARE(QAccessible::queryAccessibleInterface(picker)->text(QAccessible::Value), whole);
}

} // namespace

// Each case gets a fresh vault from the fixture and a window built by start(); the window is owned
// here through a raw pointer and deleted by start() and cleanup().
class SettingsWindowTests : public QObject, TestSupport::VaultFixture {
    Q_OBJECT

    QTemporaryDir config;
    // Rebuilt on each start() from the same stored defaults, so they show what a restart would
    // read.
    std::unique_ptr<AppSettings> settings;
    std::unique_ptr<AppLockMac> lock;
    // Null between cases; deleting a null pointer in start() is a no-op on the first call.
    SettingsWindow* window = nullptr;

    // A start of the program: every model reads the stored settings anew.
    void start() {
        // The old window goes first, so at no time do two windows drive the same models.
        delete window;
        // The same file is reopened each time, so values written in one run are what the next run
        // reads.
        defaults = std::make_unique<UserDefaults>(folder->filePath("settings.conf"));
        openStore();
        settings = std::make_unique<AppSettings>(*defaults);
        lock = std::make_unique<AppLockMac>(*defaults);
        // Forgets the clock state held in memory, so it is loaded again as at a real start.
        CorrectedClock::resetForTesting();
        window = new SettingsWindow(*store, *settings, *lock, *defaults, *log);
        // Escape and Ctrl+W close the window; without this, closing would delete it and leave
        // `window` dangling for cleanup().
        window->setAttribute(Qt::WA_DeleteOnClose, false);
        window->show();
        window->activateWindow();
        // Several cases send keys to the focused widget, so the window must be active and not
        // merely shown.
        QVERIFY(QTest::qWaitForWindowActive(window));
    }

    // Selects the tab by its visible text; an unknown name changes nothing. Switching tabs hides
    // and shows them, which starts or stops their polling.
    void showTab(const QString& name) {
        QTabWidget* tabs = window->tabs();
        for (int i = 0; i < tabs->count(); ++i)
            if (tabs->tabText(i) == name) tabs->setCurrentIndex(i);
    }

private slots:
    void initTestCase() {
        // The lock switch runs through PAM, and only the wrapped stack offers the test services
        // used below.
        if (!qEnvironmentVariableIsSet("PAM_WRAPPER"))
            QSKIP("needs PAM wrapped (run through tests/with-pam.sh)");
        // The login item's autostart entry lands under this temporary folder instead of the user's
        // own config.
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config.path()));
    }

    void init() {
        // Reset for each case because some cases point it at the "absent" or "broken" service.
        qputenv("QUILLET_PAM_SERVICE", "quillet-test");
        // Both calls are needed: one case replaces the autostart folder with a plain file, which
        // removeRecursively does not delete.
        QDir(config.filePath("autostart")).removeRecursively();
        QFile::remove(config.filePath("autostart"));
        openVault();
        start();
        // Imported after the window exists, so the window must pick them up as the store changes;
        // the order here is the store's order the cases index into.
        store->importAccounts({TestSupport::makeAccount("GitHub", "me@example.com"),
                               TestSupport::makeAccount("Example", "me@example.com")});
        QCOMPARE(store->accounts().size(), 2);
    }

    void cleanup() {
        while (QDialog* dialog = PasswordPrompt::dialog()) dialog->reject();
        delete window;
        window = nullptr;
    }

    void everyGeneralControlWritesAtOnceAndSurvivesARestart() {
        QCOMPARE(window->tabs()->tabText(0), QStringLiteral("General"));
        // The window opens at this fixed size.
        QCOMPARE(window->size(), QSize(660, 560));
        QWidget* tab = window->general();

        click(check(tab, "Launch Quillet at login"));
        // Each control writes as it is clicked; there is no Apply step.
        QCOMPARE(LoginItem::status(), LoginItem::Status::enabled);
        click(check(tab, "Show a code in the tray"));
        // The switch starts on, so one click stores false.
        QCOMPARE(defaults->boolean(Settings::showCodeInMenuBar.key), std::optional(false));
        // The account picker exists only while a code is shown.
        QVERIFY(!picker(tab, "Account:")); // only while a code is shown
        click(check(tab, "Show a code in the tray"));
        // Each option with its controls: the code's account right under the
        // switch that shows the code, before the next option.
        const auto top = [&](QWidget* widget) { return widget->mapTo(tab, QPoint()).y(); };
        // Tops are compared in the tab's coordinates, so nesting inside group widgets does not
        // matter.
        QVERIFY(top(check(tab, "Show a code in the tray")) < top(picker(tab, "Account:")));
        QVERIFY(top(picker(tab, "Account:")) < top(check(tab, "Tray-only (hide taskbar entry)")));
        QVERIFY(top(check(tab, "Tray-only (hide taskbar entry)")) <
                top(check(tab, "Auto-correct clock drift")));
        // Index 0 is the "first account" choice, so index 2 is the store's second account; the key
        // is stored as its UUID without braces, upper case.
        choose(picker(tab, "Account:"), 2); // the second account
        QCOMPARE(defaults->string(Settings::menuBarAccountID.key),
                 std::optional(store->accounts()[1].id.toString(QUuid::WithoutBraces).toUpper()));
        click(check(tab, "Tray-only (hide taskbar entry)"));
        QCOMPARE(defaults->boolean(Settings::menuBarOnly.key), std::optional(true));
        click(check(tab, "Auto-correct clock drift"));
        // The clock switch writes to the corrected clock itself, not to the defaults.
        QVERIFY(!CorrectedClock::state().enabled);
        // One checkable row per account, in the store's order: a click on its
        // box hides it from the tray panel, and so does Space on the row the
        // keyboard reached.
        const TestSupport::ListRow github = shownInTray(tab, "GitHub: me@example.com");
        const TestSupport::ListRow example = shownInTray(tab, "Example: me@example.com");
        QVERIFY(github && example && github.isChecked() && example.isChecked());
        QCOMPARE(github.index.row(), 0);
        QCOMPARE(example.index.row(), 1);
        // The first row starts checked, so this click hides that account.
        click(github);
        QCOMPARE(settings->menuBarHiddenAccountIDs(), QSet<QUuid>{store->accounts()[0].id});
        QVERIFY(!github.isChecked() && example.isChecked());
        example.view->setFocus();
        // Down moves the current row from the first row to the second, which Space then toggles.
        QTest::keyClick(example.view, Qt::Key_Down);
        QCOMPARE(example.view->currentIndex(), QModelIndex(example.index));
        QTest::keyClick(example.view, Qt::Key_Space);
        QCOMPARE(settings->menuBarHiddenAccountIDs(),
                 (QSet<QUuid>{store->accounts()[0].id, store->accounts()[1].id}));
        // The name is the box's label: a click on it shows the account again.
        const QRect name = example.view->visualRect(example.index);
        // The point lies 40 pixels right of the box on the row's middle, so it hits the name and
        // not the box.
        QTest::mouseClick(example.view->viewport(), Qt::LeftButton, {},
                          QPoint(example.checkBox().right() + 40, name.center().y()));
        QCOMPARE(settings->menuBarHiddenAccountIDs(), QSet<QUuid>{store->accounts()[0].id});
        QVERIFY(example.isChecked());
        // Index 2 of the delay picker is 30 seconds, as the comparison below shows; index 1 is 15.
        choose(picker(tab, "Clear clipboard after copying"), 2);
        QCOMPARE(defaults->integer(Settings::clipboardClearSeconds.key), std::optional<qint64>(30));
        // Turning the lock on asks first, saying what for (it unlocks
        // nothing); the answer turns it on, open.
        click(check(tab, "Require your password to unlock"));
        // Right after the click nothing is on and nothing stored: the switch waits for the
        // password.
        QVERIFY(!lock->isEnabled() && !defaults->contains(Settings::appLockEnabled.key));
        QTRY_VERIFY(PasswordPrompt::dialog(PasswordPrompt::enableTitle));
        QDialog* question = PasswordPrompt::dialog(PasswordPrompt::enableTitle);
        // Only the turning-on question is open, not the one that unlocks.
        QVERIFY(!PasswordPrompt::dialog(PasswordPrompt::lockTitle));
        QVERIFY(label(question, "Enter your login password to turn on the app lock. Quillet will "
                                "then ask for it before showing your codes."));
        QCOMPARE(PasswordPrompt::acceptButton(question)->text(), "Turn On");
        // The right password turns the lock on but leaves it open.
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword, PasswordPrompt::enableTitle));
        QTRY_VERIFY(lock->isEnabled());
        QCOMPARE(defaults->boolean(Settings::appLockEnabled.key), std::optional(true));
        QVERIFY(!lock->isLocked() && PasswordPrompt::dialog() == nullptr);
        // None of this is covered by the lock: the window stays as it is.
        QVERIFY(tab->isVisible() && tab->isEnabled());

        // A new start: every value below comes from the stored settings, not from the models used
        // above.
        start();
        tab = window->general();
        QVERIFY(check(tab, "Launch Quillet at login")->isChecked());
        QVERIFY(check(tab, "Show a code in the tray")->isChecked());
        QCOMPARE(picker(tab, "Account:")->currentText(), QStringLiteral("Example: me@example.com"));
        QVERIFY(check(tab, "Tray-only (hide taskbar entry)")->isChecked());
        QVERIFY(!check(tab, "Auto-correct clock drift")->isChecked());
        QVERIFY(!shownInTray(tab, "GitHub: me@example.com").isChecked());
        QVERIFY(shownInTray(tab, "Example: me@example.com").isChecked());
        QCOMPARE(picker(tab, "Clear clipboard after copying")->currentText(), "30 seconds");
        QVERIFY(check(tab, "Require your password to unlock")->isChecked());
        // The lock was stored as on, so this start begins locked.
        QVERIFY(lock->isLocked()); // a new start with the lock on starts locked

        // "First account" takes the key away again.
        QComboBox* accounts = picker(tab, "Account:");
        accounts->setFocus();
        // Home selects index 0, the "first account" choice, which removes the stored account key;
        // the window is locked, so it asks first.
        QTest::keyClick(accounts, Qt::Key_Home);
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword)); // locked: asks first
        QTRY_VERIFY(!defaults->contains(Settings::menuBarAccountID.key));
    }

    void aClearDelayOfFifteenSecondsClearsACopiedCode() {
        // Index 1 of the delay picker is 15 seconds.
        choose(picker(window->general(), "Clear clipboard after copying"), 1);
        QCOMPARE(defaults->integer(Settings::clipboardClearSeconds.key), std::optional<qint64>(15));
        QElapsedTimer elapsed;
        elapsed.start();
        Clipboard::copyCodeToClipboard(QStringLiteral("482913"), *defaults);
        // At 12 seconds, before the delay ends, the code must still be there.
        QTest::qWait(12000);
        QCOMPARE(Pasteboard::text(), std::optional<QString>("482913"));
        // QTRY waits up to five seconds more by default, so clearing must happen between 12 and
        // about 17 seconds in.
        QTRY_VERIFY(!Pasteboard::text() || Pasteboard::text()->isEmpty());
        // Clearing may not come early: at least 15 000 ms have passed when the clipboard is empty.
        QVERIFY(elapsed.elapsed() >= 15000);
    }

    void switchingTheLockOffWhileLockedAsksFirst() {
        // Written before start(), so the new start reads the lock as on and begins locked.
        defaults->setValue(Settings::appLockEnabled.key, true);
        start();
        QVERIFY(lock->isLocked());
        QCheckBox* box = check(window->general(), "Require your password to unlock");
        QVERIFY(box->isChecked() && box->isEnabled());
        click(box);
        // The click alone changes nothing while the password is outstanding.
        QVERIFY(box->isChecked()); // not until the user has proved to be the user
        QVERIFY(PasswordPrompt::cancel());
        // A cancelled prompt leaves the lock on, locked, and still stored as on.
        QVERIFY(box->isChecked() && lock->isEnabled() && lock->isLocked());
        QCOMPARE(defaults->boolean(Settings::appLockEnabled.key), std::optional(true));

        click(box);
        // Only the right password turns it off, and it is then stored as false rather than
        // removed.
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword));
        QTRY_VERIFY(!box->isChecked());
        QVERIFY(!lock->isEnabled() && !lock->isLocked());
        QCOMPARE(defaults->boolean(Settings::appLockEnabled.key), std::optional(false));
    }

    void theLockSwitchSaysWhenNobodyCanBeAuthenticated() {
        QWidget* tab = window->general();
        // The switch's explanation shows while authentication is possible.
        QVERIFY(label(tab, "Ask for your login password before showing your codes. Lock any time "
                           "from the tray panel."));
        // A fallback service file would let PAM authenticate even for an unknown service, so the
        // case cannot be made in that run.
        if (QFile::exists(qEnvironmentVariable("PAM_WRAPPER_SERVICE_DIR") + "/other"))
            QSKIP("the fallback stack is installed in this run");
        // A service name the wrapped stack does not have.
        qputenv("QUILLET_PAM_SERVICE", "absent");
        showTab("Hotkeys");
        // Leaving and showing the tab again makes it ask PAM once more, which finds no service.
        showTab("General"); // asked again as the tab comes on screen
        QVERIFY(!check(tab, "Require your password to unlock")->isEnabled());
        QVERIFY(label(tab, "Set up a login password on this computer to use the lock."));
    }

    // Where the stack refuses without asking, or the user cancels, the lock
    // stays off (nobody locks themselves out), and the switch says why.
    void theLockTurnsOnOnlyAfterASuccess() {
        QWidget* tab = window->general();
        QCheckBox* box = check(tab, "Require your password to unlock");
        click(box);
        // Cancelling is not a refusal: the lock stays off.
        QVERIFY(PasswordPrompt::cancel(PasswordPrompt::enableTitle));
        QVERIFY(!box->isChecked() && !lock->isEnabled());
        // Waits long enough that a late message would have appeared.
        QTest::qWait(1000);
        QVERIFY(absent(tab, "The lock stays off: your password was not accepted."));

        // A service that refuses without asking.
        qputenv("QUILLET_PAM_SERVICE", "broken");
        click(box);
        const QString why = "The lock stays off: this computer refused to check your login "
                            "password, so you could not unlock Quillet again.";
        QVERIFY(label(tab, why));
        QVERIFY(!box->isChecked() && !lock->isEnabled() && !lock->isLocked());
        // A refused turn-on stores nothing at all, not even false.
        QVERIFY(!defaults->contains(Settings::appLockEnabled.key));
        start();
        // Nothing was stored, so a new start is not locked.
        QVERIFY(!lock->isLocked());
    }

    // While locked, Settings gives no code away and erases nothing before
    // the password: the tray code and its account, bindings, erasing.
    void whileLockedChangesThatShowCodesAskFirst() {
        QWidget* tab = window->general();
        // Hiding the code reveals nothing, so it needs no password even later while locked.
        click(check(tab, "Show a code in the tray")); // off: asks nothing
        // Written before start(), so the next start begins locked.
        defaults->setValue(Settings::appLockEnabled.key, true);
        start();
        tab = window->general();
        QVERIFY(lock->isLocked());
        QCheckBox* showCode = check(tab, "Show a code in the tray");
        click(showCode);
        // A cancelled answer leaves the switch showing the stored off state.
        QVERIFY(PasswordPrompt::cancel());
        QTRY_VERIFY(!showCode->isChecked());
        QVERIFY(!settings->showCodeInMenuBar());
        click(showCode);
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword));
        QTRY_VERIFY(settings->showCodeInMenuBar());

        // Locks again so that each change below asks on its own.
        lock->relock();
        QComboBox* account = picker(tab, "Account:");
        // Index 1 is the store's first account.
        choose(account, 1);
        QCOMPARE(account->currentIndex(), 0); // the stored choice until the answer
        QVERIFY(PasswordPrompt::cancel());
        // Cancelling stores no account.
        QVERIFY(!settings->menuBarAccountID());
        choose(account, 1);
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword));
        // The choice is written only after the right password.
        QTRY_COMPARE(settings->menuBarAccountID(), std::optional(store->accounts()[0].id));
        QCOMPARE(account->currentIndex(), 1);

        lock->relock();
        showTab("Hotkeys");
        // Adding a binding asks too while locked.
        click(shown<QPushButton>(window->hotKeys(), "Add hotkey"));
        QVERIFY(PasswordPrompt::cancel());
        QVERIFY(settings->bindings().isEmpty());
        click(shown<QPushButton>(window->hotKeys(), "Add hotkey"));
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword));
        // The add takes effect after the answer, leaving one binding.
        QTRY_COMPARE(settings->bindings().size(), 1);
        lock->relock();
        QComboBox* bound = picker(window->hotKeys(), "Account of hotkey 1");
        choose(bound, 1);
        QVERIFY(PasswordPrompt::cancel());
        // A cancelled choice puts the row's picker back on its placeholder.
        QTRY_COMPARE(bound->currentIndex(), 0);
        QVERIFY(!settings->bindings()[0].accountID);

        showTab("General");
        // The first account moves to Recently Deleted, so the sheet has one entry to erase.
        QVERIFY(store->deleteAccount(store->accounts()[0].id));
        window->general()->showSheet(GeneralTab::Sheet::recentlyDeleted);
        QWidget* sheet = window->general()->sheet();
        click(shown<QPushButton>(sheet, "Delete All Permanently"));
        QVERIFY(PasswordPrompt::cancel());
        QCOMPARE(store->deletedAccounts().size(), 1);
        // No confirmation box is shown before the password was given.
        QVERIFY(!sheet->findChild<QMessageBox*>());
        QAction* erase = nullptr;
        // The per-row erase action is found by its text among the sheet's actions.
        for (QAction* action : sheet->findChildren<QAction*>())
            if (action->text() == "Delete Permanently") erase = action;
        QVERIFY(erase);
        erase->trigger();
        QVERIFY(PasswordPrompt::cancel());
        QCOMPARE(store->deletedAccounts().size(), 1);
        erase->trigger();
        // Only after the right password are deleted accounts erased.
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword));
        QTRY_VERIFY(store->deletedAccounts().isEmpty());
    }

    // The clock setting lives in the keyring: not offered before the vault
    // was read, a failed save says so, and the stored state comes with the
    // vault when it opens later.
    void theClockSwitchWaitsForTheVault() {
        // Offset 0, never measured, correction off.
        KeychainStore::saveClockState({0, CorrectedClock::State::distantPast(), false});
        using Op = Keychain::MemoryBackend::Operation;
        // Opening the keyring fails as if locked, so the vault is not read at start.
        memory->failWith(Op::open, Keychain::interactionNotAllowed);
        start();
        QWidget* tab = window->general();
        QCheckBox* drift = check(tab, "Auto-correct clock drift");
        QTRY_VERIFY(label(tab, "Your keyring is locked."));
        // Until the vault is read the switch is neither offered nor shown on.
        QVERIFY(!drift->isEnabled() && !drift->isChecked());

        memory->failWith(Op::open, Keychain::success);
        // Opening now succeeds, and the vault is read again.
        store->tryAgain();
        QTRY_VERIFY(drift->isEnabled());
        // Shows the stored off state, loaded with the vault, and not a default.
        QVERIFY(!drift->isChecked()); // what is stored, loaded with the vault
        QTest::qWait(1000);
        QVERIFY(absent(tab, "Your keyring is locked."));

        // From here writes to the keyring fail.
        memory->failWith(Op::update, Keychain::interactionNotAllowed);
        click(drift);
        // A failed save leaves both the switch and the clock off.
        QVERIFY(!drift->isChecked() && !CorrectedClock::state().enabled);
        QVERIFY(label(tab, "The clock setting was not saved: your keyring did not take it."));
        memory->failWith(Op::update, Keychain::success);
        click(drift);
        QVERIFY(drift->isChecked());
        // With writes working again the turned-on state reaches the keyring.
        QCOMPARE(KeychainStore::readClockState()->enabled, true);
    }

    void theLoginItemFollowsTheDesktopAndReportsFailures() {
        GeneralTab* tab = window->general();
        // The tab polls the login item while it is on screen.
        QVERIFY(tab->isPollingLoginItem());
        // The desktop's own settings switched the entry off.
        QVERIFY(LoginItem::registerItem());
        QFile entry(LoginItem::desktopFilePath());
        QVERIFY(entry.open(QIODevice::Append));
        // The desktop's startup settings hide an entry by adding this key.
        entry.write("Hidden=true\n");
        entry.close();
        const QString title = "Quillet is disabled in your desktop's startup applications";
        QVERIFY(label(tab, title)); // at the next poll
        // The switch follows the entry's real state.
        QVERIFY(!check(tab, "Launch Quillet at login")->isChecked());
        click(shown<QPushButton>(tab, "Open Startup Applications"));
        // The button shows help text for the desktop's settings.
        QVERIFY(label(tab, SystemActions::loginItemsSettingsHelp()));
        // Switching it on here turns the entry on again.
        click(check(tab, "Launch Quillet at login"));
        // Turning it on here removes the hidden state from the entry.
        QCOMPARE(LoginItem::status(), LoginItem::Status::enabled);
        QVERIFY(absent(tab, title));

        // A change that fails says why and shows the real state again.
        click(check(tab, "Launch Quillet at login"));
        const QString autostart = QFileInfo(LoginItem::desktopFilePath()).absolutePath();
        QVERIFY(QDir(autostart).removeRecursively());
        QFile blocker(autostart);
        // A plain file where the autostart folder should be, so the entry cannot be written.
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        blocker.close();
        click(check(tab, "Launch Quillet at login"));
        // The switch shows the state as it really is: off.
        QVERIFY(!check(tab, "Launch Quillet at login")->isChecked());
        // The message names the folder that could not be written.
        QVERIFY(tab->statusMessage() && tab->statusMessage()->contains(autostart));
        QVERIFY(label(tab, *tab->statusMessage()));

        // Off screen nothing polls.
        showTab("Hotkeys");
        // Hidden tabs stop polling.
        QVERIFY(!tab->isPollingLoginItem());
    }

    void escapeAndControlWCloseTheWindow() {
        QTest::keyClick(window, Qt::Key_Escape);
        // Escape hides the window; it is not deleted.
        QVERIFY(!window->isVisible());
        window->show();
        window->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window));
        QTest::keyClick(window, Qt::Key_W, Qt::ControlModifier);
        QVERIFY(!window->isVisible());
    }

    // At twice the font and as narrow as it goes, the question that turns
    // the lock on shows all its words, also once PAM asks and after a
    // refused password.
    void theLockQuestionIsWholeAtALargeFont() {
        const WholeTexts::LargeFont large;
        // Rejects the question even when a check below fails, so no prompt outlives the case.
        const auto close = qScopeGuard([] {
            if (QDialog* open = PasswordPrompt::dialog(PasswordPrompt::enableTitle)) open->reject();
        });
        click(check(window->general(), "Require your password to unlock"));
        QTRY_VERIFY(PasswordPrompt::asking(PasswordPrompt::enableTitle));
        QDialog* question = PasswordPrompt::dialog(PasswordPrompt::enableTitle);
        QUILLET_TRY_WHOLE(question);
        // A width of 1 is clamped to the dialog's minimum width.
        question->resize(1, question->height());
        QTRY_COMPARE(question->width(), question->minimumWidth());
        QUILLET_TRY_WHOLE(question);
        // A wrong password keeps the same dialog open and asks again.
        QVERIFY(PasswordPrompt::answer("wrong", PasswordPrompt::enableTitle));
        QVERIFY(PasswordPrompt::askedAgain(PasswordPrompt::enableTitle));
        QVERIFY(label(question, "Sorry, try again."));
        QUILLET_TRY_WHOLE(question);
        QVERIFY(PasswordPrompt::cancel(PasswordPrompt::enableTitle));
    }

    void longAccountLabelsAreCutWithAnEllipsis() {
        const QString whole = "Example Corporation: someone.with.a.long.name@example.com";
        // A third account whose label is too long for the pickers.
        store->importAccounts({TestSupport::makeAccount("Example Corporation",
                                                        "someone.with.a.long.name@example.com")});
        // Index 3 is the third account in both pickers, index 0 being the first choice in each.
        choose(picker(window->general(), "Account:"), 3);
        verifyCutChoice(picker(window->general(), "Account:"), whole);
        showTab("Hotkeys");
        click(shown<QPushButton>(window->hotKeys(), "Add hotkey"));
        choose(picker(window->hotKeys(), "Account of hotkey 1"), 3);
        verifyCutChoice(picker(window->hotKeys(), "Account of hotkey 1"), whole);
    }

    void bindingRowsWriteTheirBinding() {
        showTab("Hotkeys");
        HotKeysTab* tab = window->hotKeys();
        // With no bindings, the empty-state line shows instead of a count.
        QVERIFY(label(tab, "No hotkeys yet"));
        QVERIFY(absent(tab, "0 active of 0"));

        click(shown<QPushButton>(tab, "Add hotkey"));
        QCOMPARE(tab->rows().size(), 1);
        BindingRow* row = tab->rows().first();
        QVERIFY(absent(tab, "No hotkeys yet"));
        QVERIFY(check(row, "Enable hotkey 1")->isChecked());
        QComboBox* accounts = picker(row, "Account of hotkey 1");
        // A new row starts without an account.
        QCOMPARE(accounts->currentText(), QStringLiteral("— pick an account —"));
        QCOMPARE(row->recorder()->text(), QStringLiteral("Click to set"));
        QCOMPARE(row->recorder()->size(), QSize(150, 24));
        QVERIFY(label(tab, "0 active of 1"));

        choose(accounts, 1);
        QCOMPARE(settings->bindings()[0].accountID, std::optional(store->accounts()[0].id));
        // An account without a key does not count as active.
        QVERIFY(label(tab, "0 active of 1")); // no key yet
        // Counts the binding writes made from here on.
        QSignalSpy writes(settings.get(), &AppSettings::bindingsChanged);
        click(row->recorder());
        QCOMPARE(row->recorder()->text(), QStringLiteral("Press a key combo…"));
        QTest::keyClick(row->recorder(), Qt::Key_P,
                        Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QCOMPARE(row->recorder()->text(), QStringLiteral("Ctrl+Alt+Shift+P"));
        // The recorded key and modifiers are checked as stored values.
        QCOMPARE(settings->bindings()[0].keyCode, 35u);
        QCOMPARE(settings->bindings()[0].modifiers, 0xB00u);
        // Two writes for one combination: the key, then the modifiers.
        QCOMPARE(writes.size(), 2); // the key, then the modifiers
        QVERIFY(label(tab, "1 active of 1"));
        // Read anew from the defaults, so the bindings were written at once.
        AppSettings stored(*defaults);
        QCOMPARE(stored.bindings(), settings->bindings());

        click(check(row, "Enable hotkey 1"));
        QVERIFY(!settings->bindings()[0].enabled);
        QVERIFY(label(tab, "0 active of 1"));
        // Enabled again, so the first row stays complete for the counts below.
        click(check(row, "Enable hotkey 1"));
        click(check(row, "Auto-paste for hotkey 1"));
        QVERIFY(settings->bindings()[0].autoPaste);

        // Three bindings: one disabled, one without an account, one complete.
        click(shown<QPushButton>(tab, "Add hotkey"));
        click(shown<QPushButton>(tab, "Add hotkey"));
        QCOMPARE(tab->rows().size(), 3);
        // A combination this program has taken already is refused with a
        // sentence, and the recorder listens on.
        HotKeyRecorder* other = tab->rows()[2]->recorder();
        click(other);
        // The combination the first row holds; the third row keeps recording and is refused with
        // the row's account named.
        QTest::keyClick(other, Qt::Key_P, Qt::ControlModifier | Qt::AltModifier | Qt::ShiftModifier);
        QVERIFY(other->isRecording());
        const QString keep = QStringLiteral(" Press other keys, or Esc to keep the hotkey as it is.");
        QVERIFY(label(tab, "Ctrl+Alt+Shift+P is already the hotkey of GitHub: me@example.com." + keep));
        // The quick search panel has this combination.
        QTest::keyClick(other, Qt::Key_K, Qt::ControlModifier | Qt::AltModifier);
        QVERIFY(label(tab, "Ctrl+Alt+K opens the quick search panel." + keep));
        QTest::keyClick(other, Qt::Key_Escape);
        QVERIFY(!other->isRecording());
        QVERIFY(absent(tab, "Ctrl+Alt+K opens the quick search panel." + keep));
        // Esc left the third row without a key.
        QCOMPARE(settings->bindings()[2].keyCode, 0u);
        // Switched off, so of three rows the first counts as active, the second is disabled and
        // the third lacks an account.
        click(check(tab->rows()[1], "Enable hotkey 2"));
        QVERIFY(label(tab, "1 active of 3"));
        // Each row's controls are named by its place, so that a screen
        // reader tells them apart; on screen the boxes say what they switch.
        QVERIFY(check(tab->rows()[2], "Auto-paste for hotkey 3"));
        QCOMPARE(check(tab->rows()[2], "Auto-paste for hotkey 3")->text(), "Auto-paste");
        QCOMPARE(check(tab->rows()[2], "Enable hotkey 3")->text(), "Enabled");
        QVERIFY(picker(tab->rows()[2], "Account of hotkey 3"));
        // The complete binding's account goes to Recently Deleted: the row
        // stays, the count drops.
        (void)store->deleteAccount(store->accounts()[0].id);
        QVERIFY(label(tab, "0 active of 3"));
        QCOMPARE(tab->rows().size(), 3);

        for (int left = 3; left > 0; --left) {
            // Removing the first row renumbers the rest, so the button is always that of "hotkey
            // 1".
            click(shown<QToolButton>(tab->rows().first(), "Remove hotkey 1"));
            QTRY_COMPARE(tab->rows().size(), left - 1);
        }
        QVERIFY(settings->bindings().isEmpty());
        QVERIFY(label(tab, "No hotkeys yet"));
    }

    void theAutoPasteWarningFollowsThePoll() {
        showTab("Hotkeys");
        HotKeysTab* tab = window->hotKeys();
        bool granted = false;
        // The lambda captures `granted` by reference, so changing the variable later changes what
        // the next poll sees.
        tab->setAccessibilityCheckForTesting([&] { return granted; });
        tab->refreshAccessibility();
        // Added through the settings model, and the tab builds the row from it.
        settings->addBinding();
        BindingRow* row = tab->rows().first();
        const QString title = "Auto-paste needs the XTEST extension";
        QVERIFY(absent(tab, title)); // nothing asks for auto-paste yet
        click(check(row, "Auto-paste for hotkey 1"));
        QVERIFY(label(tab, title));
        QCOMPARE(check(row, "Auto-paste for hotkey 1")->toolTip(),
                 "Auto-paste: insert the code at the cursor (needs the XTEST extension — not "
                 "available)");
        click(shown<QPushButton>(tab, "Open Settings"));
        QVERIFY(label(tab, SystemActions::accessibilitySettingsHelp()));
        click(check(row, "Enable hotkey 1"));
        // The warning counts only enabled bindings that ask for auto-paste.
        QVERIFY(absent(tab, title)); // a disabled binding needs nothing
        click(check(row, "Enable hotkey 1"));
        QVERIFY(label(tab, title));

        granted = true;
        QVERIFY(tab->isPollingPermission());
        // Seen only once the tab polls again.
        QTRY_VERIFY(absent(tab, title)); // at the next poll
        QCOMPARE(check(row, "Auto-paste for hotkey 1")->toolTip(),
                 "Auto-paste: insert the code at the cursor in the focused app");
        showTab("General");
        // Polling stops while the tab is hidden and starts again when it is shown.
        QVERIFY(!tab->isPollingPermission());
        showTab("Hotkeys");
        QVERIFY(tab->isPollingPermission());
    }

    void theQuickSearchSwitchWritesItsKey() {
        showTab("Hotkeys");
        QCheckBox* quick = check(window->hotKeys(), "Quick search panel (Ctrl+Alt+K)");
        // The quick search panel is on by default.
        QVERIFY(quick && quick->isChecked());
        QVERIFY(label(window->hotKeys(), "Press Ctrl+Alt+K anywhere to open a search box, type a "
                                         "few letters, and hit Enter to type that account's "
                                         "code (or copy it where it cannot be typed)."));
        click(quick);
        // One click stores false under the panel's key.
        QCOMPARE(defaults->boolean(Settings::quickLauncherEnabled.key), std::optional(false));
    }

};

// The moc output is included because the class with Q_OBJECT is declared in this file.
QUILLET_TEST_MAIN(SettingsWindowTests)
#include "SettingsWindowTests.moc"
