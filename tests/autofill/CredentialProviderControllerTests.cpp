// The credential provider's controller on its own, with a context that
// records every end it is sent: each request ends exactly once, whatever
// arrives later (a second click, a password reply after Cancel, parked
// work), and the flows' edges that the host's JSON cannot reach: among
// them a keyring that is locked, whose unlock prompt waits on a thread of its
// own, and one that cannot be read. Runs through tests/with-pam.sh.
#include "autofill/MacCredentialProviderViewController.h"
#include "autofill/PasskeyStore.h"
#include "core/KeychainStore.h"
#include "platform/crypto/Crypto.h"
#include "tests/support/ChoiceScreens.h"
#include "tests/support/PasswordPrompt.h"
#include "tests/support/TestMain.h"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QVBoxLayout>
#include <QtTest>

using namespace CredentialProvider;
using Keychain::MemoryBackend;

namespace {

// The title by which the PasswordPrompt helpers find and answer the password dialog.
const QString prompt = QStringLiteral("Quillet");

// Every end the controller sends, in order.
struct Recorder : ExtensionContext {
    // Each end is kept as one string ("code …", "assertion", "registration", or "refused" with the
    // error's integer value), so a test compares the whole sequence and sees any second end.
    QStringList ends;
    QList<PasskeyAssertionCredential> assertions;
    QList<PasskeyRegistrationCredential> registrations;
    // When false, the controller is told nobody can be asked, as for a host whose window nobody
    // sees.
    bool canAsk = true;
    bool canAskUser() const override { return canAsk; }
    void completeOneTimeCodeRequest(const QString& code) override { ends.append("code " + code); }
    void completeAssertionRequest(const PasskeyAssertionCredential& credential) override {
        ends.append("assertion");
        assertions.append(credential);
    }
    void completeRegistrationRequest(const PasskeyRegistrationCredential& credential) override {
        ends.append("registration");
        registrations.append(credential);
    }
    void cancelRequest(ExtensionError error) override {
        ends.append("refused " + QString::number(int(error)));
    }
};

// An HOTP account, whose code depends on the stored counter rather than the time. Saving it and
// filling once should advance `counter` by one.
Account hotpAccount(quint64 counter) {
    Account a;
    a.issuer = QStringLiteral("Bank");
    a.name = QStringLiteral("me");
    a.secret = QByteArray("12345678901234567890");
    a.type = OTPType::hotp;
    a.counter = counter;
    return a;
}

PasskeyRecord storedPasskey(char id, const QString& user, qint64 ageSeconds) {
    // Saves a passkey with a fresh P-256 key, a user handle equal to the name's UTF-8 bytes, and a
    // creation time `ageSeconds` in the past. It returns the same record for comparisons.
    PasskeyRecord record{QByteArray(32, id), QStringLiteral("example.com"), user,
                         user.toUtf8(), *Crypto::p256GeneratePrivateKey(),
                         QDateTime::currentDateTimeUtc().addSecs(-ageSeconds)};
    PasskeyStore::save(record);
    return record;
}

CredentialRequest assertionFor(const PasskeyRecord& record) {
    CredentialRequest request;
    request.type = CredentialRequest::Type::passkey;
    // The request names the record's site, user, ID and handle. The last field is the ID in base64
    // text. A record that was never saved gives a request for an unknown passkey.
    request.credentialIdentity =
        PasskeyCredentialIdentity{record.rpId, record.userName, record.credentialID,
                                  record.userHandle, QString::fromLatin1(record.credentialID.toBase64())};
    request.clientDataHash = QByteArray(32, 'c');
    return request;
}

// A registration request with no credential ID and the handle "handle". It offers only algorithm
// -7 unless the caller passes others.
CredentialRequest registrationFor(const QString& userName, QList<qint64> algorithms = {-7}) {
    CredentialRequest request;
    request.type = CredentialRequest::Type::passkey;
    request.credentialIdentity = PasskeyCredentialIdentity{QStringLiteral("example.com"), userName,
                                                           {}, QByteArray("handle"), {}};
    request.clientDataHash = QByteArray(32, 'r');
    request.supportedAlgorithms = algorithms;
    return request;
}

// The view on screen, as the host shows it.
void appear(MacCredentialProviderViewController& controller) {
    // Shows the view at its preferred size and waits until it is on screen before calling
    // `viewDidAppear`. Work that `prepare…` calls set aside runs from there, as
    // `parkedWorkAfterTheEndDoesNothing` shows.
    QWidget* view = controller.view();
    view->resize(controller.preferredContentSize());
    view->show();
    QVERIFY(QTest::qWaitForWindowExposed(view));
    controller.viewDidAppear();
}

using ChoiceScreens::buttonNamed;
using ChoiceScreens::rowShowing;
using ChoiceScreens::texts;

// The text an empty vault shows. Tests check that a keyring that stays shut does not produce it.
const QString emptyVault = QStringLiteral("No accounts yet \u2014 open Quillet to add one.");

using Status = Keychain::Status;

// A keyring that is locked: every operation but open() fails at once with
// interactionNotAllowed, and open() waits, as on its unlock prompt, until the
// test answers it.
class LockedKeyring : public MemoryBackend {
public:
    // `unlock` lets later calls through. `dismiss` makes `open()` fail and leaves the keyring
    // locked.
    enum class Answer { unlock, dismiss };

