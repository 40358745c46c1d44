// The credential provider's choosing screens, as a user sees and works them:
// the account list with its search, and the passkey picker.
#include "autofill/DomainShieldWarningView.h"
#include "autofill/MacAutoFillListView.h"
#include "autofill/PasskeyPickerView.h"
#include "core/Text.h"
#include "tests/support/ChoiceScreens.h"
#include "tests/support/TestMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>


namespace {

// Only issuer, name and secret are set, and every account gets the same secret, so rows and search
// can tell the accounts apart only by issuer and name.
Account account(const QString& issuer, const QString& name) {
    Account a;
    a.issuer = issuer;
    a.name = name;
    a.secret = QByteArray("12345678901234567890");
    return a;
}

PasskeyRecord passkey(char id, const QString& user, const QDateTime& created,
                      const QString& rpId = QStringLiteral("example.com")) {
    // The credential ID is 32 copies of `id`, so each candidate in a test differs by ID. The user
    // handle is the bytes "handle", which the picker test then searches every label for.
    return {QByteArray(32, id), rpId, user, QByteArray("handle"), QByteArray(32, '\x07'), created};
}

// The rows on screen, each as its visible texts joined by " / ".
QStringList rows(QWidget& view) {
    // Each visible button that is not a QPushButton counts as a row, which keeps Cancel out.
    // Hidden or empty labels are dropped, so an account with an empty name yields the issuer
    // alone, and one with an empty issuer yields the name alone.
    QStringList shown;
    for (QAbstractButton* row : view.findChildren<QAbstractButton*>()) {
        // A skipped row adds nothing, so an empty list means no visible rows at all.
        if (qobject_cast<QPushButton*>(row) || !row->isVisible()) continue;
        QStringList texts;
        for (QLabel* label : row->findChildren<QLabel*>())
            if (label->isVisible() && !label->text().isEmpty()) texts.append(label->text());
        shown.append(texts.join(QStringLiteral(" / ")));
    }
    return shown;
}

QAbstractButton* row(QWidget& view, const QString& title) {
    return ChoiceScreens::rowShowing(&view, title);
}

QPushButton* button(QWidget& view, const QString& text) {
    return ChoiceScreens::buttonNamed(&view, text);
}

bool showsText(QWidget& view, const QString& text) {
    // Matches whole label text exactly, not a part of it, and only on visible labels.
    for (QLabel* label : view.findChildren<QLabel*>())
        if (label->isVisible() && label->text() == text) return true;
    return false;
}

} // namespace

// The vault covers five cases: issuer with name, name without issuer, a second issuer, issuer
// without name, and an issuer written as a plain "e" followed by a combining acute accent
// (decomposed).
class AutoFillScreensTests : public QObject {
    Q_OBJECT

    const QList<Account> vault{account("Acme", "admin"), account("", "acme-admin"),
                               account("GitHub", "octo"), account("Acme", ""),
                               account("Cafe\u0301", "barista")};

private slots:
    void filtering_data() {
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("titles");
        // Titles as the rows are expected to read. The last one is written with the composed
        // accent, and `filtering` rewrites it to the decomposed form before comparing.
        const QStringList all{"Acme / admin", "acme-admin", "GitHub / octo", "Acme",
                              "Caf\u00e9 / barista"};
        QTest::newRow("empty") << "" << all;
        // Space, tab and no-break space are all trimmed, so a query made only of them filters
        // nothing out.
        QTest::newRow("blanks and tabs") << " \t \u00a0" << all;
        // Case is ignored and outer blanks are trimmed. "ACME" matches both issuers that read that
        // way, and also the name "acme-admin".
        QTest::newRow("capitals between blanks") << "  ACME  " << QStringList{all[0], all[1], all[3]};
        // A match anywhere inside the text counts, not only at its start.
        QTest::newRow("inside the issuer") << "cme" << QStringList{all[0], all[1], all[3]};
        QTest::newRow("name only") << "octo" << QStringList{all[2]};
        // The query uses the composed accent and the stored issuer the decomposed one, so the
        // search has to treat the two forms as equal to find the last account.
        QTest::newRow("composed finds decomposed") << "caf\u00e9" << QStringList{all[4]};
        QTest::newRow("no match") << "zebra" << QStringList{};
        // A trailing newline is not trimmed the way blanks are, so the query stays "acme\n" and
        // matches no account.
        QTest::newRow("line break is not trimmed") << "acme\n" << QStringList{};
    }

