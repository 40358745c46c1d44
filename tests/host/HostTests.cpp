// The credential-provider plugin served through its host, request by request
// as JSON, with the host's window worked as a user works it: texts, clicks,
// Escape, the login password. The vault is the file keychain in a temporary
// folder, written by this test as the program would write it; codes are
// checked against oathtool, passkeys against python-fido2's relying party,
// and the password goes through pam_matrix (tests/with-pam.sh).
#include "autofill/PasskeyStore.h"
#include "core/KeychainStore.h"
#include "core/PasskeyRecord.h"
#include "host/HostSession.h"
#include "platform/crypto/Crypto.h"
#include "core/Settings.h"
#include "platform/files/CredentialIdentityStore.h"
#include "platform/keychain/KeychainFile.h"
#include "platform/files/UserDefaults.h"
#include "tests/support/ChoiceScreens.h"
#include "tests/support/Desktop.h"
#include "tests/support/Host.h"
#include "tests/support/PasswordPrompt.h"
#include "tests/support/TestMain.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QApplication>
#include <QElapsedTimer>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QWindow>
#include <QtTest>
#include <sys/file.h>
#include <sys/resource.h>

using TestSupport::codeRequest;

namespace {

// Every account made here gets this one secret, and oathtool() passes its hex form as the key, so
// the plugin's codes and oathtool's codes come from the same key bytes.
const QByteArray secret("12345678901234567890");
// The title the PasswordPrompt helpers look for to find the dialog that confirms a passkey; the
// app-lock question is looked up without it, which is how that test tells the two dialogs apart.
const QString passkeyPrompt = QStringLiteral("Quillet");

// Builds an unsaved account on the shared secret. For HOTP the counter is the next one to be used,
// so each fill is checked twice: the code must match oathtool's for that counter, and the stored
// counter must then be one higher (5 gives counter 5's code, then 6 is stored).
Account account(const QString& issuer, const QString& name, OTPType type = OTPType::totp,
                quint64 counter = 0) {
    Account a;
    a.issuer = issuer;
    a.name = name;
    a.secret = secret;
    a.type = type;
    a.counter = counter;
    return a;
}

// The key goes last, after the caller's options. A run that takes over 10 s or exits with an error
// returns the text "oathtool failed", which no code equals, so the comparison that uses it fails
// instead of passing on an empty string.
QString oathtool(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("oathtool"), arguments + QStringList{QString::fromLatin1(secret.toHex())});
    if (!process.waitForFinished(10000) || process.exitCode() != 0) return QStringLiteral("oathtool failed");
    return QString::fromLatin1(process.readAllStandardOutput()).trimmed();
}

// "-N @seconds" asks oathtool for the TOTP code at that Unix time, so the test can name the moment
// instead of relying on the clock at the call.
QString totpAt(qint64 unixTime) {
    return oathtool({QStringLiteral("--totp"), QStringLiteral("-N"), "@" + QString::number(unixTime)});
}

// The ASCII name libidn2's idn2 looks a host up by, as browsers do; nothing
// when idn2 is missing or refuses it.
std::optional<QString> idn2Lookup(const QString& host) {
    // idn2 reads its argument in the locale's encoding; forcing C.UTF-8 makes it read the hosts
    // below as UTF-8 whatever locale the test runs under.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("LC_ALL"), QStringLiteral("C.UTF-8"));
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral("idn2"), {host});
    // A missing idn2 makes waitForFinished return false at once, so this also covers "not
    // installed", which is how issuersAsPeopleTypeThem decides to skip.
    if (!process.waitForFinished(10000) || process.exitStatus() != QProcess::NormalExit ||
        process.exitCode() != 0)
        return std::nullopt;
    // Trimmed because idn2 ends its answer with a newline that would otherwise make every
    // comparison with a host name fail.
    return QString::fromUtf8(process.readAllStandardOutput()).trimmed();
}

// Text that is not JSON, or JSON that is not an object, gives an empty object, so a later
// value("code") is undefined and the comparison fails with a readable message instead of a crash.
QJsonObject object(const QByteArray& json) {
    return QJsonDocument::fromJson(json).object();
}

// Standard Base64 with padding, the form every Base64 field in a request must take; the "URL-safe
// Base64" row of unreadableRequests shows the other alphabet is refused.
QString b64(const QByteArray& bytes) {
    return QString::fromLatin1(bytes.toBase64());
}

// What xdotool prints; nothing when it fails or does not end.
QString xdotoolOutput(const QStringList& arguments) {
    QProcess process;
    process.start(QStringLiteral("xdotool"), arguments);
    // On timeout the process is killed and reaped before returning, so a hung xdotool does not
    // outlive the poll that called it; the empty result makes the caller's qWaitFor try again.
    if (!process.waitForFinished(QUILLET_TEST_WAIT_MS)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // An empty string on failure is what the polling loops below wait past: a search that finds
    // nothing exits non-zero and reads as "not yet".
    return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()).trimmed()
                                   : QString();
}

using ChoiceScreens::buttonNamed;
using ChoiceScreens::rowShowing;
using ChoiceScreens::texts;

// The site's side of passkeys (relying_party.py), its state in one file.
class RelyingParty {
public:
    // Each object drives one relying-party state file; a begin call leaves its challenge there, so
    // the matching complete call must go to the same object, which is why passkeysEndToEnd makes a
    // second RelyingParty for its second registration.
    explicit RelyingParty(const QString& stateFile) : m_state(stateFile) {}

    QByteArray registerBegin(const QString& rpId, const QString& userName,
                             const QByteArray& userHandle, const QString& uv) {
        // The user handle goes to the script in Base64 and uv is passed through as the site's
        // user-verification wish; of the script's answer only the client data hash is kept,
        // decoded to raw bytes for the request.
        return hash(run({"register-begin", rpId, userName, b64(userHandle), uv}));
    }
    // The host's outcome JSON goes to the script on standard input; its trimmed answer is what the
    // tests compare with "ok".
    QString registerComplete(const QByteArray& outcome) {
        return QString::fromUtf8(run({"register-complete"}, outcome)).trimmed();
    }
    QByteArray authenticateBegin(const QString& uv) {
        return hash(run({"authenticate-begin", uv}));
    }
    QString authenticateComplete(const QByteArray& outcome) {
        return QString::fromUtf8(run({"authenticate-complete"}, outcome)).trimmed();
    }

private:
    // Empty bytes when the script printed nothing usable, which the host then refuses as a client
    // data hash that is not 32 bytes.
    static QByteArray hash(const QByteArray& output) {
        return QByteArray::fromBase64(object(output).value("clientDataHash").toString().toLatin1());
    }
    // Standard error is forwarded so a Python traceback lands in the test log, while only standard
    // output is returned; after 30 s without an end whatever was printed so far is returned.
    QByteArray run(const QStringList& arguments, const QByteArray& input = {}) {
        QProcess process;
        process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        process.start(QStringLiteral("/usr/bin/python3"),
                      QStringList{QStringLiteral(QUILLET_SOURCE_DIR "/tests/host/relying_party.py"),
                                  m_state} +
                          arguments);
        // The outcome is written and the channel closed before waiting, so the script sees end of
        // input and can finish reading; without the close it would wait for more until the
        // timeout.
        process.write(input);
        process.closeWriteChannel();
        process.waitForFinished(30000);
        return process.readAllStandardOutput();
    }
    QString m_state;
};

// The flags of a passkey outcome's authenticator data as python-fido2 reads
// them: "UP UV", "UP -", "- -"; what went wrong otherwise.
QString flagsOf(const QByteArray& outcome) {
    QProcess process;
    // Merged channels make a Python error come back as the returned text, so a failing flags
    // comparison shows the traceback instead of an empty string.
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(QStringLiteral("/usr/bin/python3"),
                  {QStringLiteral(QUILLET_SOURCE_DIR "/tests/autofill/webauthn_oracle.py"),
                   QStringLiteral("flags")});
    process.write(outcome);
    process.closeWriteChannel();
    process.waitForFinished(30000);
    return QString::fromUtf8(process.readAll()).trimmed();
}

// A provider that ends each request twice, as a faulty plugin might: a code
// and then a refusal, or the other way round.
class EndsTwice : public CredentialProviderExtension {
    class Controller : public CredentialProvider::ViewController {
    public:
        using ViewController::ViewController;
        // The view is held through a QPointer, so if it was already destroyed elsewhere data() is
        // null and this delete does nothing.
        ~Controller() override { delete m_view.data(); }
        // Made once on first request and then returned again; the host never shows it here, since
        // both entries end before any window.
        QWidget* view() override {
            if (!m_view) m_view = new QWidget;
            return m_view;
        }
        void viewDidAppear() override {}
        void provideCredentialWithoutUserInteraction(const CredentialProvider::CredentialRequest&) override {
            // Code first, then a refusal: the host must pass on the code and drop the refusal.
            extensionContext().completeOneTimeCodeRequest(QStringLiteral("123456"));
            extensionContext().cancelRequest(CredentialProvider::ExtensionError::failed);
        }
        void prepareInterfaceToProvideCredential(const CredentialProvider::CredentialRequest&) override {
            // The reverse order: the host must pass on the user's cancellation (refused 1) and
            // drop the code that follows.
            extensionContext().cancelRequest(CredentialProvider::ExtensionError::userCanceled);
            extensionContext().completeOneTimeCodeRequest(QStringLiteral("123456"));
        }
        void prepareCredentialList(const QList<CredentialProvider::ServiceIdentifier>&) override {}
        void prepareCredentialList(const QList<CredentialProvider::ServiceIdentifier>&,
                                   const CredentialProvider::PasskeyRequestParameters&) override {}
        void prepareInterfaceForPasskeyRegistration(const CredentialProvider::CredentialRequest&) override {}

    private:
        QPointer<QWidget> m_view;
    };

public:
    std::unique_ptr<CredentialProvider::ViewController>
    makeViewController(CredentialProvider::ExtensionContext& context) override {
        // One controller per extension context, bound to it for the calls above.
        return std::make_unique<Controller>(context);
    }
};

} // namespace