    Status open() override {
        // `openedOn` and `opens` let the test check which thread opened the keyring and how many
        // times. `asked` tells the test that the prompt is up.
        openedOn = QThread::currentThread();
        ++opens;
        asked.release();
        // Blocks the calling thread until `answerWith` releases `answered`. Called on the GUI
        // thread, this would freeze the window, which is why the test checks `openedOn`.
        answered.acquire();
        if (answer == Answer::dismiss) return Keychain::interactionNotAllowed;
        locked = false;
        return Keychain::success;
    }
    Status add(const Keychain::Item& item) override {
        return locked ? Keychain::interactionNotAllowed : MemoryBackend::add(item);
    }
    Status update(const Keychain::Query& query, const QByteArray& data) override {
        return locked ? Keychain::interactionNotAllowed : MemoryBackend::update(query, data);
    }
    Status copyMatching(const Keychain::Query& query, Keychain::Results* results) override {
        return locked ? Keychain::interactionNotAllowed : MemoryBackend::copyMatching(query, results);
    }
    Status remove(const Keychain::Query& query) override {
        return locked ? Keychain::interactionNotAllowed : MemoryBackend::remove(query);
    }
    // The user answers the prompt open() waits on.
    void answerWith(Answer given) {
        // `answer` is written before the release, and `open()` reads it only after acquiring, so
        // the semaphore orders the write before the read across threads.
        answer = given;
        answered.release();
    }

    // These are atomic because `open()` runs on another thread while the test thread reads them.
    std::atomic<bool> locked = true;
    std::atomic<int> opens = 0;
    std::atomic<QThread*> openedOn = nullptr;
    QSemaphore asked;

private:
    QSemaphore answered;
    Answer answer = Answer::unlock;
};

} // namespace

class CredentialProviderControllerTests : public QObject {
    Q_OBJECT

    QTemporaryDir home;
    // A fresh in-memory keychain for every test. Tests set failures on it per operation with
    // `failWith`.
    std::shared_ptr<MemoryBackend> memory;

    quint64 storedCounter(const QUuid& id) {
        for (const Account& a : KeychainStore::loadAll().active)
            if (a.id == id) return a.counter;
        // An account that is not found gives 0xdead, which no comparison here expects, so a lost
        // account fails the counter checks.
        return 0xdead;
    }

private slots:
    void initTestCase() {
        // Stores that live under the XDG data directory write into this test's temporary directory
        // for the whole run.
        qputenv("XDG_DATA_HOME", home.filePath(QStringLiteral("data")).toUtf8());
    }

    void init() {
        // Reset before every test, because several tests switch the PAM service to "permit" or
        // "absent".
        qputenv("QUILLET_PAM_SERVICE", "quillet-test");
        memory = std::make_shared<MemoryBackend>();
        Keychain::setBackend(memory);
        // Each test starts with no stored credential identities.
        QFile::remove(CredentialIdentityStore::shared().path());
    }

    void cleanup() {
        while (QDialog* dialog = PasswordPrompt::dialog(prompt)) dialog->reject();
    }

    // The code is computed from counter 5 before filling. One fill must send that code and store
    // 6. A second fill would make the ends list two long and the stored counter 7.
    void aDoubleClickFillsOnceAndAdvancesOnce() {
        const Account bank = hotpAccount(5);
        KeychainStore::saveAccount(bank);
        const QString code = bank.code(QDateTime::currentDateTimeUtc());
        Recorder context;
        MacCredentialProviderViewController controller(context);
        controller.prepareCredentialList({});
        appear(controller);
        QAbstractButton* row = rowShowing(controller.view(), QStringLiteral("Bank"));
        QVERIFY(row);
        // Two quick clicks, each of which the row reports.
        QSignalSpy clicks(row, &QAbstractButton::clicked);
        QTest::mouseClick(row, Qt::LeftButton);
        QTest::mouseClick(row, Qt::LeftButton);
        QCOMPARE(clicks.size(), 2);
        QCOMPARE(context.ends, QStringList{"code " + code});
        QCOMPARE(storedCounter(bank.id), quint64(6));
    }

