/*
 * Drives the account editing dialog with real key and mouse events, then checks what its save
 * callback receives and what the store holds afterwards. Before each test, init opens the vault
 * and builds a fresh store holding the folder "Work" and one account, and reads that account back
 * into `original`. openSheet builds the sheet over that snapshot, and its callback records each
 * save in `saved` before writing it to the store. The helpers find fields by placeholder text and
 * buttons by caption, so renaming either aborts the run. A test that reopens the sheet must first
 * clear `saved` and re-read `original`, because saveSheet returns only the first recorded save.
 */
#include "app/EditAccountSheet.h"
#include "core/AccountStore.h"
#include "core/SecurityLog.h"
#include "platform/files/UserDefaults.h"
#include "tests/support/TestMain.h"
#include "tests/support/Vault.h"

#include <QClipboard>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QtTest>

using namespace Qt::StringLiterals;

class EditAccountSheetTests : public QObject, private TestSupport::VaultFixture {
    Q_OBJECT

    std::unique_ptr<EditAccountSheet> sheet;
    Folder work;
    // Saves are compared against this, so it must be re-read after any store change that belongs
    // to the starting state, as after setFolder in unchangedSaveHandsBackTheSameAccount.
    Account original; // as the store holds it
    // Holds every account the callback received, in order, and only index 0 is read back.
    QList<Account> saved;