// Runs the plugin in process through HostSession for most tests and the host program itself for
// the rest. The plugin is loaded once for the whole run; each serve replaces the single session,
// which stays readable after serve so a test can still ask for its window, and cleanup drops it.
class HostTests : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // Set once in initTestCase; every in-process session is built on it, and initTestCase fails
    // the run if loading it fails.
    CredentialProviderExtension* extension = nullptr;
    // Kept after serve returns so tests can check, for example, that no window was made; replaced
    // by the next serve and reset in cleanup.
    std::unique_ptr<HostSession> session;

    // Under the XDG_DATA_HOME set in initTestCase, so the keychain file, passkeys and
    // credential-identities.json all land in the temporary folder; init deletes it so every test
    // starts with an empty vault.
    QString dataFolder() const { return home.filePath(QStringLiteral("data/Quillet")); }
    // Under the XDG_CONFIG_HOME set in initTestCase; init removes it before each test, and only
    // the app-lock test writes to it.
    QString settingsFile() const { return home.filePath(QStringLiteral("config/tarnwick/Quillet.conf")); }

    // Serves the request; `user` acts in the window once it is up. The
    // outcome as the host writes it.
    QByteArray serve(const QJsonObject& request, const std::function<void(QWidget*)>& user = {}) {
        // The request goes through the same parser the host uses on its standard input, so
        // in-process tests see exactly the Request the program would.
        const auto parsed = HostProtocol::parse(QJsonDocument(request).toJson());
        // A failure is returned as a word in place of an outcome, so the caller's QCOMPARE prints
        // why; the same holds for "no window" and "not ended".
        if (!std::holds_alternative<HostProtocol::Request>(parsed)) return "unreadable";
        // Assigning destroys the previous session, and with it the window it had open.
        session = std::make_unique<HostSession>(*extension, std::get<HostProtocol::Request>(parsed));
        session->start();
        // Only a session still running after start needs the user: a code for a named account ends
        // inside start() and never gets a window.
        if (!session->hasEnded() && user) {
            QWidget* window = session->window();
            if (!window) return "no window";
            // On screen and in front, or already behind the password dialog
            // it brought up; or ended without the user.
            (void)QTest::qWaitFor(
                [&] {
                    // The wait's result is ignored on purpose: if it times out the user still
                    // acts, and the final wait reports "not ended" if nothing came of it.
                    return session->hasEnded() ||
                           (window->windowHandle() && window->windowHandle()->isExposed() &&
                            QApplication::activeWindow());
                },
                QUILLET_TEST_WAIT_MS);
            // The user runs synchronously; a failed QVERIFY inside it only returns from the
            // lambda, and the outcome comparison afterwards reports the test as failed.
            if (!session->hasEnded()) user(window);
        }
        if (!QTest::qWaitFor([&] { return session->hasEnded(); }, QUILLET_TEST_WAIT_MS))
            return "not ended";
        // outcome() is dereferenced only once hasEnded() is true. The host's JSON is trimmed of
        // its final newline, so the tests compare bare objects like {"refused":1}.
        return HostProtocol::toJson(*session->outcome()).trimmed();
    }

    QJsonObject serveObject(const QJsonObject& request,
                            const std::function<void(QWidget*)>& user = {}) {
        return object(serve(request, user));
    }

    // A credentialList entry; an empty array means the request names no site, so no domain check
    // can warn.
    static QJsonObject list(const QJsonArray& serviceIdentifiers) {
        return {{"entry", "credentialList"}, {"serviceIdentifiers", serviceIdentifiers}};
    }

    // Reads the keychain afresh on every call, so it shows what the host stored; deleted accounts
    // are not active and so not found. Tests dereference the result, so an account that vanished
    // fails the test.
    std::optional<Account> stored(const QUuid& id) {
        for (const Account& a : KeychainStore::loadAll().active)
            if (a.id == id) return a;
        return std::nullopt;
    }

    // The identities the host wrote for the system's credential list; a file that is missing or
    // cannot be read counts as none.
    QList<CredentialIdentityStore::Identity> identities() {
        return CredentialIdentityStore(dataFolder() + QStringLiteral("/credential-identities.json"))
            .identities()
            .value_or(QList<CredentialIdentityStore::Identity>{});
    }

