// Folders and settings that only their user may read, whatever the umask.
#include "platform/files/CredentialIdentityStore.h"
#include "platform/files/PrivateFolder.h"
#include "platform/files/RegularFile.h"
#include "platform/files/UserDefaults.h"
#include "platform/keychain/KeychainFile.h"
#include "platform/system/LoginItem.h"
#include "tests/support/TestMain.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <optional>
#include <sys/stat.h>

namespace {

// Gives the same permission bits as in the identity store tests; the zero-initialised stat
// structure is only read on success.
mode_t modeOf(const QString& path) {
    struct stat info {};
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

} // namespace

class PrivateFilesTests : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    mode_t oldMask = 0;

private slots:
    // A 022 umask would leave newly made files and folders readable by group and others, so the
    // 0600 and 0700 checks below show the code sets modes itself; cleanup restores the previous
    // mask.
    void init() { oldMask = ::umask(022); }
    void cleanup() { ::umask(oldMask); }

    void foldersAreMadePrivate() {
        const QString root = dir.filePath(QStringLiteral("folders"));
        QVERIFY(QDir().mkpath(root));
        ::chmod(QFile::encodeName(root).constData(), 0755);
        const QString nested = root + QStringLiteral("/share/Quillet");
        // Both missing levels, share and share/Quillet, are created; each gets 0700 as checked
        // next.
        QVERIFY(PrivateFolder::ensure(nested));
        QCOMPARE(modeOf(root + QStringLiteral("/share")), mode_t(0700));
        QCOMPARE(modeOf(nested), mode_t(0700));
        // Only folders that ensure() creates or that are the target itself are made private.
        QCOMPARE(modeOf(root), mode_t(0755)); // a parent that existed stays as it was

        // One an earlier version made readable by all is tightened.
        ::chmod(QFile::encodeName(nested).constData(), 0755);
        QVERIFY(PrivateFolder::ensure(nested));
        QCOMPARE(modeOf(nested), mode_t(0700));
        // /proc/version is a file, so no folder can be made beneath it, and ensure() reports
        // failure.
        QVERIFY(!PrivateFolder::ensure(QStringLiteral("/proc/version/x")));
    }

    void settingsFileIsPrivate() {
        const QString path = dir.filePath(QStringLiteral("config/tarnwick/Quillet.conf"));
        {
            // The braces end this instance's life before the modes are read.
            UserDefaults defaults(path);
            defaults.setValue(QStringLiteral("key"), 1);
        }
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(modeOf(QFileInfo(path).path()), mode_t(0700));

        // A file an earlier version left readable by all: private from the
        // start, and after every write that replaces it.
        ::chmod(QFile::encodeName(path).constData(), 0644);
        UserDefaults defaults(path);
        // Opening alone tightens the 0644 file to 0600, before any write.
        QCOMPARE(modeOf(path), mode_t(0600));
        defaults.setValue(QStringLiteral("key"), 2);
        QCOMPARE(modeOf(path), mode_t(0600));
        // A fresh instance reads the value back from disk, showing that the write after the
        // tightening reached the file.
        QCOMPARE(UserDefaults(path).integer(QStringLiteral("key")), 2);
    }