    void aPasswordReplyAfterCancelIsNotSent() {
        storedPasskey('\x01', QStringLiteral("alice"), 60);
        storedPasskey('\x02', QStringLiteral("bob"), 30);
        Recorder context;
        MacCredentialProviderViewController controller(context);
        // A passkey request on the list (site, client-data hash) makes the list a passkey picker
        // with both stored passkeys.
        controller.prepareCredentialList({}, {QStringLiteral("example.com"), QByteArray(32, 'c'), {}, {}});
        appear(controller);
        QTest::mouseClick(rowShowing(controller.view(), QStringLiteral("bob")), Qt::LeftButton);
        QTRY_VERIFY(PasswordPrompt::dialog(prompt));
        // The picker's Cancel, pressed while the password is asked for.
        buttonNamed(controller.view(), QStringLiteral("Cancel"))->click();
        // The Cancel ends the request at once as cancelled. The later right password must add
        // nothing, which the 100 ms wait gives time to show.
        QCOMPARE(context.ends, QStringList{"refused 1"});
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword, prompt));
        QTRY_VERIFY(!PasswordPrompt::dialog(prompt));
        QTest::qWait(100);
        QCOMPARE(context.ends, QStringList{"refused 1"});
    }

    // The host's window outlives the controller: a password typed after the
    // controller went reaches nothing.
    void aPasswordReplyAfterTheControllerIsGoneDoesNothing() {
        // The view is put in a layout on a window the test owns, so the view stays on screen after
        // the controller is destroyed.
        const PasskeyRecord alice = storedPasskey('\x01', QStringLiteral("alice"), 0);
        Recorder context;
        QWidget window;
        window.setLayout(new QVBoxLayout);
        auto controller = std::make_unique<MacCredentialProviderViewController>(context);
        controller->prepareInterfaceToProvideCredential(assertionFor(alice));
        window.layout()->addWidget(controller->view());
        window.resize(controller->preferredContentSize());
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        controller->viewDidAppear();
        QTRY_VERIFY(PasswordPrompt::dialog(prompt));
        // The prompt says what it is for, site and user isolated; the window
        // behind it says the same.
        const QString message = QStringLiteral(
            "Confirm it's you to use a passkey for \u2068example.com\u2069 as \u2068alice\u2069.");
        // A screen reader hears it without the isolates.
        const QString spoken =
            QStringLiteral("Confirm it's you to use a passkey for example.com as alice.");
        const auto says = [&](QWidget* in) {
            for (QLabel* label : in->findChildren<QLabel*>())
                if (label->isVisible() && label->text() == message &&
                    label->accessibleName() == spoken)
                    return true;
            return false;
        };
        QVERIFY(says(PasswordPrompt::dialog(prompt)));
        QVERIFY(says(&window));
        // The controller is destroyed while its prompt is still open. The password typed next must
        // end nothing.
        controller.reset();
        QVERIFY(PasswordPrompt::answer(PasswordPrompt::rightPassword, prompt));
        QTRY_VERIFY(!PasswordPrompt::dialog(prompt));
        QTest::qWait(100);
        QVERIFY(context.ends.isEmpty());
    }

    // A stored site whose name is not plain ASCII (as another program may
    // have stored it) is named with the site IDNA leads it to, in the prompt
    // and behind it, to the eye and to a screen reader.
    void aStoredSiteIsNamedWithItsAsciiForm() {
        // The site name has a non-ASCII look-alike letter, saved directly rather than through a
        // registration.
        PasskeyRecord record{QByteArray(32, '\x05'),
                             QStringLiteral("g\u0456thub.com"),
                             QStringLiteral("alice"),
                             QByteArray("alice"),
                             *Crypto::p256GeneratePrivateKey(),
                             QDateTime::currentDateTimeUtc()};
        PasskeyStore::save(record);
        Recorder context;
        MacCredentialProviderViewController controller(context);
        controller.prepareInterfaceToProvideCredential(assertionFor(record));
        appear(controller);
        QTRY_VERIFY(PasswordPrompt::dialog(prompt));
        const QString spoken = QStringLiteral(
            "Confirm it's you to use a passkey for g\u0456thub.com (xn--gthub-n2e.com) as alice.");
        for (QWidget* in :
             {static_cast<QWidget*>(PasswordPrompt::dialog(prompt)), controller.view()}) {
            QStringList read;
            for (QLabel* label : in->findChildren<QLabel*>())
                if (label->isVisible())
                    read << ChoiceScreens::withoutIsolates(label->text()) + '|' +
                                label->accessibleName();
            QVERIFY2(read.contains(spoken + '|' + spoken), qPrintable(read.join(' ')));
        }
        // Cancelling the prompt ends the sign-in as cancelled ("refused 1").
        QVERIFY(PasswordPrompt::cancel(prompt));
        QTRY_COMPARE(context.ends, QStringList{"refused 1"});
    }

    void parkedWorkAfterTheEndDoesNothing() {
        const PasskeyRecord alice = storedPasskey('\x01', QStringLiteral("alice"), 0);
        Recorder context;
        MacCredentialProviderViewController controller(context);
        // No end yet: the request waits until the view appears.
        controller.prepareInterfaceToProvideCredential(assertionFor(alice));
        QVERIFY(context.ends.isEmpty());
        // The request ends before the view appears. Appearing afterwards must open no prompt and
        // send no second end.
        controller.cancel(ExtensionError::userCanceled);
        appear(controller);
        QTest::qWait(100);
        QVERIFY(!PasswordPrompt::dialog(prompt));
        QCOMPARE(context.ends, QStringList{"refused 1"});
    }

    void onlyTheLaterParkedWorkRuns() {
        // The owner confirms without typing (as with a fingerprint).
        qputenv("QUILLET_PAM_SERVICE", "permit");
        const PasskeyRecord alice = storedPasskey('\x01', QStringLiteral("alice"), 0);
        const PasskeyRecord bob = storedPasskey('\x02', QStringLiteral("bob"), 0);
        Recorder context;
        MacCredentialProviderViewController controller(context);
        // Two requests before the view appears: the second replaces the first, so only bob's
        // passkey signs.
        controller.prepareInterfaceToProvideCredential(assertionFor(alice));
        controller.prepareInterfaceToProvideCredential(assertionFor(bob));
        appear(controller);
        QTRY_COMPARE(context.ends, QStringList{"assertion"});
        const PasskeyAssertionCredential& signedIn = context.assertions.first();
        QCOMPARE(signedIn.credentialID, bob.credentialID);
        QCOMPARE(signedIn.userHandle, bob.userHandle);
        // Authenticator data starts with the 32-byte rpIdHash, so byte 32 is the flags byte.
        QCOMPARE(quint8(signedIn.authenticatorData.at(32)), quint8(0x1D)); // UP, UV, BE, BS
    }

    // Where nobody can be asked (no PAM stack for the user, a stack that
    // refuses without a question, a host whose window nobody sees), no
    // passkey is used or made: the request needs the user, and nothing
    // claims a presence that was never there.
    void nobodyToAskUsesAndMakesNoPasskey() {
        const PasskeyRecord alice = storedPasskey('\x01', QStringLiteral("alice"), 0);
        // Three ways nobody can be asked: two PAM services, and a permitting service with `canAsk`
        // false. Each case is tried for both sign-in and registration.
        for (const auto& [service, canAsk] :
             {std::pair{"absent", true}, std::pair{"broken", true}, std::pair{"permit", false}}) {
            qputenv("QUILLET_PAM_SERVICE", service);
            const QString what = QString::fromLatin1(service) + (canAsk ? "" : ", unseen");
            Recorder signIn;
            signIn.canAsk = canAsk;
            {
                // The controller is in its own scope so that destroying it happens before `ends`
                // is checked. Destruction must not add an end.
                MacCredentialProviderViewController controller(signIn);
                controller.prepareInterfaceToProvideCredential(assertionFor(alice));
                appear(controller);
                QTRY_VERIFY2(controller.hasEnded(), qPrintable(what));
            }
            QVERIFY2(signIn.ends == QStringList{"refused 100"}, qPrintable(what + signIn.ends.join(',')));
            Recorder made;
            made.canAsk = canAsk;
            {
                MacCredentialProviderViewController controller(made);
                controller.prepareInterfaceForPasskeyRegistration(registrationFor(QStringLiteral("bob")));
                appear(controller);
                QTRY_VERIFY2(controller.hasEnded(), qPrintable(what));
            }
            QVERIFY2(made.ends == QStringList{"refused 100"}, qPrintable(what + made.ends.join(',')));
        }
        // Bob's registration was refused in every case, so the store still holds alice alone.
        QCOMPARE(PasskeyStore::loadAll(), QList<PasskeyRecord>{alice});
    }

    void anUnknownPasskeyIsRefused() {
        Recorder context;
        MacCredentialProviderViewController controller(context);
        PasskeyRecord missing{QByteArray(32, '\x09'), "example.com", "x", "x", {}, {}};
        controller.prepareInterfaceToProvideCredential(assertionFor(missing));
        // An unknown credential ID is refused during `prepare…`, before any view appears.
        QCOMPARE(context.ends, QStringList{"refused 101"});
        // The same for a passkey request that names no passkey identity.
        Recorder other;
        MacCredentialProviderViewController second(other);
        // A passkey type with a default-constructed identity ends with the same refusal code.
        CredentialRequest request;
        request.type = CredentialRequest::Type::passkey;
        second.prepareInterfaceToProvideCredential(request);
        QCOMPARE(other.ends, QStringList{"refused 101"});
    }

    // A code filled while its counter stays behind would go out again next
    // time, and the site would refuse it then: nothing is filled until the
    // advance is stored.
    void aCounterThatCannotBeSavedFillsNothing() {
        const Account bank = hotpAccount(5);
        KeychainStore::saveAccount(bank);
        // Updates of this account's item now fail, so the advanced counter cannot be stored.
        memory->failWith(MemoryBackend::Operation::update, Keychain::ioError,
                         Json::uuidText(bank.id));
        const OneTimeCodeCredentialIdentity identity{Json::uuidText(bank.id)};
        CredentialRequest request;
        request.credentialIdentity = identity;
        // Two attempts: the first failure must not change what the second one does, and neither
        // may fill a code.
        for (int fill = 0; fill < 2; ++fill) {
            Recorder context;
            MacCredentialProviderViewController controller(context);
            controller.provideCredentialWithoutUserInteraction(request);
            QCOMPARE(context.ends, QStringList{"refused 0"});
        }
        QCOMPARE(storedCounter(bank.id), quint64(5));

        // Setting `success` lets the update through again. The fill then sends the code for
        // counter 5 and stores 6.
        memory->failWith(MemoryBackend::Operation::update, Keychain::success,
                         Json::uuidText(bank.id));
        Recorder context;
        MacCredentialProviderViewController controller(context);
        controller.provideCredentialWithoutUserInteraction(request);
        QCOMPARE(context.ends, QStringList{"code " + bank.code({})});
        QCOMPARE(storedCounter(bank.id), quint64(6));
    }

    // Without interface nothing may ask to unlock: the request needs the
    // user. A keyring that cannot be read is a failure, not "no account".
    void aLockedKeyringWithoutInterfaceNeedsTheUser() {
        const Account bank = hotpAccount(5);
        KeychainStore::saveAccount(bank);
        CredentialRequest request;
        request.credentialIdentity = OneTimeCodeCredentialIdentity{Json::uuidText(bank.id)};
        // Both reading and opening fail with `status`. Each call builds a fresh controller that
        // asks without an interface and returns its ends.
        const auto refusal = [&](Status status) {
            memory->failWith(MemoryBackend::Operation::copyMatching, status);
            memory->failWith(MemoryBackend::Operation::open, status);
            Recorder context;
            MacCredentialProviderViewController controller(context);
            controller.provideCredentialWithoutUserInteraction(request);
            return context.ends;
        };
        // A keyring that would need a prompt gets the same refusal (100) as "nobody to ask".
        // Unreadable or missing keyrings are refused with 0 instead, not reported as an empty
        // vault.
        QCOMPARE(refusal(Keychain::interactionNotAllowed), QStringList{"refused 100"});
        QCOMPARE(refusal(Keychain::decodeFailed), QStringList{"refused 0"});
        QCOMPARE(refusal(Keychain::notAvailable), QStringList{"refused 0"});
        // Reads work again here, so the counter can be checked as unchanged.
        memory->failWith(MemoryBackend::Operation::copyMatching, Keychain::success);
        QCOMPARE(storedCounter(bank.id), quint64(5));
    }

    // With interface the keyring is opened on a thread of its own while the
    // placeholder shows and the window answers; once unlocked, the list.
    void aLockedKeyringIsOpenedAwayFromTheWindow() {
        const Account bank = hotpAccount(5);
        KeychainStore::saveAccount(bank);
        // The locked keyring starts with the items already saved in `memory`.
        auto keyring = std::make_shared<LockedKeyring>();
        keyring->items() = memory->items();
        Keychain::setBackend(keyring);

        Recorder context;
        MacCredentialProviderViewController controller(context);
        controller.prepareCredentialList({});
        appear(controller);
        // Waits up to five seconds for `open()` to be called, and checks it did not run on the
        // test's (GUI) thread.
        QVERIFY(keyring->asked.tryAcquire(1, 5000));
        QVERIFY(keyring->openedOn != QThread::currentThread());
        // The placeholder, never the empty vault, while the prompt is up.
        QTest::qWait(50);
        // While `open()` blocks, the view holds only the placeholder's single text, and no request
        // has ended.
        QCOMPARE(texts(controller.view()), QStringList{"Quillet"});
        QVERIFY(context.ends.isEmpty());

        keyring->answerWith(LockedKeyring::Answer::unlock);
        QTRY_VERIFY(rowShowing(controller.view(), QStringLiteral("Bank")));
        QTest::mouseClick(rowShowing(controller.view(), QStringLiteral("Bank")), Qt::LeftButton);
        QCOMPARE(context.ends, QStringList{"code " + bank.code({})});
        // One unlock serves both listing and filling, so `open()` ran exactly once.
        QCOMPARE(keyring->opens, 1);
        QCOMPARE(storedCounter(bank.id), quint64(6));
    }

    // A dismissed unlock prompt refuses every kind of request as cancelled;
    // a keyring that cannot be read refuses as failed. Neither shows an
    // empty vault or says that nothing is stored.
    void aKeyringThatStaysShutRefuses() {
        // Each of the five entry kinds is run twice: against a locked keyring whose prompt is
        // dismissed, and against an unreadable one.
        storedPasskey('\x01', QStringLiteral("alice"), 0);
        const Account bank = hotpAccount(5);
        KeychainStore::saveAccount(bank);
        const QList<Keychain::Item> stored = memory->items();

        using Entry = std::function<void(MacCredentialProviderViewController&)>;
        CredentialRequest namedCode;
        namedCode.credentialIdentity = OneTimeCodeCredentialIdentity{Json::uuidText(bank.id)};
        // Loaded after saving, so this is the stored alice record.
        PasskeyRecord alice = PasskeyStore::loadAll().first();
        const QList<std::pair<const char*, Entry>> entries{
            {"code", [&](auto& c) { c.prepareInterfaceToProvideCredential(namedCode); }},
            {"list", [](auto& c) { c.prepareCredentialList({}); }},
            {"passkey", [&](auto& c) { c.prepareInterfaceToProvideCredential(assertionFor(alice)); }},
            {"passkey list",
             [](auto& c) {
                 c.prepareCredentialList({}, {QStringLiteral("example.com"), QByteArray(32, 'c'), {}, {}});
             }},
            {"registration",
             [](auto& c) { c.prepareInterfaceForPasskeyRegistration(registrationFor("bob")); }},
        };
        for (const auto& [name, entry] : entries) {
            // A fresh locked keyring holding the stored items, so each entry waits on its own
            // prompt.
            auto keyring = std::make_shared<LockedKeyring>();
            keyring->items() = stored;
            Keychain::setBackend(keyring);
            Recorder dismissed;
            {
                MacCredentialProviderViewController controller(dismissed);
                entry(controller);
                appear(controller);
                QVERIFY2(keyring->asked.tryAcquire(1, 5000), name);
                keyring->answerWith(LockedKeyring::Answer::dismiss);
                QTRY_VERIFY2(controller.hasEnded(), name);
                // A dismissed prompt must not leave the empty-vault message on screen.
                QVERIFY2(!texts(controller.view()).contains(emptyVault), name);
            }
            QVERIFY2(dismissed.ends == QStringList{"refused 1"}, name);

            // Reads of the in-memory keychain now fail with `decodeFailed`, and the kind must be
            // refused as failed (0).
            memory->failWith(MemoryBackend::Operation::copyMatching, Keychain::decodeFailed);
            Keychain::setBackend(memory);
            Recorder unreadable;
            MacCredentialProviderViewController controller(unreadable);
            entry(controller);
            appear(controller);
            QTRY_VERIFY2(controller.hasEnded(), name);
            QVERIFY2(unreadable.ends == QStringList{"refused 0"}, name);
            // Reads work again before the next entry kind.
            memory->failWith(MemoryBackend::Operation::copyMatching, Keychain::success);
        }
        // No entry filled a code or stored a passkey.
        QCOMPARE(storedCounter(bank.id), quint64(5));
        QCOMPARE(PasskeyStore::loadAll().size(), 1);
    }

    // The excluded-credential check cannot be skipped by a keyring that
    // fails to list the passkeys: nothing is registered.
    void aRegistrationThatCannotCheckExclusionsRegistersNothing() {
        // With the "absent" service, a registration that can read ends with 100 (see
        // `nobodyToAsk…`). The 0 expected here shows that the failed read ends the request first.
        qputenv("QUILLET_PAM_SERVICE", "absent");
        const PasskeyRecord alice = storedPasskey('\x01', QStringLiteral("alice"), 0);
        // The keychain cannot list passkeys, so the controller cannot check the excluded ID
        // against what is stored.
        memory->failWith(MemoryBackend::Operation::copyMatching, Keychain::ioError);
        CredentialRequest request = registrationFor(QStringLiteral("alice"));
        request.excludedCredentials = {alice.credentialID};
        Recorder context;
        MacCredentialProviderViewController controller(context);
        controller.prepareInterfaceForPasskeyRegistration(request);
        appear(controller);
        QTRY_COMPARE(context.ends, QStringList{"refused 0"});
        memory->failWith(MemoryBackend::Operation::copyMatching, Keychain::success);
        QCOMPARE(PasskeyStore::loadAll(), QList<PasskeyRecord>{alice});
    }

    void theLargestCounterWrapsToZero() {
        // The largest 64-bit counter. Adding one stores 0, as the last check shows.
        const Account bank = hotpAccount(std::numeric_limits<quint64>::max());
        KeychainStore::saveAccount(bank);
        CredentialRequest request;
        request.credentialIdentity =
            OneTimeCodeCredentialIdentity{Json::uuidText(bank.id)};
        Recorder context;
        MacCredentialProviderViewController controller(context);
        // A one-time code request with an identity ends during `prepare…` itself, without the view
        // appearing.
        controller.prepareInterfaceToProvideCredential(request);
        QCOMPARE(context.ends, QStringList{"code " + bank.code({})});
        QCOMPARE(storedCounter(bank.id), quint64(0));
    }

    void requestHosts_data() {
        QTest::addColumn<int>("type");
        QTest::addColumn<QString>("identifier");
        QTest::addColumn<QString>("host");
        QTest::addColumn<bool>("isHost");
        // `type` holds the enum as an int so the data table can carry it.
        const int url = int(ServiceIdentifier::Type::url);
        const int domain = int(ServiceIdentifier::Type::domain);
        QTest::newRow("URL: its host") << url << "https://login.example.com/path?q=1" << "login.example.com" << true;
        QTest::newRow("URL: escapes in the host")
            << url << "https://b%C3%BCcher.example/" << "b\u00fccher.example" << true;
        QTest::newRow("URL: user and port") << url << "HTTPS://me:pw@Shop.Q:8443/a" << "Shop.Q" << true;
        // Backslashes are read as slashes, so the host ends at `evil.q` and the part after '@' is
        // path.
        QTest::newRow("URL: backslashes") << url << "https:\\\\evil.q\\@github.com/" << "evil.q" << true;
        // With no host found, the identifier itself comes back with `isHost` false.
        QTest::newRow("URL without host") << url << "mailto:me@example.com" << "mailto:me@example.com" << false;
        QTest::newRow("not a URL") << url << "http://exa mple.com/" << "http://exa mple.com/" << false;
        QTest::newRow("no scheme") << url << "github.com" << "github.com" << false;
        QTest::newRow("domain as given") << domain << "Login.Example.COM" << "Login.Example.COM" << true;
        // A domain identifier is passed through unchanged, case included, and counts as a host
        // even when it reads like a URL.
        QTest::newRow("domain that looks like a URL") << domain << "https://a.example/" << "https://a.example/" << true;
    }

    void requestHosts() {
        QFETCH(int, type);
        QFETCH(QString, identifier);
        QFETCH(QString, host);
        QFETCH(bool, isHost);
        // `hostsOf` takes a list of identifiers and returns one `RequestHost` per identifier.
        QCOMPARE(MacCredentialProviderViewController::hostsOf(
                     {{identifier, ServiceIdentifier::Type(type)}}),
                 QList<RequestHost>({RequestHost{host, isHost}}));
    }

    // A page whose URL only reads like the account's site, or a URL without
    // a host, gets the warning: the browser would take it as another host,
    // or as none.
    void urlsThatOnlyReadLikeTheSite() {
        // An account with only an issuer set, checked against each URL's hosts.
        Account github;
        github.issuer = QStringLiteral("GitHub");
        for (const char* identifier :
             {"https://evil.example/a|b.github.com", "https://evil.example/a%zz.github.com",
              "https://evil.example/a^b?x=.github.com", "https://evil.example/a{b}.github.com",
              "https://evil.example:99999/.github.com", "data:text/html,hi.github.com",
              "file:///tmp/login.github.com", "data:,github.com", "file://github.com/login",
              "https://github.com:65536/", "github.com"}) {
            const auto warning = DomainShieldWarning::evaluate(
                github, MacCredentialProviderViewController::hostsOf({{identifier, ServiceIdentifier::Type::url}}));
            // `evaluate` returns an empty optional when there is no warning. Here it must return
            // one with verdict `mismatch`.
            QVERIFY2(warning && warning->verdict == DomainVerdict::mismatch, identifier);
        }
        // The real site, however its URL is written, is no stranger.
        for (const char* identifier :
             {"https://github.com/login?next=%zz|^{}", "HTTPS://WWW.GitHub.com:443/", "https:github.com",
              "https://me@github.com./x"})
            QVERIFY2(!DomainShieldWarning::evaluate(
                         github, MacCredentialProviderViewController::hostsOf(
                                     {{identifier, ServiceIdentifier::Type::url}})),
                     identifier);
    }

    void registrationEdges() {
        // Only RS256 offered.
        Recorder refused;
        MacCredentialProviderViewController first(refused);
        // Algorithm -257 alone is refused during `prepare…`.
        first.prepareInterfaceForPasskeyRegistration(registrationFor("alice", {-257}));
        QCOMPARE(refused.ends, QStringList{"refused 0"});

        // No user name: the relying party stands in. The owner confirmed,
        // and the new passkey says so: UP and UV, with AT, BE and BS.
        qputenv("QUILLET_PAM_SERVICE", "permit");
        Recorder context;
        MacCredentialProviderViewController controller(context);
        // An empty user name: the stored record's user name becomes the relying party.
        controller.prepareInterfaceForPasskeyRegistration(registrationFor(QString()));
        QVERIFY(context.ends.isEmpty());
        appear(controller);
        QTRY_COMPARE(context.ends, QStringList{"registration"});
        // The attestation object's fixed 28 bytes, the byte string's head,
        // then the rpIdHash and the flags.
        QCOMPARE(quint8(context.registrations.first().attestationObject.at(28 + 2 + 32)), quint8(0x5D));
        const QList<PasskeyRecord> records = PasskeyStore::loadAll();
        QCOMPARE(records.size(), 1);
        QCOMPARE(records.first().userName, QStringLiteral("example.com"));
        // The keychain label is site, em dash, user name. Here both parts are the site, because it
        // stands in for the user.
        QCOMPARE(memory->items().first().label, QStringLiteral("example.com \u2014 example.com"));
    }

    // Hostile relying-party ids and user names are refused before anything
    // is asked or stored.
    void hostileRegistrationsAreRefused() {
        // Each call builds a fresh controller and refuses synchronously. It returns true only when
        // the one end is "refused 0".
        const auto refusedFor = [&](const QString& rpId, const QString& userName) {
            Recorder context;
            MacCredentialProviderViewController controller(context);
            CredentialRequest request = registrationFor(userName);
            std::get<PasskeyCredentialIdentity>(request.credentialIdentity).relyingPartyIdentifier =
                rpId;
            controller.prepareInterfaceForPasskeyRegistration(request);
            return context.ends == QStringList{"refused 0"};
        };
        // The rejected site ids include: empty, direction override, capitals, control characters,
        // an embedded NUL (the length 12 keeps it), an escape sequence, an empty label, a leading
        // hyphen, 254 characters, bare suffixes and IP literals.
        for (const QString& rpId :
             {QString(), QStringLiteral("evil\u202emoc.elgoog"), QStringLiteral("Example.com"),
              QStringLiteral("a\nb.com"), QString::fromUtf8("ex\0ample.com", 12),
              QStringLiteral("\x1b[2J.com"), QStringLiteral("a..com"), QStringLiteral("-a.com"),
              QString(254, QLatin1Char('a')), QStringLiteral("com"), QStringLiteral("co.uk"),
              QStringLiteral("github.io"), QStringLiteral("127.0.0.1"), QStringLiteral("[::1]")})
            QVERIFY2(refusedFor(rpId, QStringLiteral("alice")), qPrintable(rpId));
        // The long names are 257 ASCII characters, and 129 characters of two UTF-8 bytes each (258
        // bytes).
        for (const QString& userName :
             {QStringLiteral("\u202eecila"), QStringLiteral("al\nice"), QStringLiteral("\x1b[31m"),
              QString(257, QLatin1Char('u')), QString(129, QChar(0x00E9))})
            QVERIFY(refusedFor(QStringLiteral("example.com"), userName));
        // A user handle beyond WebAuthn's 64 bytes, or none.
        for (const QByteArray& handle : {QByteArray(65, 'h'), QByteArray()}) {
            Recorder context;
            MacCredentialProviderViewController controller(context);
            CredentialRequest request = registrationFor(QStringLiteral("alice"));
            std::get<PasskeyCredentialIdentity>(request.credentialIdentity).userHandle = handle;
            controller.prepareInterfaceForPasskeyRegistration(request);
            QCOMPARE(context.ends, QStringList{"refused 0"});
        }
        // No hostile request stored a passkey.
        QVERIFY(PasskeyStore::loadAll().isEmpty());
    }

    void aPasskeyThatCannotBeSavedRefusesAndWritesNothing() {
        qputenv("QUILLET_PAM_SERVICE", "permit");
        const PasskeyRecord older = storedPasskey('\x01', QStringLiteral("alice"), 60);
        // The older passkey's identity is stored too, so the test can show that a failed
        // registration removes neither.
        CredentialIdentityStore::shared().saveCredentialIdentities({older.identity()});
        // Every keychain add fails, so a new passkey cannot be written.
        memory->failWith(MemoryBackend::Operation::add, Keychain::interactionNotAllowed);
        Recorder context;
        MacCredentialProviderViewController controller(context);
        CredentialRequest request = registrationFor(QStringLiteral("alice"));
        // Same user handle as the older passkey, so a successful registration could take its
        // place.
        std::get<PasskeyCredentialIdentity>(request.credentialIdentity).userHandle = older.userHandle;
        controller.prepareInterfaceForPasskeyRegistration(request);
        appear(controller);
        QTRY_COMPARE(context.ends, QStringList{"refused 0"});
        // The older passkey and its identity stay.
        QCOMPARE(PasskeyStore::loadAll(), QList<PasskeyRecord>{older});
        QCOMPARE(CredentialIdentityStore::shared().identities()->size(), 1);
    }

    void aRefusedPasswordRefusesTheRegistration() {
        Recorder context;
        MacCredentialProviderViewController controller(context);
        controller.prepareInterfaceForPasskeyRegistration(registrationFor(QStringLiteral("alice")));
        appear(controller);
        // `init` sets the "quillet-test" service, which asks for a password. Cancelling it refuses
        // the registration as cancelled and stores nothing.
        QVERIFY(PasswordPrompt::cancel(prompt));
        QTRY_COMPARE(context.ends, QStringList{"refused 1"});
        QVERIFY(PasskeyStore::loadAll().isEmpty());
    }
};

QUILLET_TEST_MAIN(CredentialProviderControllerTests)
#include "CredentialProviderControllerTests.moc"