    void filtering() {
        QFETCH(QString, query);
        QFETCH(QStringList, titles);
        int picks = 0;
        // `picks` counts calls of the pick callback, so the test can show that neither typing nor
        // Return in the search field picks anything.
        MacAutoFillListView view(vault, [&](const Account&) { ++picks; }, [] {});
        view.resize(MacAutoFillListView::preferredSize);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QLineEdit* search = view.findChild<QLineEdit*>();
        QCOMPARE(search->placeholderText(), QStringLiteral("Search accounts"));
        // Typed; what a keyboard event cannot carry is entered as an input
        // method would.
        for (const QChar c : query) {
            // Only printable ASCII (0x20 to 0x7e) goes through key events. Tab, no-break space,
            // newline and the accented letter are inserted straight into the field.
            if (c.unicode() < 0x7f && c.unicode() >= 0x20)
                QTest::keyClicks(search, QString(c));
            else
                search->insert(QString(c));
        }
        // The issuer's decomposed accent is shown as stored.
        QStringList expected;
        // `title` is a copy, so `replace` changes only the expected text and not the fetched
        // `titles`.
        for (QString title : titles)
            expected.append(title.replace(QStringLiteral("Caf\u00e9"), QStringLiteral("Cafe\u0301")));
        QCOMPARE(rows(view), expected);
        // Return in the search field neither picks nor cancels.
        QTest::keyClick(search, Qt::Key_Return);
        QCOMPARE(picks, 0);
        // Even when a search matches nothing (the "zebra" row), a vault that has accounts does not
        // show the empty-vault message.
        QVERIFY(!showsText(view, QStringLiteral("No accounts yet \u2014 open Quillet to add one.")));
    }

    void aNameMatchDoesNotLookAtTheIssuer() {
        // "admin" is the first account's name and is inside "acme-admin", the second account's
        // name. No other account's issuer or name contains it, so the count is 2.
        QCOMPARE(MacAutoFillListView::filteredAccounts(vault, QStringLiteral("admin")).size(), 2);
    }

    void noAccountsShowsTheMessage() {
        // An empty vault: the message is shown before typing and stays after typing, and no rows
        // appear.
        MacAutoFillListView view({}, [](const Account&) {}, [] {});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString message = QStringLiteral("No accounts yet \u2014 open Quillet to add one.");
        QVERIFY(showsText(view, message));
        QLineEdit* search = view.findChild<QLineEdit*>();
        QTest::keyClicks(search, QStringLiteral("acme"));
        QCOMPARE(search->text(), QStringLiteral("acme"));
        QVERIFY(showsText(view, message));
        QVERIFY(rows(view).isEmpty());
    }

    void everyClickPicksAndCancelAnswersEscape() {
        QList<Account> picked;
        int cancels = 0;
        MacAutoFillListView view(vault, [&](const Account& a) { picked.append(a); },
                                 [&] { ++cancels; });
        view.resize(MacAutoFillListView::preferredSize);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        // `row` finds the row for the third account, `vault[2]`.
        QAbstractButton* github = row(view, QStringLiteral("GitHub"));
        QVERIFY(github);
        // The blank stretch before the trailing symbol picks as well.
        QTest::mouseClick(github, Qt::LeftButton, {}, QPoint(github->width() * 2 / 3, 10));
        QTest::mouseClick(github, Qt::LeftButton);
        QCOMPARE(picked.size(), 2);
        QCOMPARE(picked[0], vault[2]);
        QCOMPARE(picked[1], vault[2]);

        QPushButton* cancel = button(view, QStringLiteral("Cancel"));
        QVERIFY(cancel);
        QTest::mouseClick(cancel, Qt::LeftButton);
        QCOMPARE(cancels, 1);
        // Escape, with the focus in the search field.
        QTest::keyClick(view.findChild<QLineEdit*>(), Qt::Key_Escape);
        QCOMPARE(cancels, 2);
        // Cancel sits at the trailing end of the footer.
        QVERIFY(cancel->mapTo(&view, QPoint(cancel->width(), 0)).x() > view.width() - 20);
    }