    // What another program can leave where the settings file belongs: it is
    // neither read (a FIFO would hold the start for ever, a device or a huge
    // file take all memory) nor replaced by the next write. The settings
    // start from their defaults, live in memory, and the problem is told.
    void damagedSettingsFilesAreLeftAlone() {
        const QString folder = dir.filePath(QStringLiteral("damaged"));
        QVERIFY(QDir().mkpath(folder));
        // Returns the file type and size as seen through links (stat), or (0, -1) when nothing is
        // there. Comparing it before and after shows the damaged path was left untouched.
        const auto kind = [](const QString& path) {
            struct stat info {};
            return ::stat(QFile::encodeName(path).constData(), &info) == 0
                       ? std::pair(info.st_mode & S_IFMT, qint64(info.st_size))
                       : std::pair(mode_t(0), qint64(-1));
        };
        const QString key = QStringLiteral("showCodeInMenuBar.v1");
        // The cases are: a FIFO; a link to /dev/zero; a folder; a regular file one byte past the
        // bound; an absent file whose ".lock" companion is a FIFO; and a good file swapped for a
        // FIFO after opening.
        for (const QString damage : {"fifo", "device", "folder", "large", "lock", "later"}) {
            const QString path = folder + u'/' + damage + QStringLiteral(".conf");
            if (damage == u"fifo" || damage == u"later")
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            else if (damage == u"device")
                QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
            else if (damage == u"folder")
                QVERIFY(QDir().mkpath(path));
            else if (damage == u"large") {
                QFile large(path);
                QVERIFY(large.open(QIODevice::WriteOnly) && large.resize(UserDefaults::maximumFileSize + 1));
            }
            else if (damage == u"lock")
                QCOMPARE(::mkfifo(QFile::encodeName(path + QStringLiteral(".lock")).constData(), 0600), 0);
            std::optional<UserDefaults> defaults;
            if (damage == u"later") {
                // A good file replaced while the program runs: what was read
                // and set goes on from memory.
                QVERIFY(QFile::remove(path));
                // The FIFO made above is removed first, so the instance starts from no file and
                // its first write succeeds without a problem.
                defaults.emplace(path);
                defaults->setValue(QStringLiteral("kept"), 7);
                QVERIFY(!defaults->problem());
                QVERIFY(QFile::remove(path));
                QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
            } else {
                defaults.emplace(path);
                // In every other case the problem is known from construction, and nothing of the
                // damaged file is read in.
                QVERIFY2(defaults->problem(), qPrintable(damage));
                QVERIFY(!defaults->contains(key));
            }
            const auto before = kind(path);
            // The spy is attached after construction, so it counts only changes from here on. Only
            // "later" gains its problem during the write below, giving one signal; the others
            // already had theirs.
            QSignalSpy told(&*defaults, &UserDefaults::problemChanged);
            defaults->setValue(key, false);
            QCOMPARE(defaults->boolean(key), false);
            defaults->remove(key);
            QVERIFY(!defaults->contains(key));
            // The problem text names the settings path, so the user can tell which file is at
            // fault.
            QVERIFY2(defaults->problem() && defaults->problem()->contains(path), qPrintable(damage));
            QCOMPARE(told.size(), damage == u"later" ? 1 : 0);
            if (damage == u"later") QCOMPARE(defaults->integer(QStringLiteral("kept")), 7);
            // Type and size are unchanged, so neither the write nor the remove replaced or touched
            // the damaged file.
            QVERIFY2(kind(path) == before, qPrintable(damage));
            // In the lock case the settings file itself is never created.
            if (damage == u"lock") QVERIFY(!QFile::exists(path));
        }
    }