private slots:
    // The environment is set before the plugin loads so that every store the plugin opens resolves
    // into the temporary home; QUILLET_KEYCHAIN=file selects the file keychain the test can
    // inspect.
    void initTestCase() {
        QVERIFY(home.isValid());
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
        qputenv("XDG_CONFIG_HOME", home.filePath(QStringLiteral("config")).toUtf8());
        qputenv("QUILLET_KEYCHAIN", "file");
        QString error;
        extension = HostSession::loadExtension(QStringLiteral(LARKSPUR_PLUGIN_PATH), &error);
        QVERIFY2(extension, qPrintable(error));
    }

    void init() {
        // Reset before every test because several switch it to "permit" (confirm without typing)
        // and one must not leak that into the next.
        qputenv("QUILLET_PAM_SERVICE", "quillet-test");
        QDir(dataFolder()).removeRecursively();
        QFile::remove(settingsFile());
    }

    // Destroying the session closes its windows and dialogs, so none is left for the next test's
    // window lookups to find.
    void cleanup() { session.reset(); }

    void unreadableRequests_data() {
        // Each row is a request text that HostProtocol::parse must reject with an error message,
        // never turning it into a request.
        QTest::addColumn<QByteArray>("json");
        QTest::newRow("not JSON") << QByteArray("{\"entry\":");
        QTest::newRow("a list") << QByteArray("[]");
        QTest::newRow("unknown entry") << QByteArray("{\"entry\":\"fill\"}");
        QTest::newRow("unknown kind")
            << QByteArray("{\"entry\":\"prepareInterface\",\"request\":{\"kind\":\"password\"}}");
        QTest::newRow("no request") << QByteArray("{\"entry\":\"registration\"}");
        QTest::newRow("no parameters") << QByteArray("{\"entry\":\"credentialListWithParameters\"}");
        QTest::newRow("bad Base64")
            << QByteArray("{\"entry\":\"registration\",\"request\":{\"kind\":\"passkey\",\"userHandle\":\"a*b=\"}}");
        QTest::newRow("URL-safe Base64")
            << QByteArray("{\"entry\":\"registration\",\"request\":{\"kind\":\"passkey\",\"userHandle\":\"-_8=\"}}");
        QTest::newRow("algorithm not a number")
            << QByteArray("{\"entry\":\"registration\",\"request\":{\"kind\":\"passkey\",\"supportedAlgorithms\":[\"-7\"]}}");
        // Numbers a 64-bit integer cannot hold are refused before they are
        // converted (that conversion is undefined).
        for (const char* number : {"1e19", "-1e19", "9223372036854775808", "-9.3e18", "1e400", "1.5"})
            QTest::newRow(number) << "{\"entry\":\"registration\",\"request\":{\"kind\":\"passkey\","
                                     "\"supportedAlgorithms\":[-7," + QByteArray(number) + "]}}";
        // Only "domain" and "URL" service identifier types are accepted; "app" is refused.
        QTest::newRow("service type")
            << QByteArray("{\"entry\":\"credentialList\",\"serviceIdentifiers\":[{\"type\":\"app\",\"identifier\":\"x\"}]}");
    }

    void unreadableRequests() {
        QFETCH(QByteArray, json);
        // The parse result is a variant; holding a QString means the parser gave an error instead
        // of a request.
        QVERIFY(std::holds_alternative<QString>(HostProtocol::parse(json)));
    }

    // A code for an account named by its identity goes out at once without a window, even for a
    // site that does not match, and for TOTP at the time corrected by the stored clock offset.
    void codeForANamedAccountGoesOutAtOnce() {
        // The program measured the clock 1 hour behind and stored the offset.
        KeychainStore::saveClockState({3600, QDateTime::currentDateTimeUtc(), true});
        const Account totp = account("GitHub", "octo");
        const Account hotp = account("Bank", "me", OTPType::hotp, 5);
        KeychainStore::saveAccount(totp);
        KeychainStore::saveAccount(hotp);

        // The corrected time is taken before and after the serve; if a code period ends in
        // between, either code is accepted, and oathtool is asked for both at the shifted times.
        const qint64 before = QDateTime::currentSecsSinceEpoch() + 3600;
        const QJsonObject code =
            serveObject(codeRequest("provideWithoutUserInteraction", totp.id));
        const qint64 after = QDateTime::currentSecsSinceEpoch() + 3600;
        // No window was ever made: the code left straight from start().
        QVERIFY(!session->window());
        QCOMPARE(code.value("completed").toString(), QStringLiteral("oneTimeCode"));
        QVERIFY2(QStringList({totpAt(before), totpAt(after)}).contains(code.value("code").toString()),
                 "not oathtool's code at the corrected time");

        // With interface, and a site that would fail the domain check: no
        // list, no warning, the code of counter 5, counter 6 stored.
        QJsonObject request = codeRequest("prepareInterface", hotp.id);
        request.insert("serviceIdentifiers",
                       QJsonArray{QJsonObject{{"type", "domain"}, {"identifier", "evil.example"}}});
        // The exact text the host writes, keys in order "code" then "completed", with oathtool's
        // code for counter 5.
        QCOMPARE(serve(request),
                 QByteArray("{\"code\":\"" + oathtool({"--hotp", "-c", "5"}).toLatin1() +
                            "\",\"completed\":\"oneTimeCode\"}"));
        QVERIFY(!session->window());
        // One fill advanced the stored counter from 5 to 6, even though the site named in the
        // request was a different one.
        QCOMPARE(stored(hotp.id)->counter, quint64(6));
    }

    void unknownIdentitiesWithoutInterfaceAreRefused_data() {
        // The identifier put into the code request: missing, badly formed, or a valid UUID that
        // names no account the fill can use.
        QTest::addColumn<QJsonValue>("recordIdentifier");
        // Undefined stands for no identifier at all.
        QTest::newRow("none") << QJsonValue(QJsonValue::Undefined);
        QTest::newRow("not a UUID") << QJsonValue("github");
        // A UUID in braces is not the form the protocol takes, and is refused like any other
        // unknown.
        QTest::newRow("in braces") << QJsonValue("{6f9619ff-8b86-d011-b42d-00c04fc964ff}");
        QTest::newRow("no such account") << QJsonValue(QUuid::createUuid().toString(QUuid::WithoutBraces));
        // A marker, swapped in the test body for the identity of a deleted account, since that
        // identity only exists once the test runs.
        QTest::newRow("recently deleted") << QJsonValue("deleted");
    }

    void unknownIdentitiesWithoutInterfaceAreRefused() {
        QFETCH(QJsonValue, recordIdentifier);
        Account deleted = account("Bank", "old");
        // The account is saved with a deletion time, so it is in the keychain but not among its
        // active accounts.
        deleted.deletedAt = QDateTime::currentDateTimeUtc();
        KeychainStore::saveAccount(deleted);
        if (recordIdentifier == QJsonValue("deleted"))
            recordIdentifier = Json::uuidText(deleted.id);
        // Without a window the host cannot fall back to the list, so each of these is refused with
        // 101.
        QCOMPARE(serve(codeRequest("provideWithoutUserInteraction", recordIdentifier)),
                 QByteArray("{\"refused\":101}"));
    }

    void passkeysNeedTheUser() {
        // A passkey always needs the owner's confirmation, so a request without interaction is
        // refused with 100 instead of signing.
        QCOMPARE(serve({{"entry", "provideWithoutUserInteraction"},
                        {"request", QJsonObject{{"kind", "passkey"},
                                                {"relyingPartyIdentifier", "example.com"}}}}),
                 QByteArray("{\"refused\":100}"));
    }

    void theListOffersTheVaultAndCancels() {
        // A second account with no issuer shows that the list still gives it a row, by name.
        KeychainStore::saveAccount(account("GitHub", "octo"));
        KeychainStore::saveAccount(account("", "plain"));
        // Returns a user that checks the list and then cancels, by Escape in the search field or
        // by the Cancel button; both must end in refused 1.
        const auto cancelBy = [](bool escape) {
            return [escape](QWidget* window) {
                QCOMPARE(window->windowTitle(), QStringLiteral("Quillet"));
                // The list window is 440 by 520; the X11 test below clicks its first row at x =
                // 220, half that width.
                QCOMPARE(window->size(), QSize(440, 520));
                QVERIFY(rowShowing(window, QStringLiteral("GitHub")));
                QVERIFY(texts(window).contains(QStringLiteral("octo")));
                QVERIFY(rowShowing(window, QStringLiteral("plain")));
                // No code is shown in the list.
                for (const QString& text : texts(window))
                    QVERIFY2(!text.contains(QRegularExpression("\\d{6}")), qPrintable(text));
                if (escape)
                    QTest::keyClick(window->findChild<QLineEdit*>(), Qt::Key_Escape);
                else
                    QTest::mouseClick(buttonNamed(window, QStringLiteral("Cancel")), Qt::LeftButton);
            };
        };
        QCOMPARE(serve(list({}), cancelBy(false)), QByteArray("{\"refused\":1}"));
        QCOMPARE(serve(list({}), cancelBy(true)), QByteArray("{\"refused\":1}"));
    }

    void anEmptyVaultSaysSo() {
        // No identifier and an empty vault: the list opens on its empty-vault sentence, and Escape
        // on the window refuses with 1.
        QCOMPARE(serve(codeRequest("prepareInterface", QJsonValue(QJsonValue::Undefined)),
                       [](QWidget* window) {
                           QVERIFY(texts(window).contains(
                               QStringLiteral("No accounts yet \u2014 open Quillet to add one.")));
                           QTest::keyClick(window, Qt::Key_Escape);
                       }),
                 QByteArray("{\"refused\":1}"));
    }

    void aPickForTheRightSiteFills() {
        // Counter 41 so the fill gives counter 41's code and then stores 42.
        const Account hotp = account("GitHub", "octo", OTPType::hotp, 41);
        KeychainStore::saveAccount(hotp);
        KeychainStore::saveAccount(account("Bank", "me"));
        const QByteArray outcome =
            serve(list({QJsonObject{{"type", "URL"}, {"identifier", "https://github.com/login"}}}),
                  [](QWidget* window) {
                      QLineEdit* search = window->findChild<QLineEdit*>();
                      // Typing filters the list as the user types: after "git" the other account's
                      // row is gone.
                      QTest::keyClicks(search, QStringLiteral("git"));
                      QVERIFY(!rowShowing(window, QStringLiteral("Bank")));
                      // The request's site matches the picked account, so no warning comes: the
                      // click alone fills.
                      QTest::mouseClick(rowShowing(window, QStringLiteral("GitHub")), Qt::LeftButton);
                  });
        QCOMPARE(object(outcome).value("code").toString(), oathtool({"--hotp", "-c", "41"}));
        QCOMPARE(stored(hotp.id)->counter, quint64(42));
    }

    void aLookAlikeSiteIsWarnedOf() {
        // Counter 7, first refused, then filled: the refusal must leave 7, and the fill must give
        // 7's code and store 8.
        const Account hotp = account("GitHub", "octo", OTPType::hotp, 7);
        KeychainStore::saveAccount(hotp);
        // A Cyrillic "і" in place of the Latin one.
        const QJsonArray sites{QJsonObject{{"type", "URL"}, {"identifier", "https://g\u0456thub.com/login"}}};
        // Returns a user that picks the row, waits for the warning screen, checks its text and
        // then presses the named button.
        const auto pickThen = [](const QString& choice) {
            return [choice](QWidget* window) {
                QTest::mouseClick(rowShowing(window, QStringLiteral("GitHub")), Qt::LeftButton);
                // The warning replaces the list in the same window, which shrinks to 380 by 340.
                QTRY_COMPARE(window->size(), QSize(380, 340));
                QTRY_VERIFY(texts(window).contains(QStringLiteral("This site looks like a fake")));
                // Exactly one label names both the host as asked for and its Punycode form,
                // followed by the site it imitates.
                QVERIFY(texts(window).filter(QStringLiteral("g\u0456thub.com (xn--gthub-n2e.com) "
                                                            "imitates github.com")).size() == 1);
                QVERIFY(texts(window).filter(QStringLiteral("GitHub: octo")).size() == 1);
                QTest::mouseClick(buttonNamed(window, choice), Qt::LeftButton);
            };
        };
        // Don't Fill refuses with 1 and the counter stays at 7.
        QCOMPARE(serve(list(sites), pickThen(QStringLiteral("Don't Fill"))),
                 QByteArray("{\"refused\":1}"));
        QCOMPARE(stored(hotp.id)->counter, quint64(7));
        // Fill Anyway gives counter 7's code and stores 8, so the warning is a choice and not a
        // block.
        const QJsonObject filled = serveObject(list(sites), pickThen(QStringLiteral("Fill Anyway")));
        QCOMPARE(filled.value("code").toString(), oathtool({"--hotp", "-c", "7"}));
        QCOMPARE(stored(hotp.id)->counter, quint64(8));
    }

    // An issuer typed on a Turkish keyboard, "İnstagram": the search finds it
    // as "instagram", its code fills on the service's own site without a
    // word, and a site spelled with a dotted or dotless I, which idn2 leads
    // elsewhere, is another website.
    void issuersAsPeopleTypeThem() {
        // Skipped where idn2 is missing, since the hosts below are only meaningful once idn2 shows
        // where each leads.
        if (!idn2Lookup(QStringLiteral("instagram.com"))) QSKIP("idn2 is not installed");
        const Account hotp = account(QStringLiteral("İnstagram"), "ayşe", OTPType::hotp, 11);
        KeychainStore::saveAccount(hotp);
        KeychainStore::saveAccount(account("Bank", "me"));
        const QJsonObject filled = serveObject(
            list({QJsonObject{{"type", "URL"}, {"identifier", "https://www.instagram.com/accounts/login"}}}),
            [](QWidget* window) {
                // Typed in plain lower case; the row must still show under the issuer's dotted
                // capital İ.
                QTest::keyClicks(window->findChild<QLineEdit*>(), QStringLiteral("instagram"));
                QVERIFY(!rowShowing(window, QStringLiteral("Bank")));
                QAbstractButton* row = rowShowing(window, QStringLiteral("İnstagram"));
                QVERIFY(row);
                QTest::mouseClick(row, Qt::LeftButton);
            });
        // The matching site fills without a warning: counter 11's code, 12 stored.
        QCOMPARE(filled.value("code").toString(), oathtool({"--hotp", "-c", "11"}));
        QCOMPARE(stored(hotp.id)->counter, quint64(12));

        // A dotless ı, a dotted capital İ, and i followed by a combining dot: each drawn much like
        // the site.
        for (const QString& host : {QStringLiteral("ınstagram.com"), QStringLiteral("İnstagram.com"),
                                    QStringLiteral("i̇nstagram.com")}) {
            const std::optional<QString> site = idn2Lookup(host);
            // Checks first that idn2 does lead each host away from the site, so the warning that
            // follows is for a host that really is another.
            QVERIFY2(site && *site != QLatin1String("instagram.com"), qPrintable(host));
            const QJsonArray sites{QJsonObject{{"type", "URL"}, {"identifier", "https://" + host + "/"}}};
            QCOMPARE(serve(list(sites),
                           [](QWidget* window) {
                               QTest::mouseClick(rowShowing(window, QStringLiteral("İnstagram")),
                                                 Qt::LeftButton);
                               // These hosts get the "Different website" screen, not the
                               // look-alike one, and it names the site the code belongs to.
                               QTRY_VERIFY(texts(window).contains(QStringLiteral("Different website")));
                               QCOMPARE(texts(window).filter(QStringLiteral("This code belongs to instagram.com")).size(),
                                        1);
                               QTest::mouseClick(buttonNamed(window, QStringLiteral("Don't Fill")), Qt::LeftButton);
                           }),
                     QByteArray("{\"refused\":1}"));
        }
        // Three refusals after the one fill: the counter is still 12.
        QCOMPARE(stored(hotp.id)->counter, quint64(12));
    }

    // The host program on an X11 desktop as a user meets it there: a window
    // manager, no Wayland in its environment, only the keyboard. The warning
    // takes the keyboard from the list it replaces: Return, the keypad's
    // Enter, Escape and Space (on "Don't Fill", which has the focus) each
    // refuse. Qt is asked for no Wayland display, which would only fail, aloud.
    void theWarningAnswersTheKeyboard() {
        // A window manager for the X11 session; the test fails at once if it did not start, since
        // focus and activation depend on it.
        TestSupport::WindowManager openbox;
        QVERIFY(openbox.running);
        const Account hotp = account("GitHub", "octo", OTPType::hotp, 7);
        KeychainStore::saveAccount(hotp);
        const QJsonObject request =
            list({QJsonObject{{"type", "URL"}, {"identifier", "https://g\u0456thub.com/login"}}});
        QProcessEnvironment x11 = QProcessEnvironment::systemEnvironment();
        // With these gone Qt picks the X11 platform from DISPLAY and never tries Wayland, which
        // the last check of each round depends on.
        for (const char* name : {"QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "WAYLAND_SOCKET"})
            x11.remove(QLatin1String(name));
        const QStringList keys{"Return", "KP_Enter", "Escape", "space"};
        // Even rounds set XDG_SESSION_TYPE to x11 and odd rounds remove it, so Return and Escape
        // run with it and the keypad's Enter and Space without.
        for (qsizetype i = 0; i < keys.size(); ++i) {
            // As the session says, and where nothing says which it is.
            if (i % 2)
                x11.remove(QStringLiteral("XDG_SESSION_TYPE"));
            else
                x11.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("x11"));
            // runHost gets the host's process id to the callback while the host runs, so the
            // window can be found by its process.
            const TestSupport::HostRun run = TestSupport::runHost(request, x11, [&](qint64 pid) {
                QString window;
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        // Polls for a visible window of that process whose title is exactly
                        // Quillet; the empty result of a failed search means try again.
                        window = xdotoolOutput({"search", "--onlyvisible", "--pid",
                                                QString::number(pid), "--name", "^Quillet$"});
                        return !window.isEmpty();
                    },
                    QUILLET_TEST_WAIT_MS));
                // The one row, picked as most users pick it, with the mouse
                // (the first row's middle); then only keys.
                TestSupport::xdotool({"windowactivate", "--sync", window});
                // Activation is asked for and then awaited by reading the focused window back,
                // since keys sent earlier would go elsewhere.
                QVERIFY(QTest::qWaitFor([&] { return xdotoolOutput({"getwindowfocus"}) == window; },
                                        QUILLET_TEST_WAIT_MS));
                TestSupport::xdotool({"mousemove", "--window", window, "220", "70", "click", "1"});
                QVERIFY(QTest::qWaitFor(
                    [&] {
                        // The warning has replaced the list once the window measures 380x340; only
                        // then is the key sent.
                        return xdotoolOutput({"getwindowgeometry", window}).contains("380x340");
                    },
                    QUILLET_TEST_WAIT_MS));
                TestSupport::xdotool({"key", keys[i]});
            });
            // Each of the four keys refuses: exit status 1 with {"refused":1}; the host's standard
            // error is shown on failure.
            QVERIFY2(run.status == 1, qPrintable(keys[i] + ": " + run.err));
            QCOMPARE(run.out, QByteArray("{\"refused\":1}\n"));
            // Nothing on standard error mentions Wayland, so Qt never tried a Wayland display.
            QVERIFY2(!run.err.toLower().contains("wayland"), run.err.constData());
        }
        // All four rounds refused, so the counter never moved from 7.
        QCOMPARE(stored(hotp.id)->counter, quint64(7));
    }

    // A page of another host whose path ends like the site, a URL that
    // names no host at all, Punycode that would decode to the site's name
    // but is no A-label, hosts without a registrable domain, and a host
    // that a direction override would make read as the site: "Different
    // website" before anything is filled, naming the host as it was asked
    // for, to the eye and to a screen reader alike.
    void aURLThatOnlyEndsLikeTheSiteIsWarnedOf() {
        const Account hotp = account("GitHub", "octo", OTPType::hotp, 3);
        KeychainStore::saveAccount(hotp);
        for (const auto& [identifier, named] :
             {std::pair{"https://evil.example/a|b.github.com", "evil.example"},
              std::pair{"data:text/html,hi.github.com", "data:text/html,hi.github.com"},
              std::pair{"https://xn--github-.com/", "xn--github-.com"},
              std::pair{"https://./", "."},
              std::pair{"https://%2e%2e/login", ".."},
              std::pair{"https://\u202emoc.buhtig/", "\\u202Emoc.buhtig"},
              // Hosts that draw as the site: a dot over its "i", a variation
              // selector after a letter. IDNA leads the first elsewhere.
              std::pair{"https://gi\u0307thub.com/", "gi\\u0307thub.com (xn--github-qyd.com)"},
              std::pair{"https://git\uFE0Fhub.com/", "git\\uFE0Fhub.com (github.com)"}}) {
            const QJsonArray sites{QJsonObject{{"type", "URL"}, {"identifier", identifier}}};
            QCOMPARE(serve(list(sites),
                           [named](QWidget* window) {
                               QTest::mouseClick(rowShowing(window, QStringLiteral("GitHub")), Qt::LeftButton);
                               QTRY_VERIFY(texts(window).contains(QStringLiteral("Different website")));
                               // The sentence ends in the host as named, so one filter finds it in
                               // the visible texts and in what a screen reader reads.
                               const QString sentence = QStringLiteral("comes from ") + named + '.';
                               QCOMPARE(texts(window).filter(sentence).size(), 1);
                               QStringList read;
                               // Only visible labels count, and their accessible names are what a
                               // screen reader would speak.
                               for (QLabel* label : window->findChildren<QLabel*>())
                                   if (label->isVisible())
                                       read << QAccessible::queryAccessibleInterface(label)->text(QAccessible::Name);
                               QCOMPARE(read.filter(sentence).size(), 1);
                               // The isolate marks U+2068 and U+2069 must not reach the accessible
                               // names; the visible text is compared without them through texts().
                               QVERIFY2(!read.join(' ').contains(QRegularExpression("[\\x{2068}\\x{2069}]")),
                                        qPrintable(read.join('|')));
                               QTest::mouseClick(buttonNamed(window, QStringLiteral("Don't Fill")), Qt::LeftButton);
                           }),
                     QByteArray("{\"refused\":1}"));
        }
        // Every case was refused, so the counter stayed at 3.
        QCOMPARE(stored(hotp.id)->counter, quint64(3));
    }

    void aListWithoutSitesNeverWarns() {
        KeychainStore::saveAccount(account("GitHub", "octo"));
        // The identity names no account: the list, and no sites to check.
        const QJsonObject outcome = serveObject(
            codeRequest("prepareInterface", QUuid::createUuid().toString(QUuid::WithoutBraces)),
            [](QWidget* window) {
                // The request names no site, so the pick fills without any warning screen.
                QTest::mouseClick(rowShowing(window, QStringLiteral("GitHub")), Qt::LeftButton);
            });
        QCOMPARE(outcome.value("completed").toString(), QStringLiteral("oneTimeCode"));
    }

    void passkeysEndToEnd() {
        QTemporaryDir rpState;
        RelyingParty site(rpState.filePath(QStringLiteral("site.json")));
        const QByteArray handle("user-1234");
        const QString rp = QStringLiteral("example.com");

        // Builds a registration with the site's hash, offering EdDSA (-8) before ES256 (-7), and
        // optionally the credentials the site already holds for this user.
        const auto registration = [&](const QByteArray& hash, const QJsonArray& excluded = {}) {
            return QJsonObject{{"entry", "registration"},
                               {"request", QJsonObject{{"kind", "passkey"},
                                                       {"relyingPartyIdentifier", rp},
                                                       {"userName", "alice"},
                                                       {"userHandle", b64(handle)},
                                                       {"clientDataHash", b64(hash)},
                                                       {"supportedAlgorithms", QJsonArray{-8, -7}},
                                                       {"excludedCredentials", excluded},
                                                       {"userVerification", "required"}}}};
        };
        // The user for every passkey step here: checks the placeholder and the prompt name the
        // same site and user, then types the right password.
        const auto password = [](QWidget* window) {
            // The placeholder waits while the password is asked for, saying
            // for which site and user, as the prompt does.
            QVERIFY(texts(window).contains(QStringLiteral("Quillet")));
            // The placeholder window is 360 by 160.
            QCOMPARE(window->size(), QSize(360, 160));
            // The prompt comes up after the window, so it is waited for.
            QTRY_VERIFY(PasswordPrompt::dialog(passkeyPrompt));
            const QString message = QStringLiteral("Confirm it's you to use a passkey for "
                                                   "\u2068example.com\u2069 as \u2068alice\u2069.");
            // As read (the isolates themselves are checked by the controller's tests).
            QVERIFY(texts(window).contains(ChoiceScreens::withoutIsolates(message)));
            QVERIFY(texts(PasswordPrompt::dialog(passkeyPrompt)).contains(ChoiceScreens::withoutIsolates(message)));
            // Answering the prompt is all the user does; the session then ends with the passkey
            // outcome.
            QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword, passkeyPrompt));
        };

        // Registration: the site's own client data, verified by the site.
        const QByteArray registered =
            serve(registration(site.registerBegin(rp, "alice", handle, "required")), password);
        // The site verifies the new credential against its own challenge, so "ok" means the
        // attestation matched the client data it made.
        QCOMPARE(site.registerComplete(registered), QStringLiteral("ok"));
        const QByteArray credentialID =
            QByteArray::fromBase64(object(registered).value("credentialID").toString().toLatin1());
        // A 32-byte credential ID, and one identity written for the system's credential list.
        QCOMPARE(credentialID.size(), 32);
        QCOMPARE(identities().size(), 1);

        // Sign-in by identity.
        QByteArray hash = site.authenticateBegin("required");
        const QByteArray byIdentity = serve(
            {{"entry", "prepareInterface"},
             {"request", QJsonObject{{"kind", "passkey"}, {"relyingPartyIdentifier", rp},
                                     {"credentialID", b64(credentialID)},
                                     {"userHandle", b64(handle)}, {"clientDataHash", b64(hash)}}}},
            password);
        QCOMPARE(site.authenticateComplete(byIdentity), QStringLiteral("ok"));

        // Sign-in from the list: one passkey of the site, no picker.
        hash = site.authenticateBegin("required");
        const QByteArray byList =
            serve({{"entry", "credentialListWithParameters"},
                   {"parameters", QJsonObject{{"relyingPartyIdentifier", rp},
                                              {"clientDataHash", b64(hash)},
                                              {"allowedCredentials", QJsonArray{}}}}},
                  password);
        QCOMPARE(site.authenticateComplete(byList), QStringLiteral("ok"));

        // The site already knows the passkey: refused before any password.
        QCOMPARE(serve(registration(QByteArray(32, 'h'), {b64("other"), b64(credentialID)}),
                       [](QWidget*) {}),
                 QByteArray("{\"refused\":102}"));
        // No password prompt came up: the refusal came before anyone was asked.
        QVERIFY(!PasswordPrompt::dialog(passkeyPrompt));

        // Registering again replaces the user's passkey and its identity.
        RelyingParty again(rpState.filePath(QStringLiteral("again.json")));
        const QByteArray replaced =
            serve(registration(again.registerBegin(rp, "alice", handle, "required")), password);
        QCOMPARE(again.registerComplete(replaced), QStringLiteral("ok"));
        // Still one passkey: the new one, whose ID is the one just answered.
        const QList<PasskeyRecord> records = PasskeyStore::loadAll();
        QCOMPARE(records.size(), 1);
        QCOMPARE(b64(records.first().credentialID), object(replaced).value("credentialID").toString());
        QCOMPARE(identities().size(), 1);
        // The only identity points at the new credential, so the old one is gone from the list
        // too.
        QCOMPARE(std::get<CredentialIdentityStore::PasskeyIdentity>(identities().first()).credentialID,
                 records.first().credentialID);
        hash = again.authenticateBegin("required");
        // A sign-in without allowedCredentials at all uses the new passkey.
        QCOMPARE(again.authenticateComplete(serve(
                     {{"entry", "credentialListWithParameters"},
                      {"parameters", QJsonObject{{"relyingPartyIdentifier", rp},
                                                 {"clientDataHash", b64(hash)}}}},
                     password)),
                 QStringLiteral("ok"));
    }

    void theSiteChoosesAmongPasskeys() {
        QTemporaryDir rpState;
        RelyingParty site(rpState.filePath(QStringLiteral("site.json")));
        const QString rp = QStringLiteral("example.com");
        // Two users of the site, registered by an owner who confirms
        // without typing (as with a fingerprint): no window to work.
        qputenv("QUILLET_PAM_SERVICE", "permit");
        QStringList ids;
        for (const QString& user : {QStringLiteral("alice"), QStringLiteral("bob")}) {
            const QByteArray handle = user.toUtf8();
            // "discouraged" so the site accepts a passkey made without asking for user
            // verification.
            const QByteArray hash = site.registerBegin(rp, user, handle, "discouraged");
            const QByteArray outcome =
                serve({{"entry", "registration"},
                       {"request", QJsonObject{{"kind", "passkey"}, {"relyingPartyIdentifier", rp},
                                               {"userName", user}, {"userHandle", b64(handle)},
                                               {"clientDataHash", b64(hash)},
                                               {"supportedAlgorithms", QJsonArray{-7}}}}},
                      [](QWidget*) {});
            QVERIFY2(site.registerComplete(outcome) == QStringLiteral("ok"), outcome.constData());
            // The Base64 credential IDs in the order made: alice's at 0, bob's at 1.
            ids.append(object(outcome).value("credentialID").toString());
        }
        qputenv("QUILLET_PAM_SERVICE", "quillet-test");

        // Starts a fresh challenge and asks for a passkey from the list, limited to the given
        // credential IDs when any are given.
        const auto signIn = [&](const QJsonArray& allowed, const std::function<void(QWidget*)>& user) {
            const QByteArray hash = site.authenticateBegin("discouraged");
            return serve({{"entry", "credentialListWithParameters"},
                          {"parameters", QJsonObject{{"relyingPartyIdentifier", rp},
                                                     {"clientDataHash", b64(hash)},
                                                     {"allowedCredentials", allowed}}}},
                         user);
        };
        // Both: the picker, newest first; bob is chosen, the password asked.
        const QByteArray chosen = signIn({}, [&](QWidget* window) {
            // With two passkeys for the site the picker opens, 380 by 420, titled with the site.
            QCOMPARE(window->size(), QSize(380, 420));
            QVERIFY(texts(window).contains(QStringLiteral("Choose a passkey")));
            QVERIFY(texts(window).contains(rp));
            QAbstractButton* alice = rowShowing(window, QStringLiteral("alice"));
            QAbstractButton* bob = rowShowing(window, QStringLiteral("bob"));
            QVERIFY(alice && bob);
            // bob's row sits higher in the window than alice's: bob registered last, and newest
            // comes first.
            QVERIFY(bob->mapTo(window, QPoint()).y() < alice->mapTo(window, QPoint()).y());
            QTest::mouseClick(bob, Qt::LeftButton);
            QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword, passkeyPrompt));
        });
        QCOMPARE(site.authenticateComplete(chosen), QStringLiteral("ok"));
        // The outcome carries the chosen user's handle.
        QCOMPARE(object(chosen).value("userHandle").toString(), b64("bob"));

        // Only alice's is allowed: no picker.
        const QByteArray allowed = signIn({ids[0]}, [](QWidget* window) {
            QVERIFY(!texts(window).contains(QStringLiteral("Choose a passkey")));
            QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword, passkeyPrompt));
        });
        QCOMPARE(site.authenticateComplete(allowed), QStringLiteral("ok"));
        QCOMPARE(object(allowed).value("userHandle").toString(), b64("alice"));

        // The picker's Cancel, and a refused password, refuse with 1.
        QCOMPARE(signIn({}, [](QWidget* window) { QTest::keyClick(window, Qt::Key_Escape); }),
                 QByteArray("{\"refused\":1}"));
        QCOMPARE(signIn({ids[1]}, [](QWidget*) { QVERIFY(PasswordPrompt::cancel(passkeyPrompt)); }),
                 QByteArray("{\"refused\":1}"));
        // Another site, or a relying party in other letter case: none stored.
        QCOMPARE(serve({{"entry", "credentialListWithParameters"},
                        {"parameters", QJsonObject{{"relyingPartyIdentifier", "Example.com"},
                                                   {"clientDataHash", b64(QByteArray(32, 'h'))}}}}),
                 QByteArray("{\"refused\":101}"));
    }

    void registrationsThePluginCannotServe() {
        const auto registration = [](const QJsonObject& request) {
            return QJsonObject{{"entry", "registration"}, {"request", request}};
        };
        // Served in process: an offer of RS256 alone is refused with 0.
        QCOMPARE(serve(registration({{"kind", "passkey"},
                                     {"relyingPartyIdentifier", "example.com"},
                                     {"clientDataHash", b64(QByteArray(32, 'h'))},
                                     {"supportedAlgorithms", QJsonArray{-257}}})),
                 QByteArray("{\"refused\":0}"));
        // A registration of a one-time code is not a passkey and is refused with 0 as well.
        QCOMPARE(serve(registration({{"kind", "oneTimeCode"}})), QByteArray("{\"refused\":0}"));

        // Names a page could make read as another's (a direction override,
        // a line break, controls) are refused; the same request with plain
        // names registers.
        qputenv("QUILLET_PAM_SERVICE", "permit"); // confirmed without typing
        // Registers alice's handle under the given site and name with ES256, confirmed without
        // typing, and returns the outcome object.
        const auto passkey = [&](const QString& rp, const QString& user) {
            return serveObject(registration({{"kind", "passkey"},
                                             {"relyingPartyIdentifier", rp},
                                             {"userName", user},
                                             {"userHandle", b64(user.toUtf8())},
                                             {"clientDataHash", b64(QByteArray(32, 'h'))},
                                             {"supportedAlgorithms", QJsonArray{-7}}}),
                               [](QWidget*) {});
        };
        const QJsonObject refused{{"refused", 0}};
        // A direction override in the site, one in the user name, a trailing line break in the
        // site and an escape sequence in the name: each refused with 0.
        QCOMPARE(passkey(QStringLiteral("evil\u202emoc.elgoog"), QStringLiteral("alice")), refused);
        QCOMPARE(passkey(QStringLiteral("example.com"), QStringLiteral("\u202eecila")), refused);
        QCOMPARE(passkey(QStringLiteral("example.com\n"), QStringLiteral("alice")), refused);
        QCOMPARE(passkey(QStringLiteral("example.com"), QStringLiteral("al\x1b[2Jice")), refused);
        // None of the four left a passkey behind.
        QVERIFY(PasskeyStore::loadAll().isEmpty());
        // The same request with plain names registers, so the four refusals came from the names
        // alone.
        QVERIFY(passkey(QStringLiteral("example.com"), QStringLiteral("alice")).contains("credentialID"));
        QCOMPARE(PasskeyStore::loadAll().size(), 1);
    }

    // The program itself: its standard input, output and exit status, the
    // plugin found beside it, its window answering a real Escape key.
    void theHostProgram() {
        const Account bank = account("Bank", "me", OTPType::hotp, 3);
        KeychainStore::saveAccount(bank);
        KeychainStore::saveAccount(account("GitHub", "octo"));
        // Runs the host program with the given input, arguments and file-size limit; the optional
        // user gets the process id once it has started.
        const auto run = [](const QByteArray& input, const QStringList& arguments = {},
                            const std::function<void(qint64)>& user = {}, rlim_t fileSizeLimit = RLIM_INFINITY) {
            QProcess host;
            host.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Only the limited run drops the PAM wrapper, since with the size limit it could not
            // load; that fill never asks for a password.
            if (fileSizeLimit != RLIM_INFINITY) {
                // pam_wrapper copies its stacks at load and stops the
                // program when it cannot; this fill asks nobody.
                QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
                environment.remove(QStringLiteral("LD_PRELOAD"));
                environment.remove(QStringLiteral("PAM_WRAPPER"));
                host.setProcessEnvironment(environment);
            }
            // The modifier runs in the child before the host starts, so the limit applies to the
            // host and not to the test; RLIM_INFINITY leaves the other runs unlimited.
            host.setChildProcessModifier([fileSizeLimit] {
                const rlimit limit{fileSizeLimit, fileSizeLimit};
                setrlimit(RLIMIT_FSIZE, &limit);
            });
            host.start(QStringLiteral(LARKSPUR_HOST_PATH), arguments);
            host.write(input);
            // The whole request is written and the channel closed, so the host reads to the end of
            // its input before it answers.
            host.waitForBytesWritten(5000);
            host.closeWriteChannel();
            if (user && host.waitForStarted()) user(host.processId());
            host.waitForFinished(30000);
            return std::make_pair(host.exitCode(), host.readAllStandardOutput());
        };
        // An entry that is not a string: exit status 2, nothing on standard output.
        const auto unreadable = run("{\"entry\": 1}");
        QCOMPARE(unreadable.first, 2);
        QCOMPARE(unreadable.second, QByteArray());
        // A plugin path that names no file: exit status 3.
        QCOMPARE(run(QJsonDocument(list({})).toJson(), {"--plugin", home.filePath("missing.so")}).first,
                 3);

        // Over 1 MiB, the request is refused unread: 2 MB of it, or of
        // zero bytes. At 1 MiB it is read.
        QElapsedTimer clock;
        clock.start();
        for (const char fill : {' ', '\0'}) {
            // Space padding after the JSON and zero bytes each make the request 2 MB long.
            const auto huge = run("{\"entry\":\"credentialList\"}" + QByteArray(2'000'000, fill));
            QCOMPARE(huge.first, 2);
            QCOMPARE(huge.second, QByteArray());
        }
        QVERIFY2(clock.elapsed() < 20000, "reading stops at the limit"); // a loaded machine
        const QByteArray request =
            QJsonDocument(codeRequest("provideWithoutUserInteraction", bank.id)).toJson();
        // Padded with spaces to exactly maxRequestBytes: the limit itself is still read and
        // served.
        const auto code = run(request + QByteArray(HostProtocol::maxRequestBytes - request.size(), ' '));
        QCOMPARE(code.first, 0);
        // Counter 3's code with a newline, the way the program writes its answer, and exit status
        // 0.
        QCOMPARE(code.second, QByteArray("{\"code\":\"" + oathtool({"--hotp", "-c", "3"}).toLatin1() +
                                         "\",\"completed\":\"oneTimeCode\"}\n"));
        QCOMPARE(stored(bank.id)->counter, quint64(4));

        // Under a file-size limit the advance cannot be stored: the host
        // refuses the fill instead of dying of SIGXFSZ, and the counter stays.
        const auto limited = run(request, {}, {}, 64);
        QCOMPARE(limited.first, 1);
        QCOMPARE(limited.second, QByteArray("{\"refused\":0}\n"));
        // The counter is still 4, so a code whose advance could not be stored never went out.
        QCOMPARE(stored(bank.id)->counter, quint64(4));

        // The list with no site: the host waits for the user, and the real Escape key sent through
        // X11 must refuse it.
        const auto escaped =
            run(QJsonDocument(list({})).toJson(), {"--plugin", QStringLiteral(LARKSPUR_PLUGIN_PATH)},
                [](qint64 pid) {
                    // The key goes to the found window by XSendEvent; the
                    // window closes on the press, so sending the release may
                    // fail with BadWindow. The host's answer below is what
                    // counts, not xdotool's exit status.
                    QProcess xdotool;
                    xdotool.start(QStringLiteral("xdotool"),
                                  {"search", "--sync", "--onlyvisible", "--pid", QString::number(pid),
                                   "--name", "^Quillet$", "windowfocus", "--sync", "key", "Escape"});
                    // Only the end of xdotool is checked, not its exit code.
                    QVERIFY(xdotool.waitForFinished(10000));
                });
        // xdotool stops at the failed release and leaves Escape down in the
        // X server, where it would answer every window the later tests open.
        TestSupport::xdotool({"keyup", "Escape"});
        // The window's Escape gives exit status 1 and {"refused":1}.
        QCOMPARE(escaped.first, 1);
        QCOMPARE(escaped.second, QByteArray("{\"refused\":1}\n"));
    }

    // Without a display, or with one that does not open, the host refuses
    // a request that needs a window with its own status and a sentence,
    // never Qt's abort; one that ends without a window is still served.
    void theHostWithoutADisplay() {
        const Account bank = account("Bank", "me", OTPType::hotp, 8);
        KeychainStore::saveAccount(bank);
        // Skipped if an X server already runs on display 4242, since the test needs that display
        // to fail to open.
        if (QFile::exists(QStringLiteral("/tmp/.X11-unix/X4242"))) QSKIP("an X server runs on :4242");
        // Strips every display setting from the environment, then sets each "NAME=value" pair;
        // section splits at the first '=' so a value may hold more of them.
        const auto run = [](const QJsonObject& request, const QStringList& set) {
            QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
                environment.remove(QLatin1String(name));
            for (const QString& variable : set)
                environment.insert(variable.section('=', 0, 0), variable.section('=', 1));
            return TestSupport::runHost(request, environment);
        };
        const QByteArray sentence("larkspur-host: the request needs a window, and no display can be opened");
        // No display at all, an X display that does not exist, the same with the X11 platform
        // forced, and a Wayland socket that does not exist.
        for (const QStringList& display :
             {QStringList{}, QStringList{"DISPLAY=unix:4242"},
              QStringList{"DISPLAY=unix:4242", "QT_QPA_PLATFORM=xcb"},
              QStringList{"WAYLAND_DISPLAY=quillet-none", "QT_QPA_PLATFORM=wayland"}}) {
            // The list needs a window, so each is refused with noDisplay and the host's sentence,
            // with nothing on standard output.
            const TestSupport::HostRun refused = run(list({}), display);
            QVERIFY2(refused.status == HostProtocol::noDisplay,
                     qPrintable(display.join(' ') + ": " + refused.err));
            QCOMPARE(refused.out, QByteArray());
            QVERIFY2(refused.err.contains(sentence), refused.err.constData());
        }
        // No refusal touched the account: the counter is still 8.
        QCOMPARE(stored(bank.id)->counter, quint64(8));

        // A code for a named account needs no window, with or without
        // interface.
        const auto code = [&](const char* entry) {
            const TestSupport::HostRun filled = run(codeRequest(entry, bank.id), {});
            return std::make_pair(filled.status, object(filled.out).value("code").toString());
        };
        QCOMPARE(code("provideWithoutUserInteraction"), std::make_pair(0, oathtool({"--hotp", "-c", "8"})));
        // Two fills: counters 8 and 9 give their codes and 10 is stored, so neither entry needed a
        // display.
        QCOMPARE(code("prepareInterface"), std::make_pair(0, oathtool({"--hotp", "-c", "9"})));
        QCOMPARE(stored(bank.id)->counter, quint64(10));
    }

    // Whatever a plugin sends after the end is not passed on.
    void theHostPassesOnTheFirstEndOnly() {
        EndsTwice plugin;
        for (const auto& [entry, first] :
             {std::pair{"provideWithoutUserInteraction", QByteArray("{\"code\":\"123456\",\"completed\":\"oneTimeCode\"}")},
              std::pair{"prepareInterface", QByteArray("{\"refused\":1}")}}) {
            // std::get throws if the parse failed; the request names no account.
            HostSession twice(plugin, std::get<HostProtocol::Request>(HostProtocol::parse(
                                          QJsonDocument(codeRequest(entry, QJsonValue(QJsonValue::Undefined)))
                                              .toJson())));
            QSignalSpy ended(&twice, &HostSession::ended);
            twice.start();
            // Read right after start(): both entries end inside start, and the outcome is the
            // first of the two ends.
            QCOMPARE(HostProtocol::toJson(*twice.outcome()).trimmed(), first);
            // ended was signalled once although the plugin ended twice.
            QCOMPARE(ended.size(), 1);
            QVERIFY(!twice.window());
        }
    }

    // A client data hash is the SHA-256 digest of the client data: a
    // request to sign or register for anything else (16 bytes, none, 33,
    // an empty one) is refused unread, with the host's sentence and status,
    // before any passkey is made or used. One that may not show a window
    // is refused before signing and may leave it out, but not get it wrong.
    void clientDataHashesOtherThanADigestAreRefused() {
        qputenv("QUILLET_PAM_SERVICE", "permit"); // confirmed without typing: no window to work
        const QString rp = QStringLiteral("example.com");
        // An undefined hash leaves the field out, which is the "is missing" case below.
        const auto withHash = [](QJsonObject fields, const QJsonValue& hash) {
            if (!hash.isUndefined()) fields.insert("clientDataHash", hash);
            return fields;
        };
        const auto registration = [&](const QJsonValue& hash) {
            return QJsonObject{{"entry", "registration"},
                               {"request", withHash({{"kind", "passkey"},
                                                     {"relyingPartyIdentifier", rp},
                                                     {"userName", "alice"},
                                                     {"userHandle", b64("alice")},
                                                     {"supportedAlgorithms", QJsonArray{-7}}},
                                                    hash)}};
        };
        // A passkey made first through the host program with a real 32-byte hash, so the sign-ins
        // below have something to use.
        const TestSupport::HostRun registered = TestSupport::runHost(registration(b64(QByteArray(32, 'h'))));
        QVERIFY2(registered.status == 0, registered.err.constData());
        const QString credentialID = object(registered.out).value("credentialID").toString();
        QCOMPARE(PasskeyStore::loadAll().size(), 1);
        const auto assertion = [&](const char* entry, const QJsonValue& hash) {
            return QJsonObject{{"entry", entry},
                               {"request", withHash({{"kind", "passkey"},
                                                     {"relyingPartyIdentifier", rp},
                                                     {"credentialID", credentialID}},
                                                    hash)}};
        };
        const auto fromList = [&](const QJsonValue& hash) {
            return QJsonObject{{"entry", "credentialListWithParameters"},
                               {"parameters", withHash({{"relyingPartyIdentifier", rp}}, hash)}};
        };
        // Each bad hash paired with the words the host must use for it.
        for (const auto& [hash, why] :
             {std::pair{QJsonValue(b64(QByteArray(16, 'h'))), "is 16 bytes, not the 32"},
              std::pair{QJsonValue(QJsonValue::Undefined), "is missing"},
              std::pair{QJsonValue(b64(QByteArray(33, 'h'))), "is 33 bytes, not the 32"},
              std::pair{QJsonValue(""), "is 0 bytes, not the 32"}}) {
            for (const QJsonObject& request :
                 {registration(hash), assertion("prepareInterface", hash), fromList(hash)}) {
                const TestSupport::HostRun run = TestSupport::runHost(request);
                const QByteArray what = request.value("entry").toString().toUtf8() + ", " + why +
                                        ": " + QByteArray::number(run.status) + " " + run.out + run.err;
                // All refused unread: unreadableRequest status, nothing on standard output, and a
                // sentence saying what is wrong with the hash.
                QVERIFY2(run.status == HostProtocol::unreadableRequest, what.constData());
                QCOMPARE(run.out, QByteArray());
                QVERIFY2(run.err.contains("larkspur-host: unreadable request: clientDataHash " +
                                          QByteArray(why)),
                         what.constData());
            }
        }
        // Without interaction a wrong-length hash is still refused unread.
        const TestSupport::HostRun quietly =
            TestSupport::runHost(assertion("provideWithoutUserInteraction", b64(QByteArray(16, 'h'))));
        QCOMPARE(quietly.status, int(HostProtocol::unreadableRequest));
        // A missing hash here passes the parser, and the request is refused with 100 as every
        // passkey without interaction is.
        QCOMPARE(TestSupport::runHost(assertion("provideWithoutUserInteraction", QJsonValue::Undefined)).out,
                 QByteArray("{\"refused\":100}\n"));
        // Still the one passkey: none of the refusals made or replaced one.
        QCOMPARE(PasskeyStore::loadAll().size(), 1);
        // With a digest the same requests sign.
        for (const QJsonObject& request : {assertion("prepareInterface", b64(QByteArray(32, 'h'))),
                                           fromList(b64(QByteArray(32, 'h')))}) {
            // With a 32-byte hash both sign-ins succeed as passkey assertions.
            const TestSupport::HostRun signedIn = TestSupport::runHost(request);
            QVERIFY2(signedIn.status == 0, signedIn.err.constData());
            QCOMPARE(object(signedIn.out).value("completed").toString(), QStringLiteral("passkeyAssertion"));
        }
    }

    // Several hosts registering a passkey for one user at one site at once,
    // round after round, as several browser tabs might: every round leaves
    // exactly one passkey, the one of some host that answered success, and
    // exactly its identity.
    void concurrentRegistrationsLeaveOnePasskey() {
        qputenv("QUILLET_PAM_SERVICE", "permit"); // confirmed without typing: no window to work
        QTemporaryDir rpState;
        const QByteArray handle("user-1234");
        // Five hosts at once, eight rounds.
        constexpr int hosts = 5;
        constexpr int rounds = 8;
        // The folder must exist before the gate's lock file can be opened in it.
        QVERIFY(QDir().mkpath(dataFolder()));
        for (int round = 0; round < rounds; ++round) {
            // The hosts start together, as tabs opened at once do: each
            // waits at its first look into the keyring until all are there.
            QFile gate(Keychain::FileBackend::defaultPath() + QStringLiteral(".lock"));
            QVERIFY(gate.open(QIODevice::ReadWrite));
            QCOMPARE(::flock(gate.handle(), LOCK_EX), 0);
            // Held through shared pointers because QProcess cannot be copied into a list.
            QList<std::shared_ptr<QProcess>> running;
            QList<RelyingParty> sites;
            for (int i = 0; i < hosts; ++i) {
                // The site's own client data in the first round; made up in
                // the others, to keep the rounds quick.
                QByteArray hash = Crypto::randomBytes(32).value_or(QByteArray(32, char(i)));
                // In the first round each host gets its own site state and the site's own
                // challenge, so its answer can be verified.
                if (round == 0) {
                    sites.append(RelyingParty(rpState.filePath(QStringLiteral("site%1.json").arg(i))));
                    hash = sites.last().registerBegin("example.com", "alice", handle, "discouraged");
                }
                // Each host gets its request at once and end of input, and then waits at the lock.
                auto host = std::make_shared<QProcess>();
                host->start(QStringLiteral(LARKSPUR_HOST_PATH), {});
                host->write(QJsonDocument(QJsonObject{
                                {"entry", "registration"},
                                {"request", QJsonObject{{"kind", "passkey"},
                                                        {"relyingPartyIdentifier", "example.com"},
                                                        {"userName", "alice"}, {"userHandle", b64(handle)},
                                                        {"clientDataHash", b64(hash)},
                                                        {"supportedAlgorithms", QJsonArray{-7}}}}})
                                .toJson());
                host->closeWriteChannel();
                running.append(host);
            }
            // True once every host has a thread whose kernel wait channel names a lock, so all of
            // them are waiting before the gate opens.
            const auto waiting = [&] {
                // Some thread of each host sleeps in flock().
                for (const auto& host : running) {
                    const QString tasks = QStringLiteral("/proc/%1/task").arg(host->processId());
                    bool blocked = false;
                    for (const QString& task : QDir(tasks).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
                        QFile wchan(tasks + '/' + task + QStringLiteral("/wchan"));
                        blocked = blocked || (wchan.open(QIODevice::ReadOnly) && wchan.readAll().contains("lock"));
                    }
                    if (!blocked) return false;
                }
                return true;
            };
            QVERIFY(QTest::qWaitFor(waiting, QUILLET_TEST_WAIT_MS));
            ::flock(gate.handle(), LOCK_UN);
            gate.close();
            QSet<QByteArray> answered;
            for (int i = 0; i < hosts; ++i) {
                QVERIFY(running[i]->waitForFinished(QUILLET_TEST_WAIT_MS));
                const QByteArray out = running[i]->readAllStandardOutput();
                // Every host must end with status 0; its output and error are shown otherwise.
                QVERIFY2(running[i]->exitCode() == 0, (out + running[i]->readAllStandardError()).constData());
                if (round == 0) QCOMPARE(sites[i].registerComplete(out), QStringLiteral("ok"));
                // The credential IDs the hosts answered with, decoded to bytes to compare with the
                // stored record.
                answered.insert(QByteArray::fromBase64(object(out).value("credentialID").toString().toLatin1()));
            }
            // Exactly one passkey after the round, and it is one of those some host answered with.
            const QList<PasskeyRecord> records = PasskeyStore::loadAll();
            QVERIFY2(records.size() == 1, qPrintable(QStringLiteral("round %1: %2 passkeys")
                                                         .arg(round).arg(records.size())));
            QVERIFY(answered.contains(records.first().credentialID));
            const auto registered = identities();
            // Exactly one identity, pointing at that same passkey.
            QCOMPARE(registered.size(), 1);
            QCOMPARE(std::get<CredentialIdentityStore::PasskeyIdentity>(registered.first()).credentialID,
                     records.first().credentialID);
        }
    }

    // While Quillet's app lock is on, the host asks for the owner's password
    // before anything goes out, and refuses where it cannot ask.
    void theAppLockAsksForThePassword() {
        // In a process of its own (the test HostLockTests): the settings and
        // the PAM stacks are read once per process, and the other functions'
        // own runs must not have been there first.
        if (!qEnvironmentVariableIsSet("QUILLET_HOST_LOCK_TEST"))
            QSKIP("runs as HostLockTests");
        const Account bank = account("Bank", "me", OTPType::hotp, 3);
        KeychainStore::saveAccount(bank);
        // The lock is turned on in the settings file the host reads.
        UserDefaults(settingsFile()).setValue(Settings::appLockEnabled.key, true);
        // Served as the host serves it while the lock is on (the program
        // below reads the lock from the settings): the question first,
        // answered in its dialog by `user`.
        const auto serveLocked = [&](const QJsonObject& json, const std::function<void()>& user,
                                     const std::function<void(QWidget*)>& inWindow = {}) -> QByteArray {
            const HostProtocol::Request request =
                std::get<HostProtocol::Request>(HostProtocol::parse(QJsonDocument(json).toJson()));
            session = std::make_unique<HostSession>(*extension, request);
            session->requireOwner(QStringLiteral("Quillet is locked."));
            session->start();
            if (session->hasEnded() || session->window()) return "served before the question";
            user();
            // The window is worked only if one appears before the session ends.
            if (inWindow && QTest::qWaitFor([&] { return session->hasEnded() || session->window(); },
                                            QUILLET_TEST_WAIT_MS) &&
                !session->hasEnded())
                inWindow(session->window());
            if (!QTest::qWaitFor([&] { return session->hasEnded(); }, QUILLET_TEST_WAIT_MS))
                return "not ended";
            return HostProtocol::toJson(*session->outcome()).trimmed();
        };
        // Types the right password into the lock's dialog; on failure it prints whether a dialog
        // was open, whether its field was read-only (-1 when absent), whether it had an accept
        // button, and how many top-level windows there were.
        const auto rightPassword = [] {
            const bool answered = PasswordPrompt::answer(PasswordPrompt::rightPassword);
            QDialog* open = PasswordPrompt::dialog();
            QVERIFY2(answered, qPrintable(QStringLiteral("dialog %1 field %2 accept %3 windows %4")
                                              .arg(open != nullptr)
                                              .arg(open && open->findChild<QLineEdit*>() ? open->findChild<QLineEdit*>()->isReadOnly() : -1)
                                              .arg(open ? PasswordPrompt::acceptButton(open) != nullptr : -1)
                                              .arg(QApplication::topLevelWidgets().size())));
        };
        const QJsonObject fill = codeRequest("provideWithoutUserInteraction", bank.id);

        // The owner's password: the code goes out.
        QCOMPARE(object(serveLocked(fill, rightPassword)).value("code").toString(),
                 oathtool({"--hotp", "-c", "3"}));
        QCOMPARE(stored(bank.id)->counter, quint64(4));
        // The list shows only after the password; a row picked fills.
        const QByteArray picked = serveLocked(list({}), rightPassword, [](QWidget* window) {
            QAbstractButton* row = nullptr;
            QVERIFY(QTest::qWaitFor([&] { return (row = rowShowing(window, QStringLiteral("Bank"))); },
                                    QUILLET_TEST_WAIT_MS));
            QTest::mouseClick(row, Qt::LeftButton);
        });
        // Counter 4's code: the previous fill had already stored 4.
        QCOMPARE(object(picked).value("code").toString(), oathtool({"--hotp", "-c", "4"}));

        // A passkey: the lock's question is the only one, and counts as the
        // user's verification the site asks for.
        QTemporaryDir rpState;
        RelyingParty site(rpState.filePath(QStringLiteral("site.json")));
        // The site asks for user verification, which the lock's password is to count as.
        const QByteArray hash = site.registerBegin("example.com", "alice", "alice", "required");
        const QByteArray registered = serveLocked(
            {{"entry", "registration"},
             {"request", QJsonObject{{"kind", "passkey"}, {"relyingPartyIdentifier", "example.com"},
                                     {"userName", "alice"}, {"userHandle", b64("alice")},
                                     {"clientDataHash", b64(hash)}, {"supportedAlgorithms", QJsonArray{-7}}}}},
            rightPassword);
        QCOMPARE(site.registerComplete(registered), QStringLiteral("ok"));
        // No separate passkey prompt appeared: the lock's question was the only one.
        QVERIFY(!PasswordPrompt::dialog(passkeyPrompt));
        // The question closed: refused, and the counter stays.
        QCOMPARE(serveLocked(fill, [] { QVERIFY(PasswordPrompt::cancel()); }), QByteArray("{\"refused\":1}"));
        // The counter is still 5: the refused fill took nothing.
        QCOMPARE(stored(bank.id)->counter, quint64(5));

        // The host program, where nobody can be asked: its own status and
        // sentence, and nothing goes out.
        QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
            noDisplay.remove(QLatin1String(name));
        // A PAM service that does not exist, so no password can be checked.
        QProcessEnvironment noPassword = QProcessEnvironment::systemEnvironment();
        noPassword.insert(QStringLiteral("QUILLET_PAM_SERVICE"), QStringLiteral("absent"));
        // A display nobody sees, whose question nobody could answer.
        QProcessEnvironment unseen = QProcessEnvironment::systemEnvironment();
        unseen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        // No display, no PAM service, and an offscreen display: each gives lockedCannotAsk,
        // nothing on standard output, and the lock sentence.
        for (const QProcessEnvironment& cannotAsk : {noDisplay, noPassword, unseen}) {
            const TestSupport::HostRun run = TestSupport::runHost(fill, cannotAsk);
            QCOMPARE(run.status, int(HostProtocol::lockedCannotAsk));
            QCOMPARE(run.out, QByteArray());
            QVERIFY2(run.err.contains("larkspur-host: Quillet is locked, and "), run.err.constData());
        }
        QCOMPARE(stored(bank.id)->counter, quint64(5));

        // The lock off: the code goes out at once, nobody asked.
        UserDefaults(settingsFile()).setValue(Settings::appLockEnabled.key, false);
        const TestSupport::HostRun run = TestSupport::runHost(fill, noDisplay);
        QCOMPARE(run.status, 0);
        QCOMPARE(object(run.out).value("code").toString(), oathtool({"--hotp", "-c", "5"}));
    }

    // A site longer than the name system allows is refused unread, with the
    // host's sentence and status; one at the limits is served (here: it
    // needs a window, and there is no display).
    void sitesBeyondTheNameSystemAreRefused() {
        QProcessEnvironment noDisplay = QProcessEnvironment::systemEnvironment();
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
            noDisplay.remove(QLatin1String(name));
        // 63 characters is the longest label; three of them, three dots and 61 more make 253
        // characters, the longest name.
        const QString label63(63, QLatin1Char('a'));
        const QString longest = label63 + '.' + label63 + '.' + label63 + '.' + QString(61, 'b'); // 253
        const auto run = [&](const QString& type, const QString& identifier) {
            return TestSupport::runHost(list({QJsonObject{{"type", type}, {"identifier", identifier}}}),
                                        noDisplay);
        };
        // One more character than the longest name, a 64-character label, a URL whose host is 254
        // characters, a million-character host, 500,000 Cyrillic letters, and text that is no URL:
        // each refused unread.
        for (const auto& [type, identifier] :
             {std::pair{"domain", longest + "c"}, std::pair{"domain", label63 + "a.example"},
              std::pair{"URL", "https://" + longest + "c/"}, std::pair{"URL", "https://" + QString(1'000'000, 'a') + "/"},
              std::pair{"URL", "https://" + QString(500'000, QChar(0x0430)) + ".com/"},
              std::pair{"URL", "not a URL " + QString(300, 'x')}}) {
            const TestSupport::HostRun refused = run(QString::fromLatin1(type), identifier);
            QVERIFY2(refused.status == HostProtocol::unreadableRequest, refused.err.constData());
            QVERIFY2(refused.err.contains("longer than the name system allows"), refused.err.constData());
        }
        // The longest name, the same with a trailing dot, and a long path, which does not count
        // towards the host: these get past the check and stop at noDisplay.
        for (const auto& [type, identifier] :
             {std::pair{"domain", longest}, std::pair{"domain", longest + "."},
              std::pair{"URL", "https://" + longest + "/path/" + QString(5000, 'p')}})
            QCOMPARE(run(QString::fromLatin1(type), identifier).status, int(HostProtocol::noDisplay));
    }

    // What a site may have kept: the host's rule, refused with its status
    // and sentence before the plugin sees the request.
    void registrationRefusals_data() {
        QTest::addColumn<QString>("rpId");
        QTest::addColumn<QString>("userName");
        QTest::addColumn<QByteArray>("userHandle");
        QTest::addColumn<QJsonArray>("algorithms");
        // 0 means refusal() returns nothing and the request would reach the plugin.
        QTest::addColumn<int>("status"); // 0: served
        QTest::addColumn<QString>("reason");
        const QByteArray handle("user-1");
        const QJsonArray es256{-7};
        const int malformed = HostProtocol::malformedRequest;
        // A row varying only the relying party, with alice, one handle and ES256.
        const auto rp = [&](const char* name, const QString& id, int status, const QString& reason) {
            QTest::newRow(name) << id << QStringLiteral("alice") << handle << es256 << status << reason;
        };
        rp("a site", "example.com", 0, {});
        rp("a site under a two-level suffix", "login.example.co.uk", 0, {});
        rp("a site's A-label", "xn--bcher-kva.example", 0, {});
        rp("an exception to a wildcard suffix", "city.kawasaki.jp", 0, {});
        rp("localhost", "localhost", 0, {});
        // Public suffixes, including one under a wildcard rule and a Punycode one.
        for (const char* suffix : {"com", "co.uk", "github.io", "kawasaki.jp", "x.kawasaki.jp", "xn--p1ai"})
            rp(suffix, QString::fromLatin1(suffix), malformed, "is a public suffix");
        // IPv4 in shortened, hexadecimal and trailing-dot forms, and IPv6 with and without
        // brackets.
        for (const char* address : {"127.0.0.1", "10.0.0.1", "127.1", "0x7f.0.0.1", "[::1]", "::1", "1.2.3.4."})
            rp(address, QString::fromLatin1(address), malformed, "is an IP address");
        rp("empty", "", malformed, "relyingPartyIdentifier is empty");
        rp("capitals", "Example.com", malformed, "\"Example.com\" is not a domain name");
        rp("a trailing dot", "example.com.", malformed, "is not a domain name");
        rp("a direction override", "evil\u202emoc.elgoog", malformed, "\"evil\\u202Emoc.elgoog\" is not");
        rp("an escape", "\x1b[2J.com", malformed, "\"\\u001B[2J.com\" is not");
        // A name too long is shown cut short with its length in characters, not in full.
        rp("too long", QString(254, 'a'), malformed, "... (254 characters) is not a domain name");
        const auto user = [&](const char* name, const QString& userName, const QByteArray& userHandle,
                              int status, const QString& reason) {
            QTest::newRow(name) << "example.com" << userName << userHandle << es256 << status << reason;
        };
        // A user handle is 1 to 64 bytes: 64 is served, 65 and 0 are refused, and so is 716800.
        user("a 64-byte handle", "alice", QByteArray(64, 'h'), 0, {});
        user("a 65-byte handle", "alice", QByteArray(65, 'h'), malformed, "userHandle is 65 bytes: a user handle is 1 to 64 bytes");
        user("a 700 KB handle", "alice", QByteArray(700 * 1024, 'h'), malformed, "userHandle is 716800 bytes");
        user("no handle", "alice", QByteArray(), malformed, "userHandle is 0 bytes");
        // 128 letters é of two UTF-8 bytes each make exactly 256 bytes, which is served; 257 ASCII
        // bytes are over.
        user("a 256-byte name", QString(128, QChar(0x00E9)), handle, 0, {});
        user("a 257-byte name", QString(257, 'u'), handle, malformed, "userName is 257 bytes of UTF-8, over the 256");
        // An empty user name is served.
        user("no name", "", handle, 0, {});
        user("a name with an override", "\u202eecila", handle, malformed, "userName holds the character \\u202E");
        user("a name with a line break", "al\nice", handle, malformed, "userName holds the character \\u000A");
        // A lone surrogate cannot be encoded as UTF-8, so the name is refused as not valid
        // Unicode.
        user("a lone surrogate", QString(QChar(0xD800)), handle, malformed, "userName is not valid Unicode");
        // A row varying only the offered algorithms; a refusal always gives the same reason.
        const auto algorithms = [&](const char* name, const QJsonArray& offered, int status) {
            QTest::newRow(name) << "example.com" << "alice" << handle << offered << status
                                << (status ? QStringLiteral("supportedAlgorithms offers no algorithm") : QString());
        };
        algorithms("RS256 only", {-257}, HostProtocol::unsupportedAlgorithm);
        algorithms("none", {}, HostProtocol::unsupportedAlgorithm);
        algorithms("EdDSA and ES256", {-8, -7}, 0);
    }

    void registrationRefusals() {
        QFETCH(QString, rpId);
        QFETCH(QString, userName);
        QFETCH(QByteArray, userHandle);
        QFETCH(QJsonArray, algorithms);
        QFETCH(int, status);
        QFETCH(QString, reason);
        const QJsonObject json{{"entry", "registration"},
                               {"request", QJsonObject{{"kind", "passkey"},
                                                       {"relyingPartyIdentifier", rpId},
                                                       {"userName", userName},
                                                       {"userHandle", b64(userHandle)},
                                                       {"clientDataHash", b64(QByteArray(32, 'h'))},
                                                       {"supportedAlgorithms", algorithms}}}};
        const auto parsed = HostProtocol::parse(QJsonDocument(json).toJson());
        QVERIFY(std::holds_alternative<HostProtocol::Request>(parsed));
        // Applied to the parsed request directly, the rule the host program applies before any
        // plugin sees it.
        const auto refused = HostProtocol::refusal(std::get<HostProtocol::Request>(parsed));
        QCOMPARE(refused ? refused->status : 0, status);
        if (refused) {
            QVERIFY2(refused->sentence.startsWith("refused: ") && refused->sentence.contains(reason),
                     qPrintable(refused->sentence));
            // Nothing of the request reaches a terminal as it is.
            QVERIFY2(!refused->sentence.contains(QRegularExpression("[^\\x20-\\x7e]")),
                     qPrintable(refused->sentence));
        }
    }

    // The host program given what no site may have kept, as another program
    // would hand it over: its status and its sentence, nothing on standard
    // output, and nothing stored however often it is asked.
    void hostileRegistrationsAreRefusedByTheHost() {
        const auto registration = [](const QString& rpId, const QByteArray& handle,
                                     const QJsonArray& algorithms = {-7}) {
            return QJsonObject{{"entry", "registration"},
                               {"request", QJsonObject{{"kind", "passkey"},
                                                       {"relyingPartyIdentifier", rpId},
                                                       {"userName", "alice"},
                                                       {"userHandle", b64(handle)},
                                                       {"clientDataHash", b64(QByteArray(32, 'h'))},
                                                       {"supportedAlgorithms", algorithms}}}};
        };
        // 700 KiB, 716800 bytes, as the refusal names it.
        const QByteArray huge(700 * 1024, 'h');
        const QList<std::tuple<QJsonObject, int, QByteArray>> requests{
            {registration("example.com", huge), HostProtocol::malformedRequest, "userHandle is 716800 bytes"},
            {registration("com", "user-1"), HostProtocol::malformedRequest, "\"com\" is a public suffix"},
            {registration("co.uk", "user-1"), HostProtocol::malformedRequest, "\"co.uk\" is a public suffix"},
            {registration("127.0.0.1", "user-1"), HostProtocol::malformedRequest, "\"127.0.0.1\" is an IP address"},
            {registration("[::1]", "user-1"), HostProtocol::malformedRequest, "\"[::1]\" is an IP address"},
            {registration("example.com", "user-1", {-257, -37}), HostProtocol::unsupportedAlgorithm,
             "offers no algorithm this authenticator has"},
            {QJsonObject{{"entry", "registration"}, {"request", QJsonObject{{"kind", "oneTimeCode"}}}},
             HostProtocol::malformedRequest, "a registration is for a new passkey"},
        };
        // Three rounds of every request, so a refusal that stored anything would pile up.
        for (int round = 0; round < 3; ++round) {
            for (const auto& [request, status, sentence] : requests) {
                const TestSupport::HostRun run = TestSupport::runHost(request);
                // Each must exit with its own status, write nothing on standard output, and begin
                // its error with the host's refusal sentence.
                QVERIFY2(run.status == status, run.err.constData());
                QCOMPARE(run.out, QByteArray());
                QVERIFY2(run.err.startsWith("larkspur-host: refused: ") && run.err.contains(sentence),
                         run.err.constData());
            }
        }
        QVERIFY(PasskeyStore::loadAll().isEmpty());
        QVERIFY(identities().isEmpty());
        // The keychain file stays under 4096 bytes, far below a single 700 KiB handle.
        QVERIFY(QFileInfo(Keychain::FileBackend::defaultPath()).size() < 4096);
    }

    // The host program as another program runs it: a passkey is made and
    // used only once its owner confirmed, and its flags say so (UP and UV,
    // as python-fido2 reads them); where nobody can be asked (no PAM stack
    // for the user, no display, a display nobody sees) it is neither made
    // nor used, and the host says why with its own status.
    void aPasskeyIsMadeAndUsedOnlyOnceItsOwnerConfirms() {
        QTemporaryDir rpState;
        RelyingParty site(rpState.filePath(QStringLiteral("site.json")));
        const QString rp = QStringLiteral("example.com");
        const QByteArray handle("user-1");
        const auto registration = [&](const QByteArray& hash) {
            return QJsonObject{{"entry", "registration"},
                               {"request", QJsonObject{{"kind", "passkey"},
                                                       {"relyingPartyIdentifier", rp},
                                                       {"userName", "alice"},
                                                       {"userHandle", b64(handle)},
                                                       {"clientDataHash", b64(hash)},
                                                       {"supportedAlgorithms", QJsonArray{-7}},
                                                       {"userVerification", "required"}}}};
        };
        const auto fromList = [&](const QByteArray& hash) {
            return QJsonObject{{"entry", "credentialListWithParameters"},
                               {"parameters", QJsonObject{{"relyingPartyIdentifier", rp},
                                                          {"clientDataHash", b64(hash)},
                                                          {"userVerification", "required"}}}};
        };
        // The owner confirms (the PAM stack says yes without a question, as
        // a fingerprint reader would).
        QProcessEnvironment confirms = QProcessEnvironment::systemEnvironment();
        // Every run of this test confirms through "permit" unless it removes the display or the
        // PAM service.
        confirms.insert(QStringLiteral("QUILLET_PAM_SERVICE"), QStringLiteral("permit"));
        const TestSupport::HostRun made = TestSupport::runHost(
            registration(site.registerBegin(rp, "alice", handle, "required")), confirms);
        QVERIFY2(made.status == 0, made.err.constData());
        // The registration's authenticator data has both user-presence and user-verification flags
        // set.
        QCOMPARE(flagsOf(made.out), QStringLiteral("UP UV"));
        QCOMPARE(site.registerComplete(made.out), QStringLiteral("ok"));
        const QString credentialID = object(made.out).value("credentialID").toString();
        const QJsonObject byIdentity{{"entry", "prepareInterface"},
                                     {"request", QJsonObject{{"kind", "passkey"},
                                                             {"relyingPartyIdentifier", rp},
                                                             {"credentialID", credentialID},
                                                             {"clientDataHash", b64(QByteArray(32, 'h'))}}}};
        // First from the list with the site's hash, then by identity, with the stored hash
        // replaced by the site's new one.
        for (const bool listed : {true, false}) {
            const QByteArray hash = site.authenticateBegin("required");
            QJsonObject request = byIdentity;
            if (!listed) {
                QJsonObject fields = request.value("request").toObject();
                fields.insert("clientDataHash", b64(hash));
                request.insert("request", fields);
            }
            const TestSupport::HostRun used = TestSupport::runHost(listed ? fromList(hash) : request, confirms);
            QVERIFY2(used.status == 0, used.err.constData());
            QCOMPARE(flagsOf(used.out), QStringLiteral("UP UV"));
            QCOMPARE(site.authenticateComplete(used.out), QStringLiteral("ok"));
        }

        QProcessEnvironment noPam = QProcessEnvironment::systemEnvironment();
        noPam.insert(QStringLiteral("QUILLET_PAM_SERVICE"), QStringLiteral("absent"));
        // Both start from the confirming environment, so only the display differs from a run that
        // succeeds.
        QProcessEnvironment noDisplay = confirms;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "WAYLAND_SOCKET", "QT_QPA_PLATFORM"})
            noDisplay.remove(QLatin1String(name));
        QProcessEnvironment unseen = confirms;
        unseen.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        const QByteArray noPamSentence(
            "larkspur-host: a passkey is used or made only after your password, and this user's "
            "password cannot be checked (PAM service \"absent\")");
        const QByteArray noDisplaySentence(
            "larkspur-host: a passkey is used or made only after your password, and no display "
            "can be opened to ask for it");
        // A missing PAM service gives ownerCannotBeAsked; no display and an offscreen one both
        // give noDisplay.
        for (const auto& [environment, status, sentence] :
             {std::tuple{noPam, HostProtocol::ownerCannotBeAsked, noPamSentence},
              std::tuple{noDisplay, HostProtocol::noDisplay, noDisplaySentence},
              std::tuple{unseen, HostProtocol::noDisplay, noDisplaySentence}}) {
            for (const QJsonObject& request :
                 {registration(QByteArray(32, 'r')), fromList(QByteArray(32, 'l')), byIdentity}) {
                const TestSupport::HostRun refused = TestSupport::runHost(request, environment);
                const QByteArray what = request.value("entry").toString().toUtf8() + ": " + refused.err;
                QVERIFY2(refused.status == status, what.constData());
                QCOMPARE(refused.out, QByteArray());
                QVERIFY2(refused.err.contains(sentence), what.constData());
            }
        }
        // The one passkey made at the start is still the only one: none of the refused requests
        // made or replaced a passkey.
        const QList<PasskeyRecord> records = PasskeyStore::loadAll();
        QCOMPARE(records.size(), 1);
        QCOMPARE(b64(records.first().credentialID), credentialID);
    }

    void closingTheWindowCancels() {
        KeychainStore::saveAccount(account("GitHub", "octo"));
        // Closing the window as a window manager would refuses with 1, like Cancel.
        QCOMPARE(serve(list({}), [](QWidget* window) { window->close(); }),
                 QByteArray("{\"refused\":1}"));
    }
};

QUILLET_TEST_MAIN(HostTests)
#include "HostTests.moc"