    void pickerShowsPasskeysInTheGivenOrder() {
        const QDateTime morning(QDate(2026, 3, 7), QTime(8, 0), Qt::LocalTime);
        const QDateTime evening(QDate(2026, 3, 7), QTime(20, 30), Qt::LocalTime);
        // Candidates are given newest first for the same user, then one without a user that is a
        // year older. The expected rows follow this order, with no sorting by date.
        const QList<PasskeyRecord> candidates{
            passkey('\x01', QStringLiteral("alice"), evening),
            passkey('\x02', QStringLiteral("alice"), morning),
            passkey('\x03', QString(), morning.addYears(-1)),
        };
        QList<PasskeyRecord> picked;
        int cancels = 0;
        PasskeyPickerView view(QStringLiteral("example.com"), candidates,
                               [&](const PasskeyRecord& r) { picked.append(r); },
                               [&] { ++cancels; });
        view.resize(PasskeyPickerView::preferredSize);
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(showsText(view, QStringLiteral("Choose a passkey")));
        QVERIFY(showsText(view, Text::isolated(QStringLiteral("example.com"))));
        const QString day = PasskeyPickerView::creationDate(morning.date());
        const QString yearBefore = PasskeyPickerView::creationDate(morning.date().addYears(-1));
        // Two passkeys of one user differ only in their day; the time is not shown.
        const QString alice = Text::isolated(QStringLiteral("alice"));
        // The passkey without a user name shows the isolated relying party in its place, followed
        // by its own creation day.
        QCOMPARE(rows(view), (QStringList{alice + " / " + day, alice + " / " + day,
                                          Text::isolated("example.com") + " / " + yearBefore}));
        // No user handle, credential ID or key anywhere.
        for (QLabel* label : view.findChildren<QLabel*>())
            QVERIFY(!label->text().contains(QStringLiteral("handle")));

        // Rows only: push buttons such as Cancel are left out. `buttons[1]` is then the second
        // candidate, the morning passkey.
        QList<QAbstractButton*> buttons;
        for (QAbstractButton* b : view.findChildren<QAbstractButton*>())
            if (!qobject_cast<QPushButton*>(b)) buttons.append(b);
        QTest::mouseClick(buttons[1], Qt::LeftButton);
        // This second click lands 4 pixels inside the row's right edge and must pick the same
        // record again.
        QTest::mouseClick(buttons[1], Qt::LeftButton, {}, QPoint(buttons[1]->width() - 4, 4));
        QCOMPARE(picked.size(), 2);
        QCOMPARE(picked[0], candidates[1]);
        QCOMPARE(picked[1], candidates[1]);
        // Escape is sent to the view itself, not to a child widget, and must count as one cancel.
        QTest::keyClick(&view, Qt::Key_Escape);
        QCOMPARE(cancels, 1);
        QTest::mouseClick(button(view, QStringLiteral("Cancel")), Qt::LeftButton);
        QCOMPARE(cancels, 2);
    }