    // The settings file is read up to its bound, so a change that might
    // take it past is not written: the file and the key keep what they
    // held, and the problem is told. What a value takes in the file is
    // known before the write, whatever QSettings escapes in it.
    void aChangePastTheBoundIsNotWritten() {
        const QString folder = dir.filePath(QStringLiteral("bound"));
        QVERIFY(QDir().mkpath(folder));
        // All 256 byte values, so the byte-array value exercises every escape the file format may
        // need.
        QByteArray everyByte;
        for (int i = 0; i < 256; ++i)
            everyByte += char(i);
        const QList<QVariant> values{QStringLiteral("plain"),
                                     QStringLiteral("@at \"quoted\" back\\slash ;=, "),
                                     QStringLiteral("\x01"
                                                    "1f\t\n é € 😀 \x7f"
                                                    "abc"),
                                     everyByte +
                                         "\x01"
                                         "abc" +
                                         everyByte,
                                     QStringList{QStringLiteral("a,b"), QStringLiteral(" s "), {}},
                                     QStringList{},
                                     true,
                                     12345,
                                     QDateTime::currentDateTimeUtc()};
        const QStringList keys{QStringLiteral("key"), QStringLiteral("group/kéy €")};
        // For each key and value pair, a fresh file holding one other key isolates the growth
        // caused by this one entry. That growth must lie between leastWritten and mostWritten, so
        // the pre-write size check is never an underestimate.
        for (const QString& key : keys)
            for (const QVariant& value : values) {
                const QString path = folder + QStringLiteral("/one.conf");
                QFile::remove(path);
                UserDefaults defaults(path);
                defaults.setValue(QStringLiteral("before"), 1);
                const qint64 before = QFileInfo(path).size();
                QVERIFY(defaults.setValue(key, value));
                const qint64 grown = QFileInfo(path).size() - before;
                const QString tag = key + u' ' + value.toString();
                QVERIFY2(grown <= UserDefaults::mostWritten(key, value), qPrintable(tag));
                QVERIFY2(grown >= UserDefaults::leastWritten(value), qPrintable(tag));
            }

        const QString path = folder + QStringLiteral("/settings.conf");
        const QString key = QStringLiteral("usageStats.v1");
        // The whole number of MiB in the bound, multiplied by 1,000,000, lands just under the
        // bound. If the bound were 8 MiB, that is 8,000,000 bytes, leaving about 388,608 bytes,
        // too little for another MiB.
        const QByteArray large((UserDefaults::maximumFileSize >> 20) * 1000000, 'u');
        {
            UserDefaults defaults(path);
            QVERIFY(defaults.setValue(key, large));
            QVERIFY(defaults.setValue(QStringLiteral("small"), 1));
            QVERIFY(!defaults.problem());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray before = file.readAll();
        file.close();
        UserDefaults defaults(path);
        QVERIFY(!defaults.problem());
        QSignalSpy told(&defaults, &UserDefaults::problemChanged);
        // A new key of 1 MiB and a value 1 MiB longer for the existing key are both refused.
        QVERIFY(!defaults.setValue(QStringLiteral("more"), QByteArray(1 << 20, 'm')));
        QVERIFY(!defaults.setValue(key, large + QByteArray(1 << 20, 'u')));
        QVERIFY(defaults.problem() && defaults.problem()->contains(path));
        // Only one signal fires, since the first refusal sets the problem and the second leaves it
        // as it was.
        QCOMPARE(told.size(), 1);
        QVERIFY(!defaults.contains(QStringLiteral("more")));
        // The refused value is not kept in memory either: the key still holds the large value.
        QCOMPARE(defaults.data(key), large);
        QVERIFY(file.open(QIODevice::ReadOnly));
        QCOMPARE(file.readAll(), before);
        file.close();
        // A value that takes the place of a larger one is written.
        QVERIFY(defaults.setValue(key, large.left(large.size() - (1 << 20))));
        QVERIFY(defaults.setValue(QStringLiteral("more"), QByteArray(1 << 19, 'm')));
        QVERIFY(!defaults.problem());
        QVERIFY(QFileInfo(path).size() <= UserDefaults::maximumFileSize);
        // A fresh reader loads the file, still within the bound, without a problem.
        UserDefaults later(path);
        QVERIFY(!later.problem());
        QCOMPARE(later.data(QStringLiteral("more")), QByteArray(1 << 19, 'm'));
    }

    // The AutoFill identities, written by the program and by the credential
    // provider into the folder that may also hold the keyring file.
    void identityFileIsPrivate() {
        const QString folder = dir.filePath(QStringLiteral("identities/Quillet"));
        QVERIFY(QDir().mkpath(folder));
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        CredentialIdentityStore store(folder + QStringLiteral("/credential-identities.json"));
        // Even a default-constructed entry is written; the existing 0755 folder that holds the
        // file is tightened to 0700.
        QVERIFY(store.saveCredentialIdentities(
            {CredentialIdentityStore::OneTimeCodeIdentity{}}));
        QCOMPARE(modeOf(folder), mode_t(0700));
        QCOMPARE(modeOf(store.path()), mode_t(0600));
    }

    // Each file the program and the credential provider write, made a link
    // to a device (/dev/zero, also when run as root), a FIFO, a folder or
    // nothing: every write is refused with a sentence naming the file, and
    // what the link names is still what it was, with nothing beside it.
    void writersRefuseLinksToWhatIsNotAFile() {
        const QString root = dir.filePath(QStringLiteral("links"));
        QVERIFY(QDir().mkpath(root));
        const QString fifo = root + QStringLiteral("/fifo");
        QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
        const QString folder = root + QStringLiteral("/folder");
        QVERIFY(QDir().mkpath(folder));
        const QString nothing = root + QStringLiteral("/nothing/here");
        QVERIFY(QDir().mkpath(root + QStringLiteral("/nothing")));
        // lstat reports the target's own type without following links; for /dev/zero that is a
        // character device, and 0 means nothing is there.
        const auto kind = [](const QString& path) {
            struct stat info {};
            return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & S_IFMT
                                                                             : mode_t(0);
        };
        // Lists entries beside the target whose names start with the target's name followed by at
        // least one more character, such as a temporary or backup file a writer might leave.
        const auto strays = [](const QString& target) {
            const QFileInfo info(target);
            return info.dir().entryList({info.fileName() + QStringLiteral("?*")},
                                        QDir::AllEntries | QDir::Hidden | QDir::System);
        };
        const QByteArray oldConfig = qgetenv("XDG_CONFIG_HOME");
        const QString config = root + QStringLiteral("/config");
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(config));
        // XDG_CONFIG_HOME is pointed into the temporary folder, and its autostart folder is made,
        // before LoginItem's path is asked for. The old value is put back at the end.
        QVERIFY(QDir().mkpath(config + QStringLiteral("/autostart")));

        // Each target is paired with the type lstat must still report for it afterwards; 0 means
        // the target must still not exist.
        const QList<std::pair<QString, mode_t>> targets = {
            {QStringLiteral("/dev/zero"), S_IFCHR}, {fifo, S_IFIFO}, {folder, S_IFDIR}, {nothing, 0}};
        for (const auto& [target, was] : targets) {
            const QStringList writers = {"identities", "keychain", "settings", "autostart"};
            for (const QString& writer : writers) {
                const QString path = writer == u"autostart" ? LoginItem::desktopFilePath()
                                                            : root + u'/' + writer;
                QFile::remove(path);
                QVERIFY(QFile::link(target, path));
                const QString what = writer + QStringLiteral(" -> ") + target;
                // The check alone must refuse the link, with a sentence naming both the link and
                // what it points to.
                const std::optional<QString> sentence = RegularFile::writeRefusal(path);
                QVERIFY2(sentence && sentence->contains(path) && sentence->contains(target),
                         qPrintable(what));
                if (writer == u"identities") {
                    CredentialIdentityStore store(path);
                    QVERIFY2(!store.replaceCredentialIdentityEntries(
                                 {CredentialIdentityStore::OneTimeCodeIdentity{{}, "l", "r"}}),
                             qPrintable(what));
                } else if (writer == u"keychain") {
                    Keychain::FileBackend backend(path);
                    Keychain::Item item;
                    item.service = QStringLiteral("s");
                    item.account = QStringLiteral("a");
                    item.data = "secret";
                    QVERIFY2(backend.add(item) != Keychain::success, qPrintable(what));
                } else if (writer == u"settings") {
                    UserDefaults defaults(path);
                    defaults.setValue(QStringLiteral("key"), 1);
                    QVERIFY2(defaults.problem(), qPrintable(what));
                } else {
                    QString error;
                    QVERIFY2(!LoginItem::registerItem(&error), qPrintable(what));
                    // The login item's failure carries exactly the sentence writeRefusal gave.
                    QCOMPARE(error, *sentence);
                }
                // After the refused write, the path is still a link to the same target, the target
                // keeps its type, and no stray file has appeared beside it or inside the folder
                // target.
                QVERIFY2(QFileInfo(path).isSymLink(), qPrintable(what));
                QCOMPARE(QFileInfo(path).symLinkTarget(), target);
                QVERIFY2(kind(target) == was, qPrintable(what));
                QVERIFY2(strays(target).isEmpty(), qPrintable(what + ": " + strays(target).join(' ')));
                const QStringList inFolder = QDir(folder).entryList(
                    QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
                QVERIFY2(inFolder.isEmpty(), qPrintable(what + ": " + inFolder.join(' ')));
                QFile::remove(path);
            }
        }
        // A link to a regular file is written through, as before.
        const QString file = root + QStringLiteral("/file");
        QFile made(file);
        QVERIFY(made.open(QIODevice::WriteOnly));
        made.close();
        QVERIFY(QFile::link(file, root + QStringLiteral("/toFile")));
        // Neither a link to a regular file nor a path that does not exist is refused.
        QVERIFY(!RegularFile::writeRefusal(root + QStringLiteral("/toFile")));
        QVERIFY(!RegularFile::writeRefusal(root + QStringLiteral("/absent")));
        QVERIFY(CredentialIdentityStore(root + QStringLiteral("/toFile")).replaceCredentialIdentityEntries({}));
        // Writing through the link replaced neither the link nor its target: the target is still a
        // regular file.
        QCOMPARE(kind(file), mode_t(S_IFREG));
        qputenv("XDG_CONFIG_HOME", oldConfig);
    }
};

// These tests run without a GUI application.
QUILLET_TEST_GUILESS_MAIN(PrivateFilesTests)
#include "PrivateFilesTests.moc"
