// The AutoFill host's windows show their whole text and lie on the screen's
// available area, as the host shows them for a user who enlarged the text or
// scaled the display: the real plugin serves each request through the
// host's session, set up as larkspur-host sets itself up, over a vault of
// many accounts and passkeys with long names; each window at the size the
// host gives it and dragged to its smallest. Run by tests/app/whole_texts.sh
// beside the program's own whole-text test, under each of its settings.
#include "autofill/PasskeyStore.h"
#include "core/KeychainStore.h"
#include "core/PasskeyRecord.h"
#include "host/HostSession.h"
#include "tests/support/ChoiceScreens.h"
#include "tests/support/TestMain.h"
#include "tests/support/WholeTexts.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

const QString longIssuer = QStringLiteral("Example Corporation International Holdings");
const QString longName = QStringLiteral("someone.with.a.rather.long.name@example.com");
const QString site = QStringLiteral("login.example-corporation-international.com");

Account account(const QString& issuer, const QString& name) {
    Account a;
    a.issuer = issuer;
    a.name = name;
    a.secret = QByteArray("12345678901234567890");
    return a;
}

QJsonObject request(const QString& screen) {
    if (screen == u"passkey picker")
        return {{"entry", "credentialListWithParameters"},
                {"parameters",
                 QJsonObject{{"relyingPartyIdentifier", site},
                             {"clientDataHash", QString::fromLatin1(QByteArray(32, 'h').toBase64())}}}};
    // A Cyrillic "і" in place of the Latin one: picking GitHub warns.
    const QJsonArray sites = screen == u"look-alike warning"
        ? QJsonArray{QJsonObject{{"type", "URL"}, {"identifier", "https://g\u0456thub.com/login"}}}
        : QJsonArray{};
    return {{"entry", "credentialList"}, {"serviceIdentifiers", sites}};
}

} // namespace

class HostWholeTextsTests : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    CredentialProviderExtension* extension = nullptr;
    std::unique_ptr<HostSession> session;

private slots:
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("QUILLET_KEYCHAIN", "file");
        // As larkspur-host starts: its windows guarded and fitted to the screen.
        HostSession::guardWindows();
        QString error;
        extension = HostSession::loadExtension(QStringLiteral(LARKSPUR_PLUGIN_PATH), &error);
        QVERIFY2(extension, qPrintable(error));
        // More accounts than any screen has room for, and passkeys enough to
        // scroll, all with names too long for a row.
        for (int i = 1; i <= 40; ++i)
            KeychainStore::saveAccount(account(longIssuer + QStringLiteral(" %1").arg(i), longName));
        KeychainStore::saveAccount(account(QStringLiteral("GitHub"), longName));
        const QDateTime created(QDate(2026, 3, 7), QTime(8, 0), Qt::LocalTime);
        for (int i = 0; i < 24; ++i)
            PasskeyStore::save({QByteArray(32, char('a' + i)), site,
                                QStringLiteral("%1.%2").arg(i).arg(longName),
                                QByteArray("handle") + QByteArray::number(i), QByteArray(32, '\x07'),
                                created.addDays(-i)});
    }

    void cleanup() {
        if (session && session->window() && !session->hasEnded()) session->window()->close();
        session.reset();
    }

    void everyWindowShowsItsWholeText_data() {
        QTest::addColumn<QString>("screen");
        QTest::addColumn<bool>("smallest");
        for (const char* screen : {"account list", "passkey picker", "look-alike warning"})
            for (const bool smallest : {false, true})
                QTest::addRow("%s, %s size", screen, smallest ? "minimum" : "default")
                    << QString::fromLatin1(screen) << smallest;
    }

    void everyWindowShowsItsWholeText() {
        QFETCH(QString, screen);
        QFETCH(bool, smallest);
        const auto parsed = HostProtocol::parse(QJsonDocument(request(screen)).toJson());
        QVERIFY(std::holds_alternative<HostProtocol::Request>(parsed));
        session = std::make_unique<HostSession>(*extension, std::get<HostProtocol::Request>(parsed));
        session->start();
        QWidget* window = session->window();
        QVERIFY2(window, "the host showed no window");
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // The vault is read after the window is up: the list or picker
        // replaces the placeholder, in a window sized for it.
        QTRY_VERIFY(screen == u"passkey picker"
                        ? ChoiceScreens::texts(window).contains(QStringLiteral("Choose a passkey"))
                        : window->findChild<QLineEdit*>() && window->findChild<QLineEdit*>()->isVisible());
        if (screen == u"look-alike warning") {
            // A person finds the account and picks it once the list stands.
            QTRY_VERIFY(!ScreenFit::placing(window));
            QTest::keyClicks(window->findChild<QLineEdit*>(), QStringLiteral("GitHub"));
            QAbstractButton* row = ChoiceScreens::rowShowing(window, QStringLiteral("GitHub"));
            QVERIFY(row);
            QTest::mouseClick(row, Qt::LeftButton);
            QTRY_VERIFY(ChoiceScreens::texts(window).contains(
                QStringLiteral("This site looks like a fake")));
        }
        if (smallest) {
            QTRY_VERIFY(!ScreenFit::placing(window));
            if (window->width() > window->minimumWidth() + 1 ||
                window->height() > window->minimumHeight() + 1)
                WholeTexts::dragToSmallest(window);
        }
        QUILLET_TRY_WHOLE(window);
        QVERIFY(!session->hasEnded());
    }
};

QUILLET_TEST_MAIN(HostWholeTextsTests)
#include "HostWholeTextsTests.moc"