    // A stored name's direction override cannot turn the heading into
    // another site's name or a row into another user's; a site is written
    // as every host is shown, its override and its look-alike letters
    // plain to see, to the eye and to a screen reader.
    void pickerIsolatesStoredNames() {
        // The relying party holds a U+202E direction override, the user name starts with one, and
        // `lookAlike` has a non-ASCII letter that looks like an ASCII one.
        const QString rp = QStringLiteral("evil\u202Emoc.elgoog");
        const QString user = QStringLiteral("\u202Eecila");
        const QString lookAlike = QStringLiteral("g\u0456thub.com");
        PasskeyPickerView view(rp, {passkey('\x01', user, QDateTime::currentDateTimeUtc()),
                                    passkey('\x02', QString(), QDateTime::currentDateTimeUtc(), lookAlike)},
                               [](const PasskeyRecord&) {}, [] {});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        const QString shownRp = QStringLiteral("evil\\u202Emoc.elgoog");
        // Not plain ASCII, so left to right within its isolate.
        const auto leftToRight = [](const QString& text) { return QChar(0x2066) + text + QChar(0x2069); };
        // U+2068 and U+2069 are Unicode's first-strong isolate and pop-isolate marks, and U+2066
        // is the left-to-right isolate. So the heading is a first-strong isolate around a
        // left-to-right isolate holding the escaped text.
        QVERIFY(showsText(view, QChar(0x2068) + leftToRight(shownRp) + QChar(0x2069)));
        // The look-alike site is shown in a left-to-right isolate, followed by its ASCII form in
        // parentheses, all inside `Text::isolated`. The user-less row starts with the site because
        // it has no user name.
        QVERIFY(rows(view).last().startsWith(
            Text::isolated(leftToRight(lookAlike) + QStringLiteral(" (xn--gthub-n2e.com)"))));
        const QList<QAbstractButton*> buttons = view.findChildren<QAbstractButton*>();
        // The first row found belongs to the first candidate, the user whose name has the
        // override.
        const auto row = std::find_if(buttons.begin(), buttons.end(), [](QAbstractButton* b) {
            return !qobject_cast<QPushButton*>(b);
        });
        QVERIFY(row != buttons.end());
        // A screen reader gets the names without the isolates, which it
        // would announce.
        QVERIFY((*row)->accessibleName().startsWith(user + QStringLiteral(", ")));
        // No widget's accessible name may contain any character from U+2066 to U+2069. The failure
        // message prints the name that broke this rule.
        for (QWidget* widget : view.findChildren<QWidget*>())
            for (const QChar c : widget->accessibleName())
                QVERIFY2(c.unicode() < 0x2066 || c.unicode() > 0x2069,
                         qPrintable(widget->accessibleName()));
        // Some label's accessible name is exactly the escaped site text, without the isolate marks
        // the visible heading has.
        bool named = false;
        for (QLabel* label : view.findChildren<QLabel*>())
            named = named || label->accessibleName() == shownRp;
        QVERIFY(named);
    }

    void pickerWithoutCandidates() {
        // A null relying party and no candidates still give the heading and a Cancel button, with
        // no rows.
        PasskeyPickerView view(QString(), {}, [](const PasskeyRecord&) {}, [] {});
        view.show();
        QVERIFY(QTest::qWaitForWindowExposed(&view));
        QVERIFY(showsText(view, QStringLiteral("Choose a passkey")));
        QVERIFY(rows(view).isEmpty());
        QVERIFY(button(view, QStringLiteral("Cancel")));
    }

    void creationDateFollowsTheLocale_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("US") << "en_US" << "Mar 7, 2026";
        QTest::newRow("UK") << "en_GB" << "7 Mar 2026";
        QTest::newRow("German") << "de_DE" << "7. M\u00e4rz 2026";
    }

    void creationDateFollowsTheLocale() {
        QFETCH(QString, locale);
        QFETCH(QString, expected);
        // The date format comes from the locale passed in, not from the system locale. For
        // example, the same day renders as "Mar 7, 2026" in en_US and "7 Mar 2026" in en_GB.
        QCOMPARE(PasskeyPickerView::creationDate(QDate(2026, 3, 7), QLocale(locale)), expected);
    }
};

QUILLET_TEST_MAIN(AutoFillScreensTests)
#include "AutoFillScreensTests.moc"