    // A store holding the folder "Work" and one account.
    void makeStore(Account a) {
        // The sheet was built over *store, so it is dropped before that store is.
        sheet.reset();
        store.reset();
        // Each store gets a fresh in-memory keyring backend rather than the one used by the
        // previous store.
        Keychain::setBackend(std::make_shared<Keychain::MemoryBackend>());
        openStore();
        work = *store->addFolder(u"Work"_s);
        a.issuer = u"Acme"_s;
        a.name = u"ann@example.com"_s;
        a.secret = "12345678901234567890";
        store->importAccounts({a});
        // Reads the account back from the store instead of using `a`, so the copy carries the id
        // the tests and setFolder rely on.
        original = store->accounts().first();
    }
    // The sheet wired as the main window wires it: Save goes to the store.
    void openSheet() {
        // The result of update is discarded, so a save still lands in `saved` even when the store
        // no longer holds the account (see accountGoneMeanwhileSavesTheEditedCopy).
        sheet = std::make_unique<EditAccountSheet>(*store, original, [this](const Account& a) {
            saved << a;
            (void)store->update(a);
        });
        sheet->show();
        // Key and mouse events are sent only after the window is exposed, so they reach a mapped
        // widget.
        QVERIFY(QTest::qWaitForWindowExposed(sheet.get()));
    }
    // Searches the sheet, or `in` when given, for the first edit whose placeholder matches
    // exactly; a miss calls qFatal, which ends the whole run rather than one test.
    template <class Edit> Edit* field(const QString& placeholder, QWidget* in = nullptr) {
        for (Edit* edit : (in ? in : sheet.get())->findChildren<Edit*>())
            if (edit->placeholderText() == placeholder) return edit;
        qFatal("no field \"%s\"", qPrintable(placeholder));
    }
    QLineEdit* issuer() { return field<QLineEdit>(u"Service (issuer)"_s); }
    QLineEdit* name() { return field<QLineEdit>(u"Account name"_s); }
    QPlainTextEdit* codes() {
        return field<QPlainTextEdit>(u"Paste the one-time backup codes the service gave you…"_s);
    }
    QPlainTextEdit* note() {
        return field<QPlainTextEdit>(u"Which email, hints, anything worth remembering…"_s);
    }
    QComboBox* folderPicker() { return sheet->findChild<QComboBox*>(); }
    // Found by object name under the sheet, so it stays reachable while hidden;
    // promptCancelClearsTheNameAndKeepsTheChoice reads its field after Cancel.
    QDialog* prompt() { return sheet->findChild<QDialog*>(u"newFolderPrompt"_s); }
    QLineEdit* folderName() { return field<QLineEdit>(u"Folder name"_s, prompt()); }
    QPushButton* button(QWidget* in, const QString& text) {
        for (QPushButton* b : in->findChildren<QPushButton*>())
            if (b->text() == text && b->window() == in->window()) return b;
        qFatal("no button \"%s\"", qPrintable(text));
    }
    void click(QWidget* in, const QString& text) {
        QTest::mouseClick(button(in, text), Qt::LeftButton);
    }
    static void clear(QWidget* edit) {
        // Select-all then Backspace empties both QLineEdit and QPlainTextEdit.
        QTest::keyClick(edit, Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(edit, Qt::Key_Backspace);
    }
    static void paste(QWidget* edit, const QString& text) {
        // Pasting inserts the whole text in one step, so a tab arrives as a character; typed with
        // keyClicks it could move focus instead.
        QGuiApplication::clipboard()->setText(text);
        QTest::keyClick(edit, Qt::Key_V, Qt::ControlModifier);
    }
    void createFolder(const QString& typed) {
        click(sheet.get(), u"New folder…"_s);
        QVERIFY(prompt()->isVisible());
        QTest::keyClicks(folderName(), typed);
        click(prompt(), u"Create"_s);
        QVERIFY(!prompt()->isVisible());
    }
    Account saveSheet() {
        click(sheet.get(), u"Save"_s);
        // value(0) yields a default Account when nothing was saved, so comparisons fail instead of
        // crashing.
        return saved.value(0);
    }

private slots:
    void init() {
        openVault();
        saved.clear();
        makeStore({});
    }
    void cleanup() {
        sheet.reset();
        store.reset();
        log.reset();
    }

    void showsEveryText() {
        openSheet();
        QCOMPARE(sheet->windowTitle(), u"Edit account"_s);
        QCOMPARE(sheet->size(), QSize(420, 560));
        QStringList groups;
        for (const QGroupBox* group : sheet->findChildren<QGroupBox*>())
            groups << group->title();
        // The third group has no title; its heading is a row of labels checked below.
        QCOMPARE(groups, QStringList({"Account", "Folder", "", "Note"}));
        // The recovery codes' header is a row of its own, with the key symbol.
        const auto* recovery = sheet->findChildren<QGroupBox*>().at(2);
        QCOMPARE(recovery->accessibleName(), u"Recovery codes"_s);
        const QList<QLabel*> header = recovery->findChildren<QLabel*>();
        QVERIFY(!header.at(0)->pixmap().isNull());
        QCOMPARE(header.at(1)->text(), u"Recovery codes"_s);
        QStringList labels;
        for (const QLabel* label : sheet->findChildren<QLabel*>())
            labels << label->text();
        // The fields are labelled on screen, each by a name of its own, and
        // the folder picker's group says "Folder" once.
        QVERIFY(labels.contains(u"Service"_s));
        QVERIFY(labels.contains(u"Name"_s));
        // "Folder" appears as the group title only, not as a label.
        QVERIFY(!labels.contains(u"Folder"_s));
        QCOMPARE(issuer()->accessibleName(), u"Service"_s);
        QCOMPARE(name()->accessibleName(), u"Name"_s);
        QCOMPARE(folderPicker()->accessibleName(), u"Folder"_s);
        QVERIFY(labels.contains(u"Kept encrypted with this account in your keyring. "
                                "If you ever lose your device, these get you back in."_s));
        QCOMPARE(folderPicker()->count(), 2);
        QCOMPARE(folderPicker()->itemText(0), u"None"_s);
        QCOMPARE(folderPicker()->itemText(1), u"Work"_s);
        QCOMPARE(folderPicker()->currentText(), u"None"_s);
        QCOMPARE(issuer()->text(), u"Acme"_s);
        QCOMPARE(name()->text(), u"ann@example.com"_s);
        QVERIFY(button(sheet.get(), u"Cancel"_s)->isEnabled());
        QVERIFY(button(sheet.get(), u"Save"_s)->isEnabled());
        clear(issuer());
        clear(name());
        // Even with both fields emptied, Save stays enabled.
        QVERIFY(button(sheet.get(), u"Save"_s)->isEnabled()); // nothing is validated

        click(sheet.get(), u"New folder…"_s);
        QVERIFY(prompt()->isVisible());
        QCOMPARE(prompt()->windowTitle(), u"New folder"_s);
        QCOMPARE(prompt()->findChild<QLabel*>()->text(),
                 u"Group accounts you want to keep together."_s);
        QVERIFY(folderName()->isVisible());
        QVERIFY(button(prompt(), u"Cancel"_s)->isVisible());
        QVERIFY(button(prompt(), u"Create"_s)->isVisible());
    }

    void unchangedSaveHandsBackTheSameAccount() {
        Account a;
        // Leading spaces, a no-break space and CRLF must all come back untouched.
        a.note = u"work email\n  second line\u00a0(no-break space)\r\nthird"_s;
        a.recoveryCodes = u"abcd-1234\nefgh-5678\n"_s;
        a.type = OTPType::hotp;
        a.counter = 41;
        a.isFavorite = true;
        makeStore(a);
        (void)store->setFolder(work.id, original.id);
        original = store->accounts().first();
        openSheet();
        QCOMPARE(folderPicker()->currentText(), u"Work"_s);
        // Saving with no edits must return the stored account whole, including the HOTP counter of
        // 41, the favourite flag and the folder.
        QCOMPARE(saveSheet(), original);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(sheet->result(), int(QDialog::Accepted));
        QVERIFY(!sheet->isVisible());
    }

    void issuerAndNameLoseSurroundingSpacesAndTabsOnly() {
        openSheet();
        clear(issuer());
        paste(issuer(), u"  Acme  Corp\t"_s);
        // Until save, the field keeps the spaces and the tab.
        QCOMPARE(issuer()->text(), u"  Acme  Corp\t"_s);
        clear(name());
        // An ideographic space, as a Japanese input method types it.
        QTest::sendKeyEvent(QTest::Click, name(), Qt::Key_unknown, u"\u3000"_s, Qt::NoModifier);
        QTest::keyClicks(name(), u"ann smith "_s);
        const Account a = saveSheet();
        QCOMPARE(a.issuer, u"Acme  Corp"_s);
        QCOMPARE(a.name, u"ann smith"_s);
    }

    void returnSavesAndAnEmptyNameIsKept() {
        openSheet();
        clear(name());
        // Return in the name field acts as Save.
        QTest::keyClick(name(), Qt::Key_Return);
        QCOMPARE(saved.size(), 1);
        QCOMPARE(saved[0].name, QString());
        QCOMPARE(store->accounts().first().name, QString());
    }

    void typedNoteIsCutTo500Characters() {
        openSheet();
        // 50 repeats of ten digits plus "x" gives 501 characters, one over the limit.
        const QString typed = u"0123456789"_s.repeated(50) + u"x"_s;
        QTest::keyClicks(note(), typed);
        QCOMPARE(note()->toPlainText(), typed); // all of it shows while typing
        // The cut happens at save, so only "x" is dropped.
        QCOMPARE(saveSheet().note, typed.left(500));
    }

    void untouchedLongNoteStaysWholeAndAnEditedOneIsCut() {
        Account a;
        a.note = u"n"_s.repeated(600);
        makeStore(a);
        openSheet();
        QTest::keyClicks(name(), u"2"_s);
        // Only the name changed, so the 600-character note is saved whole.
        QCOMPARE(saveSheet().note, a.note);

        saved.clear();
        original = store->accounts().first();
        openSheet();
        // Ctrl+End puts the caret at the very end, so "!" is appended.
        QTest::keyClick(note(), Qt::Key_End, Qt::ControlModifier);
        QTest::keyClicks(note(), u"!"_s);
        // Once the note is edited, it is cut to its first 500 characters.
        QCOMPARE(saveSheet().note, a.note.left(500));
    }

    void emojiNoteIsCutAfter500Emoji() {
        openSheet();
        const QString thumb = u"👍🏽"_s; // four UTF-16 units, one character
        paste(note(), thumb.repeated(501));
        // 500 emoji are 2000 UTF-16 units, so the limit counts visible characters, not code units.
        QCOMPARE(saveSheet().note, thumb.repeated(500));
    }

    void recoveryCodesKeep2000Characters() {
        openSheet();
        const QString accented = u"e\u0301"_s; // a letter and a combining accent
        // 2000 letter-plus-accent pairs are 4000 UTF-16 units, and all of them are kept.
        paste(codes(), accented.repeated(2000));
        QCOMPARE(saveSheet().recoveryCodes, accented.repeated(2000));

        saved.clear();
        original = store->accounts().first();
        openSheet();
        QTest::keyClick(codes(), Qt::Key_End, Qt::ControlModifier);
        paste(codes(), u"x"_s);
        // The field is already at 2000 characters, so the pasted "x" is dropped.
        QCOMPARE(saveSheet().recoveryCodes, accented.repeated(2000));
    }

    void textBoxesShowFourAndThreeLines() {
        openSheet();
        paste(codes(), u"1\n2\n3\n4"_s);
        paste(note(), u"1\n2\n3"_s);
        // A maximum of 0 means nothing scrolls: four lines fit in the codes box and three in the
        // note.
        QCOMPARE(codes()->verticalScrollBar()->maximum(), 0);
        QCOMPARE(note()->verticalScrollBar()->maximum(), 0);
        paste(codes(), u"\n5"_s);
        paste(note(), u"\n4"_s);
        // One line more in each box makes it scroll by exactly one step.
        QCOMPARE(codes()->verticalScrollBar()->maximum(), 1);
        QCOMPARE(note()->verticalScrollBar()->maximum(), 1);
    }

    void folderIsChosenAndNoneClearsIt() {
        openSheet();
        // Down moves from None at index 0 to Work at index 1.
        QTest::keyClick(folderPicker(), Qt::Key_Down);
        QCOMPARE(folderPicker()->currentText(), u"Work"_s);
        QCOMPARE(saveSheet().folderID, work.id);

        saved.clear();
        original = store->accounts().first();
        openSheet();
        QCOMPARE(folderPicker()->currentText(), u"Work"_s);
        // Home goes back to index 0, None, which clears folderID.
        QTest::keyClick(folderPicker(), Qt::Key_Home);
        QCOMPARE(folderPicker()->currentText(), u"None"_s);
        QCOMPARE(saveSheet().folderID, std::nullopt);
    }

    void createdFolderIsSelectedAndACaseTwinSelectsTheExisting() {
        openSheet();
        // The surrounding spaces are trimmed, and the new folder becomes the third picker entry
        // and the selected one.
        createFolder(u" Travel "_s);
        QCOMPARE(store->folders().size(), 2);
        QCOMPARE(store->folders()[1].name, u"Travel"_s);
        QCOMPARE(folderPicker()->count(), 3);
        QCOMPARE(folderPicker()->currentText(), u"Travel"_s);
        // The prompt's field is emptied after a create.
        QCOMPARE(folderName()->text(), QString());

        click(sheet.get(), u"New folder…"_s);
        // "WORK" matches "Work" ignoring case, so no folder is added and the existing one is
        // selected; Return in the prompt acts as Create.
        QTest::keyClicks(folderName(), u"WORK"_s);
        QTest::keyClick(folderName(), Qt::Key_Return);
        QVERIFY(!prompt()->isVisible());
        QCOMPARE(store->folders().size(), 2);
        QCOMPARE(folderPicker()->currentText(), u"Work"_s);
        QCOMPARE(saveSheet().folderID, work.id);
    }

    void promptCancelClearsTheNameAndKeepsTheChoice() {
        openSheet();
        click(sheet.get(), u"New folder…"_s);
        QTest::keyClicks(folderName(), u"Temp"_s);
        click(prompt(), u"Cancel"_s);
        QVERIFY(!prompt()->isVisible());
        // Cancel adds no folder, and the picker stays on None.
        QCOMPARE(store->folders().size(), 1);
        QCOMPARE(folderPicker()->currentText(), u"None"_s);
        QCOMPARE(folderName()->text(), QString());
        QVERIFY(sheet->isVisible());
    }

    void cancelKeepsCreatedFolderAndTheAccountAsItWas() {
        openSheet();
        QTest::keyClicks(issuer(), u" Corp"_s);
        QTest::keyClicks(note(), u"changed"_s);
        createFolder(u"Travel"_s);
        click(sheet.get(), u"Cancel"_s);
        QCOMPARE(sheet->result(), int(QDialog::Rejected));
        QVERIFY(saved.isEmpty());
        // The folder created while the sheet was open stays in the store after Cancel.
        QCOMPARE(store->folders().size(), 2);
        QCOMPARE(store->accounts().first(), original);

        openSheet();
        QTest::keyClicks(name(), u"x"_s);
        // Escape closes the sheet without calling the save callback.
        QTest::keyClick(name(), Qt::Key_Escape);
        QVERIFY(!sheet->isVisible());
        QVERIFY(saved.isEmpty());
    }

    void changesMadeElsewhereWhileOpenSurviveSave() {
        Account a;
        a.type = OTPType::hotp;
        a.counter = 7;
        a.note = u"old note"_s;
        makeStore(a);
        openSheet();
        // The hotkey advances the counter, the tray toggles the favourite,
        // another device rewrites the note: all while the sheet is open.
        store->advanceCounter(store->accounts().first());
        // The wait lets the counter change, 7 to 8, settle in the store before the next edits.
        store->waitForPendingWork();
        (void)store->toggleFavorite(original.id);
        Account elsewhere = store->accounts().first();
        elsewhere.note = u"newer note"_s;
        (void)store->update(elsewhere);
        QTest::keyClicks(issuer(), u" Corp"_s);
        // The typed issuer is laid over the account as the store now holds it, not over
        // `original`, so the counter, favourite and note changed elsewhere survive.
        const Account result = saveSheet();
        QCOMPARE(result.counter, 8u);
        QVERIFY(result.isFavorite);
        QCOMPARE(result.note, u"newer note"_s);
        QCOMPARE(result.issuer, u"Acme Corp"_s);
        QCOMPARE(store->accounts().first(), result);
    }

    void accountGoneMeanwhileSavesTheEditedCopy() {
        openSheet();
        (void)store->deleteAccount(original.id);
        QTest::keyClicks(name(), u"!"_s);
        Account expected = original;
        expected.name += u"!"_s;
        // The save still hands back the snapshot with the typed edit.
        QCOMPARE(saveSheet(), expected);
    }
};

QUILLET_TEST_MAIN(EditAccountSheetTests)
#include "EditAccountSheetTests.moc"
