/*
 * Turns the keychain choice this process has already made into the text the user reads about where
 * their secrets are kept. describe picks the wording from the backend in use: a file backend, one
 * whose name is "memory", or otherwise the Secret Service, with a placeholder while no choice
 * exists yet. fileReason is shared by describe and newFileNotice, so the settings window and the
 * start-up notice explain the file in the same words. Every string goes through tr under the
 * "VaultHome" translation context.
 */
#include "core/VaultHome.h"

#include "platform/keychain/Keychain.h"
#include "platform/keychain/KeychainFile.h"
#include "platform/keychain/KeychainSecretService.h"

#include <QCoreApplication>
#include <QFileInfo>

namespace VaultHome {

namespace {

// One context for every string here, so translators see them together under "VaultHome".
QString tr(const char* text) { return QCoreApplication::translate("VaultHome", text); }

// Left untranslated and put into sentences through %1, so no translation carries its own spelling
// of the product name.
const QString product = QStringLiteral("Quillet");

// Why the file is used, as the start of a sentence; nothing when the program
// itself put it there.
std::optional<QString> fileReason(Keychain::Reason reason) {
    // Every enumerator is listed and there is no default, so the return below is reached for
    // secretService, program, or a value outside the enum.
    switch (reason) {
    case Keychain::Reason::forced:
        return tr("QUILLET_KEYCHAIN=file is set");
    case Keychain::Reason::noSecretService:
        return tr("No Secret Service runs on this desktop (no program provides "
                  "org.freedesktop.secrets, and none can be started)");
    case Keychain::Reason::secretService:
    case Keychain::Reason::program:
        break;
    }
    return std::nullopt;
}

Description describeFile(const Keychain::FileBackend& file, Keychain::Reason reason) {
    Description out;
    out.title = tr("Accounts are kept in a file on this computer, not encrypted");
    const std::optional<QString> why = fileReason(reason);
    // With a reason, the reason opens the sentence ("QUILLET_KEYCHAIN=file is set, so your …
    // secrets are kept in <path>."); without one, the plain form is used. The two-argument arg
    // fills %1 and %2 in one pass, so a "%" inside the reason or the path is not taken for a
    // placeholder.
    const QString kept = why ? tr("%1, so your TOTP/HOTP secrets are kept in %2.")
                                   .arg(*why, file.path())
                             : tr("Your TOTP/HOTP secrets are kept in %1.").arg(file.path());
    const QString plain =
        tr("They are not encrypted: the file holds them in Base64, which anyone who can read it "
           "can decode, and only its permissions (readable only by you) keep other users out.");
    QString instead;
    // A forced file means a keyring may well exist, so the advice is to start without the
    // variable; on any other reason it is to install a Secret Service first.
    if (reason == Keychain::Reason::forced)
        instead = tr("To keep them in your keyring instead, export an encrypted backup below, "
                     "start %1 without QUILLET_KEYCHAIN=file and restore the backup there.")
                      .arg(product);
    else
        instead = tr("To keep them in a keyring instead, install a Secret Service (such as GNOME "
                     "Keyring, the gnome-keyring package, or KWallet) in your desktop session, "
                     "export an encrypted backup below, start %1 again and restore the backup "
                     "there.")
                      .arg(product);
    // The three sentences are joined with single spaces into one paragraph.
    out.text = kept + QLatin1Char(' ') + plain + QLatin1Char(' ') + instead;
    return out;
}

Description describeSecretService() {
    Description out;
    out.title = tr("Accounts are kept in your keyring (Secret Service)");
    // An empty result leaves no details of an opened keyring, and the wording below then stays
    // general.
    const std::optional<Keychain::SecretServiceBackend::Opened> opened =
        Keychain::SecretServiceBackend::lastOpened();
    // The keyring is named only when its label is non-empty; an empty label would print empty
    // quotes.
    const QString where =
        opened && !opened->collectionLabel.isEmpty()
            ? tr("Your TOTP/HOTP secrets are stored in the keyring “%1” of your desktop's Secret "
                 "Service, which encrypts them with that keyring's password.")
                  .arg(opened->collectionLabel)
            : tr("Your TOTP/HOTP secrets are stored by your desktop's Secret Service (such as "
                 "GNOME Keyring or KWallet), which encrypts them with the keyring's password.");
    QString unlocks;
    // Order matters: no details gives the general case, and a keyring just created is described as
    // such even if it also asked for a password; "asked" alone means it was locked at opening.
    if (!opened)
        unlocks = tr("Where your desktop unlocks the keyring when you log in, that password is "
                     "your login password; otherwise the keyring asks for its own when %1 opens "
                     "it.")
                      .arg(product);
    else if (opened->created)
        unlocks = tr("The keyring was made when %1 first opened it, with the password you chose "
                     "then; it asks for that password whenever it is locked.")
                      .arg(product);
    else if (opened->asked)
        unlocks = tr("It was locked when %1 opened it, so it asked for its password: your login "
                     "did not unlock it.")
                      .arg(product);
    else
        unlocks = tr("It was already unlocked when %1 opened it: by your login, where your "
                     "desktop unlocks it then, or earlier in this session.")
                      .arg(product);
    out.text = where + QLatin1Char(' ') + unlocks + QLatin1Char(' ') +
               tr("They stay on this computer; an encrypted backup moves them to another.");
    return out;
}

} // namespace

Description describe() {
    const std::optional<Keychain::Choice> choice = Keychain::chosen();
    // No keychain chosen yet: a title only, with empty text, instead of waiting for the choice.
    if (!choice)
        return {tr("Opening your keyring…"), QString()};
    Keychain::Backend& backend = Keychain::backend();
    // The file backend is told apart by its type, the memory one by its name; anything else is
    // described as the Secret Service.
    if (const auto* file = dynamic_cast<const Keychain::FileBackend*>(&backend))
        return describeFile(*file, choice->reason);
    if (backend.name() == QLatin1String("memory"))
        return {tr("Accounts are kept in memory only"),
                tr("Nothing is written to disk: your TOTP/HOTP secrets are gone when %1 quits.")
                    .arg(product)};
    return describeSecretService();
}

std::optional<QString> newFileNotice() {
    const std::optional<Keychain::Choice> choice = Keychain::chosen();
    // Only the start that made a new file gets a notice.
    if (!choice || !choice->newFile)
        return std::nullopt;
    const auto* file = dynamic_cast<const Keychain::FileBackend*>(&Keychain::backend());
    // No reason for a backend that is not a file, nor for the reasons secretService and program,
    // so no notice appears when the program itself put the file there.
    const std::optional<QString> why = file ? fileReason(choice->reason) : std::nullopt;
    if (!why)
        return std::nullopt;
    // Only the file's name is shown, not its whole path.
    return tr("%1, so the accounts you add are kept in %2, not encrypted. Settings → General → "
              "Keyring tells how to keep them in a keyring instead.")
        .arg(*why, QFileInfo(file->path()).fileName());
}

} // namespace VaultHome
