/*
 * Tests FileBackend, the keychain that keeps its items as JSON in one file. It checks FileBackend
 * against MemoryBackend as the reference and against the file's own rules: the exact layout,
 * private permissions, refusal of any unreadable or malformed file, a size bound known before
 * writing, batches written with one rename, stale temporary files removed on open, and symbolic
 * links written through. Concurrency is tested with threads that share the file through two
 * backends, and with child processes. For those, main starts this same binary in the adder or
 * rewriter role, and one test kills rewriters mid-write to check that readers only ever see a
 * whole file.
 */
#include "platform/keychain/KeychainFile.h"
#include "tests/support/TestMain.h"

#include <QCryptographicHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>
#include <cstdio>
#include <functional>
#include <atomic>
#include <sys/file.h>
#include <sys/inotify.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

using namespace Keychain;

namespace {

// Role flags that main looks for as the first argument; the child then gets the keychain path and
// one more value.
const QString adderRole = QStringLiteral("--keychain-adder");
const QString rewriterRole = QStringLiteral("--keychain-rewriter");
// Enough interleaved writers' turns to lose one if the lock let two in, few
// enough that every write's flush to disk fits a loaded, sanitized run.
constexpr int addsPerWriter = 40;

// Builds an item from the given attributes. accessGroup is always "group", while itemClass and
// accessible keep their defaults, so tests that need other values set them afterwards.
Item item(const QString& service, const QString& account, const QByteArray& data,
          bool synchronizable = false, bool dataProtection = false) {
    Item i;
    i.service = service;
    i.account = account;
    i.accessGroup = QStringLiteral("group");
    i.synchronizable = synchronizable;
    i.dataProtection = dataProtection;
    i.data = data;
    return i;
}

// Builds a query that returns both attributes and data. A missing service or account leaves that
// attribute unconstrained, and all picks MatchLimit::all rather than one.
Query query(std::optional<QString> service, std::optional<QString> account = {},
            Synchronizable sync = Synchronizable::any, bool all = true) {
    Query q;
    q.service = std::move(service);
    q.account = std::move(account);
    q.synchronizable = sync;
    q.matchLimit = all ? Query::MatchLimit::all : Query::MatchLimit::one;
    q.returnAttributes = q.returnData = true;
    return q;
}

// Failure messages name items by attributes and a digest of the data, never the data.
QStringList describe(const Results& results) {
    QStringList out;
    // Each item becomes class/service/account/group/sync/accessible/protection/digest, the digest
    // being the first 8 hex digits of the data's SHA-256. Two lists compare equal only in the same
    // order with the same values in these fields; labels are not part of it.
    for (const Item& i : results)
        out << QStringLiteral("%1/%2/%3/%4/%5/%6/%7/%8")
                   .arg(i.itemClass, i.service, i.account, i.accessGroup)
                   .arg(i.synchronizable)
                   .arg(int(i.accessible))
                   .arg(i.dataProtection)
                   .arg(QCryptographicHash::hash(i.data, QCryptographicHash::Sha256)
                            .toHex()
                            .left(8));
    return out;
}

QByteArray contents(const QString& path) {
    QFile file(path);
    // A file that cannot be opened yields a marker text rather than empty bytes, so comparing
    // against an expected empty file still fails when the file is unreadable.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

mode_t modeOf(const QString& path) {
    struct stat info {};
    // stat follows symbolic links, so a link reports its target's mode. The result keeps the
    // permission, setuid, setgid and sticky bits, and is 0 when stat fails.
    return ::stat(QFile::encodeName(path).constData(), &info) == 0 ? info.st_mode & 07777 : 0;
}

QStringList leftovers(const QString& folder) {
    // Temporary files carry a .tmp- suffix after the keychain's name; Hidden is included so that a
    // name starting with a dot is still listed.
    return QDir(folder).entryList({QStringLiteral("*.tmp-*")}, QDir::Files | QDir::Hidden);
}

// Runs `write` with the process's file size limit at `bytes`: writes past it
// fail (SIGXFSZ ignored, as EFBIG).
template <typename Write> auto withFileSizeLimit(qint64 bytes, Write write) {
    // Only the soft limit changes; the hard limit is kept, so the old soft limit can be put back
    // afterwards.
    rlimit old{};
    ::getrlimit(RLIMIT_FSIZE, &old);
    const rlimit limited{rlim_t(bytes), old.rlim_max};
    // SIGXFSZ would otherwise end the process. With it ignored, the write that crosses the limit
    // fails with EFBIG instead, and the callers expect the backend to report that as ioError.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    ::setrlimit(RLIMIT_FSIZE, &limited);
    const auto result = write();
    ::setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);
    return result;
}

QByteArray generation(int g) {
    // A 4096-byte value made of the generation number and a colon, padded with a letter that
    // cycles through the alphabet. For example, g = 3 gives "3:" then 4094 'd's, and g = 29 gives
    // "29:" then 4093 'd's. Readers get g back by splitting at the colon.
    return (QByteArray::number(g) + ':').leftJustified(4096, char('a' + g % 26));
}

// Child process: adds 100 items of its own, updating every third right away.
int runAdder(const QString& path, const QString& worker) {
    FileBackend backend(path);
    // Adds addsPerWriter items whose data is their own account name, worker-i. Items with i
    // divisible by 3 are updated to "updated" right away, so the parent can predict every item's
    // final data.
    for (int i = 0; i < addsPerWriter; ++i) {
        const QString account = worker + '-' + QString::number(i);
        Status status = backend.add(item(QStringLiteral("race"), account, account.toUtf8()));
        if (status == success && i % 3 == 0)
            status = backend.update(query(QStringLiteral("race"), account), "updated");
        // Any failed status ends the child with exit code 2 and reports it on stderr, which the
        // parent forwards to its own log.
        if (status != success) {
            std::fprintf(stderr, "status %d at %d\n", int(status), i);
            return 2;
        }
    }
    return 0;
}

// Child process: rewrites all "big" items with generation after generation and
// reports each one written, until killed.
int runRewriter(const QString& path, int first) {
    FileBackend backend(path);
    QElapsedTimer timer;
    timer.start();
    // The loop ends by itself after 20 seconds if the child is not killed first.
    for (int g = first; timer.elapsed() < 20000; ++g) {
        if (backend.update(query(QStringLiteral("big")), generation(g)) != success) return 2;
        // The generation is printed only after update returns success, and flushed at once. The
        // parent's last line read is therefore the newest generation known to be committed, though
        // one more may have reached the file before the kill.
        std::printf("%d\n", g);
        std::fflush(stdout);
    }
    return 0;
}

} // namespace

// Every test gets its own keychain path inside one temporary directory that lasts the whole run.
class KeychainFileTests : public QObject {
    Q_OBJECT

    QTemporaryDir dir;
    QString path;
    // Incremented by init before each test function and each data row, so rows never share a
    // folder.
    int runs = 0;

private slots:
    // A folder of its own per test and data row; it does not exist yet.
    void init() { path = dir.filePath(QStringLiteral("%1/keychain.json").arg(++runs)); }

    // Every step runs against the in-memory reference and against a fresh
    // FileBackend on the same file, so what is compared went through the file.
    void behavesLikeMemoryBackend() {
        const QString s1 = QStringLiteral("s1"), s2 = QStringLiteral("s2");
        const QString alice = QStringLiteral("alice"), bob = QStringLiteral("bob");
        // Data with a NUL, a 0xff byte, a newline, a quote, a backslash and '=' checks that
        // arbitrary bytes survive the file's encoding.
        Item binary = item(s2, alice, QByteArray("\0\xff\n\"\\=", 6));
        binary.accessible = Accessibility::afterFirstUnlock;
        Item otherClass = item(s1, alice, "x");
        // An item of class inet, which the file must store and return under that class.
        otherClass.itemClass = QStringLiteral("inet");
        // Empty data and a cleared access group are the edge cases for both fields.
        Item emptyGroup = item(s1, QStringLiteral("carol"), QByteArray());
        emptyGroup.accessGroup.clear();
        // Queries by account alone, with useDataProtection set and data not requested.
        Query attributesOnly = query({}, alice, Synchronizable::any);
        attributesOnly.useDataProtection = true;
        attributesOnly.returnData = false;
        Query nothingAsked = query(s2);
        // Asks for neither attributes nor data.
        nothingAsked.returnAttributes = nothingAsked.returnData = false;
        Query byGroup = query({});
        // byGroup differs from query({}) only in an accessGroup set to a null QString.
        byGroup.accessGroup = QString();

        using Step = std::function<Status(Backend&, Results*)>;
        const auto add = [](Item i) {
            return Step([i](Backend& b, Results*) { return b.add(i); });
        };
        const auto copy = [](Query q) {
            return Step([q](Backend& b, Results* r) { return b.copyMatching(q, r); });
        };
        const auto update = [](Query q, QByteArray d) {
            return Step([=](Backend& b, Results*) { return b.update(q, d); });
        };
        const auto remove = [](Query q) {
            return Step([q](Backend& b, Results*) { return b.remove(q); });
        };
        // The first three steps run on an empty store. Later adds include one with the same
        // service, account and sync flag as an earlier one. Queries split by sync flag and match
        // limit, some updates match nothing, and a remove is repeated once its items are gone, so
        // error statuses are compared as well as results.
        const QList<Step> steps = {
            copy(query({})),
            update(query({}), "x"),
            remove(query({})),
            add(item(s1, alice, "a1")),
            add(item(s1, bob, "b1", true)),
            add(item(s1, alice, "c1", false, true)),
            add(binary),
            add(emptyGroup),
            add(otherClass),
            add(item(s1, alice, "dup")),
            add(item(s1, alice, "a2", true)),
            copy(query({})),
            copy(query(s1, {}, Synchronizable::deviceLocal, false)),
            copy(query(s1, {}, Synchronizable::yes)),
            copy(attributesOnly),
            copy(nothingAsked),
            Step([](Backend& b, Results*) { return b.copyMatching(query({}), nullptr); }),
            update(query(s1, alice), "a3"),
            update(query(s1, QStringLiteral("nobody")), "x"),
            update(byGroup, "e2"),
            copy(query({})),
            remove(query(s1, {}, Synchronizable::yes)),
            remove(query(s1, {}, Synchronizable::yes)),
            remove(query({}, alice, Synchronizable::deviceLocal)),
            add(item(s1, alice, "a4")),
            copy(query({})),
            copy(query({}, {}, Synchronizable::any, false)),
            copy(attributesOnly),
        };
        MemoryBackend memory;
        for (int n = 0; n < steps.size(); ++n) {
            // A new FileBackend for each step means nothing carries over in memory: every state
            // compared here was read back from the file.
            FileBackend file(path);
            // Both result lists start with a sentinel item. Whatever a backend does with the list
            // it is handed, whether clearing, appending or leaving it alone, must therefore match
            // the reference.
            Results expected{item(QStringLiteral("sentinel"), {}, {})}, actual = expected;
            QCOMPARE(steps[n](file, &actual), steps[n](memory, &expected));
            // A mismatch puts the step's index into the failure message.
            QVERIFY2(describe(actual) == describe(expected), qPrintable(QString::number(n)));
        }
    }

    void missingFileAndPermissions() {
        FileBackend backend(path);
        Results results;
        // Before any add there is no file, and every lookup, update and remove reports
        // itemNotFound rather than an error.
        QCOMPARE(backend.copyMatching(query({}), &results), itemNotFound);
        QCOMPARE(backend.update(query({}), "x"), itemNotFound);
        QCOMPARE(backend.remove(query({})), itemNotFound);
        QVERIFY(!QFileInfo::exists(QFileInfo(path).path())); // lookups leave nothing behind

        // With a zero umask nothing masks the modes the backend asks for, so the checks below see
        // exactly what it requested.
        const mode_t oldMask = ::umask(0);
        const Status added = backend.add(item(QStringLiteral("s"), QStringLiteral("a"), "secret"));
        ::umask(oldMask);
        QCOMPARE(added, success);
        // Folder 0700, then the file and its .lock at 0600: only the owner can reach the keychain.
        QCOMPARE(modeOf(QFileInfo(path).path()), mode_t(0700));
        QCOMPARE(modeOf(path), mode_t(0600));
        QCOMPARE(modeOf(path + ".lock"), mode_t(0600));
        // A rewrite takes the file back to private even if someone widened it.
        QVERIFY(
            QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther));
        // Before this update the file is 0604 because other-read was added; the update must still
        // succeed and restore 0600.
        QCOMPARE(backend.update(query({}), "new"), success);
        QCOMPARE(modeOf(path), mode_t(0600));
    }

    // The credential-provider host reads and writes this layout too.
    void fileLayout() {
        // Data starting with byte 0x01, both flags true, a non-default accessibility and a
        // non-ASCII label cover every field of the layout.
        Item written = item(QStringLiteral("s"), QStringLiteral("a"), "\x01secret", true, true);
        written.accessible = Accessibility::afterFirstUnlock;
        written.label = QStringLiteral("example.com \u2014 alice");
        QCOMPARE(FileBackend(path).add(written), success);
        // Reads the raw JSON, not through the backend: version 1, and an items array whose object
        // holds each field under a fixed key, with data in base64.
        const QJsonObject root = QJsonDocument::fromJson(contents(path)).object();
        QCOMPARE(root.value("version").toInt(), 1);
        const QJsonObject stored = root.value("items").toArray().at(0).toObject();
        QCOMPARE(stored, (QJsonObject{{"class", "genp"},
                                      {"service", "s"},
                                      {"account", "a"},
                                      {"accessGroup", "group"},
                                      {"synchronizable", true},
                                      {"accessible", "afterFirstUnlock"},
                                      {"dataProtection", true},
                                      {"label", "example.com \u2014 alice"},
                                      {"data", QString::fromLatin1(written.data.toBase64())}}));
        Results read;
        Query q = query({});
        q.useDataProtection = true;
        QCOMPARE(FileBackend(path).copyMatching(q, &read), success);
        QVERIFY(read == Results{written});

        // Brackets, quotes and escapes inside the texts, and the file's
        // layout not its own.
        QJsonObject tricky = stored;
        tricky["label"] = QStringLiteral("a \"}] {[\\\" \u00e9");
        QFile trickyFile(path);
        QVERIFY(trickyFile.open(QIODevice::WriteOnly));
        // Compact JSON with items written before version, and the same item listed twice, written
        // straight to the file rather than by the backend.
        trickyFile.write(QJsonDocument(QJsonObject{{"items", QJsonArray{tricky, tricky}}, {"version", 1}})
                             .toJson(QJsonDocument::Compact));
        trickyFile.close();
        read.clear();
        QCOMPARE(FileBackend(path).copyMatching(q, &read), success);
        QCOMPARE(read.size(), 2);
        QCOMPARE(read[1].label, tricky["label"].toString());
        QCOMPARE(read[1].data, written.data);

        // Files written before items had labels still read, without one.
        QJsonObject unlabelled = stored;
        unlabelled.remove("label");
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(QJsonDocument(QJsonObject{{"version", 1}, {"items", QJsonArray{unlabelled}}}).toJson());
        file.close();
        // read still holds the two items from before. The comparison below passes only if
        // copyMatching replaces what the list held.
        QCOMPARE(FileBackend(path).copyMatching(q, &read), success);
        // A missing label reads back as an empty one.
        written.label.clear();
        QVERIFY(read == Results{written});
    }

    // Each row holds the file's bytes and the status every operation must return. decodeFailed is
    // for content that is not a valid version-1 keychain, and notAvailable is for a file that
    // cannot be read at all.
    void unusableFileStopsEveryOperation_data() {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("expected");
        const QByteArray good =
            R"({"version":1,"items":[{"class":"genp","service":"s","account":"a",)"
            R"("accessGroup":"g","synchronizable":false,"accessible":"whenUnlocked",)"
            R"("dataProtection":false,"data":"eA=="}]})";
        // Checks that the base text is valid, so each row fails only because of its one change.
        QVERIFY(QJsonDocument::fromJson(good).isObject());
        // Copies good and replaces one fragment, so each malformed row differs from valid text in
        // a single place.
        const auto broken = [&](const char* from, const char* to) {
            return QByteArray(good).replace(from, to);
        };
        QTest::newRow("garbage") << QByteArray("\0\x01 not json", 12) << int(decodeFailed);
        QTest::newRow("empty") << QByteArray() << int(decodeFailed);
        QTest::newRow("truncated") << good.left(good.size() / 2) << int(decodeFailed);
        QTest::newRow("array") << QByteArray("[]") << int(decodeFailed);
        QTest::newRow("newer version")
            << broken("\"version\":1", "\"version\":2") << int(decodeFailed);
        QTest::newRow("items not a list")
            << QByteArray(R"({"version":1,"items":{}})") << int(decodeFailed);
        QTest::newRow("flag as text")
            << broken(":false,\"acc", ":\"no\",\"acc") << int(decodeFailed);
        QTest::newRow("field missing") << broken("\"service\":\"s\",", "") << int(decodeFailed);
        QTest::newRow("data not base64") << broken("eA==", "e!A=") << int(decodeFailed);
        QTest::newRow("unknown accessibility")
            << broken("whenUnlocked", "always") << int(decodeFailed);
        // The items are read one by one from their text: the text between
        // and around them is held to JSON's rules all the same.
        const QByteArray one = good.mid(22, good.size() - 24);
        // twice is valid JSON that lists the item two times; it is the base for the missing-comma
        // row.
        const QByteArray twice = good.left(22) + one + "," + one + "]}";
        QVERIFY(QJsonDocument::fromJson(twice).isObject());
        QTest::newRow("items without a comma")
            << QByteArray(twice).replace("},{", "} {") << int(decodeFailed);
        QTest::newRow("a comma after the last item") << broken("}]}", "},]}") << int(decodeFailed);
        QTest::newRow("an item that is no object") << broken("[{", "[1,{") << int(decodeFailed);
        QTest::newRow("a bracket of the other kind") << broken("==\"}]", "==\"]]") << int(decodeFailed);
        QTest::newRow("text after the end") << good + "{}" << int(decodeFailed);
        // The bytes go unused here: the keychain path itself is made a directory.
        QTest::newRow("folder at path") << QByteArray() << int(notAvailable);
        // The file is valid but made write-only for its owner.
        QTest::newRow("no read permission") << good << int(notAvailable);
    }
    void unusableFileStopsEveryOperation() {
        QFETCH(QByteArray, bytes);
        QFETCH(int, expected);
        const QString tag = QTest::currentDataTag();
        if (tag == "no read permission" && ::geteuid() == 0)
            QSKIP("root reads files without read permission");
        // For the folder row the keychain path itself is created as a directory; for every other
        // row only its parent is.
        QVERIFY(QDir().mkpath(tag == "folder at path" ? path : QFileInfo(path).path()));
        if (tag != "folder at path") {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
            file.close();
            if (tag == "no read permission") QVERIFY(file.setPermissions(QFile::WriteOwner));
        }
        // The mode is captured before any call, so the later check shows that no operation, add
        // and update included, rewrote or re-permissioned the file.
        const mode_t mode = modeOf(path);
        FileBackend backend(path);
        Results results;
        QCOMPARE(int(backend.copyMatching(query({}), &results)), expected);
        QCOMPARE(int(backend.add(item(QStringLiteral("n"), QStringLiteral("n"), "n"))), expected);
        QCOMPARE(int(backend.update(query({}), "n")), expected);
        QCOMPARE(int(backend.remove(query({}))), expected);
        QCOMPARE(modeOf(path), mode);
        // The contents are compared only where the test itself can read them.
        if (tag != "no read permission" && tag != "folder at path") QCOMPARE(contents(path), bytes);
        QCOMPARE(leftovers(QFileInfo(path).path()), QStringList());
    }

    // A file size limit makes the write of the temporary file fail part way.
    void failedWriteKeepsOldFile() {
        FileBackend backend(path);
        QCOMPARE(backend.add(item(QStringLiteral("s"), QStringLiteral("small"), "x")), success);
        const QByteArray before = contents(path);
        // The limit leaves 1024 bytes above the current file size, far below the encoded 64 KiB
        // item, so writing the temporary file runs into it.
        const Status status = withFileSizeLimit(before.size() + 1024, [&] {
            return backend.add(item(QStringLiteral("s"), QStringLiteral("big"), QByteArray(65536, 'b')));
        });
        QCOMPARE(status, ioError);
        QCOMPARE(contents(path), before);
        QCOMPARE(leftovers(QFileInfo(path).path()), QStringList());
        // The failed add is also absent from later reads through the same backend, so nothing of
        // it was kept in memory either.
        QCOMPARE(backend.copyMatching(query({}, QStringLiteral("big")), nullptr), itemNotFound);
    }

    // The file is read up to its bound, so no write makes it larger: the
    // size is known before anything is written, to the byte, for texts of
    // every kind the encoder escapes; a change past it fails whole and the
    // file keeps its items.
    void aWritePastTheBoundIsRefused() {
        QList<Item> items{item(QStringLiteral("s"), QStringLiteral("plain"), "x")};
        // Service, account and label hold quotes, backslashes, control characters, non-ASCII and
        // astral characters, U+2028 and DEL, with 1000 0xff data bytes.
        Item escaped = item(QStringLiteral("quote \" back \\ tab \t"),
                            QStringLiteral("\x01\x1f 1f é € 😀 \u2028"), QByteArray(1000, '\xff'));
        escaped.label = QStringLiteral("Ünïcode\n%1").arg(QString(300, QChar(0x7f)));
        items.append(escaped);
        for (int i = 0; i < 3000; ++i)
            items.append(item(QStringLiteral("many"), QStringLiteral("n%1").arg(i),
                              QByteArray(i % 97, 'd')));
        // For the empty list, the first two items and all 3002, encodedFits must accept exactly
        // the encoded size and reject one byte less, so its prediction equals encode's output to
        // the byte.
        for (const QList<Item>& list : {QList<Item>(), items.mid(0, 2), items}) {
            const qint64 size = FileBackend::encode(list).size();
            QVERIFY(FileBackend::encodedFits(list, size));
            QVERIFY(!FileBackend::encodedFits(list, size - 1));
        }

        FileBackend backend(path);
        QCOMPARE(backend.add(item(QStringLiteral("s"), QStringLiteral("small"), "x")), success);
        const QByteArray before = contents(path);
        // Its text in the file takes a third more than its bytes.
        const Item big = item(QStringLiteral("s"), QStringLiteral("big"),
                              QByteArray(FileBackend::maximumFileSize / 4 * 3, 'b'));
        // maximumFileSize / 4 * 3 bytes encode to maximumFileSize / 4 * 4 base64 characters. The
        // data alone nearly fills the bound, and the rest of the file pushes it over.
        QCOMPARE(backend.add(big), tooLarge);
        // Both entries of the batch are refused, even the small one: a batch past the bound fails
        // as a whole.
        QCOMPARE(backend.upsert({{query(QStringLiteral("s"), QStringLiteral("new")),
                                  item(QStringLiteral("s"), QStringLiteral("new"), "n")},
                                 {query(QStringLiteral("s"), QStringLiteral("big")), big}}),
                 QList<Status>(2, tooLarge));
        QCOMPARE(backend.update(query(QStringLiteral("s"), QStringLiteral("small")), big.data),
                 tooLarge);
        QCOMPARE(contents(path), before);
        QCOMPARE(leftovers(QFileInfo(path).path()), QStringList());
        Results all;
        QCOMPARE(backend.copyMatching(query(QStringLiteral("s")), &all), success);
        QCOMPARE(all.size(), 1);
        QCOMPARE(all.first().data, QByteArray("x"));
        // Just within the bound is written, and read back.
        Item fits = item(QStringLiteral("s"), QStringLiteral("fits"), {});
        // empty is the encoded size with fits holding no data, which leaves maximumFileSize -
        // empty characters for its base64. Taking a quarter of that, rounded down and times 3, in
        // bytes encodes to at most that many characters, losing fewer than 4 to rounding.
        const qint64 empty =
            FileBackend::encode({item(QStringLiteral("s"), QStringLiteral("small"), "x"), fits})
                .size();
        fits.data = QByteArray((FileBackend::maximumFileSize - empty) / 4 * 3, 'f');
        QCOMPARE(backend.add(fits), success);
        QVERIFY(QFileInfo(path).size() <= FileBackend::maximumFileSize);
        // The file ends just under the bound, so the backend accepted a write that used almost all
        // of it.
        QVERIFY(QFileInfo(path).size() > FileBackend::maximumFileSize - 8);
        QCOMPARE(backend.copyMatching(query(QStringLiteral("s")), &all), success);
        QCOMPARE(all.size(), 2);
    }

    // A batch reads the file once and writes it once (one rename into
    // place), each write with its own status; a batch that cannot be
    // flushed leaves the old file and fails every write.
    void batchIsOneWrite() {
        FileBackend backend(path);
        QCOMPARE(backend.add(item(QStringLiteral("s"), QStringLiteral("existing"), "old")), success);
        Item collides = item(QStringLiteral("s"), QStringLiteral("collides"), "c");
        QCOMPARE(backend.add(collides), success);
        // The batch is 1000 new accounts, an update of "existing", and then an add of collides.
        QList<Upsert> batch;
        for (int i = 0; i < 1000; ++i) {
            const QString account = QStringLiteral("new %1").arg(i);
            batch.append({query(QStringLiteral("s"), account), item(QStringLiteral("s"), account, "n")});
        }
        batch.append({query(QStringLiteral("s"), QStringLiteral("existing")),
                      item(QStringLiteral("s"), QStringLiteral("existing"), "updated")});
        // Its query does not find the item its add would collide with.
        Query elsewhere = query(QStringLiteral("s"), QStringLiteral("collides"));
        // With useDataProtection set, the test expects this query to miss the stored item, so the
        // upsert becomes an add that hits duplicateItem.
        elsewhere.useDataProtection = true;
        batch.append({elsewhere, collides});

        // Watches the folder for files moved into it: each rename of a temporary file onto the
        // keychain's name is one IN_MOVED_TO event.
        const int watcher = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        QVERIFY(watcher >= 0);
        QVERIFY(::inotify_add_watch(watcher, QFile::encodeName(QFileInfo(path).path()).constData(),
                                    IN_MOVED_TO) >= 0);
        const QList<Status> statuses = backend.upsert(batch);
        int renames = 0;
        char buffer[4096];
        // The read on the nonblocking descriptor fails once the queue is empty, which ends the
        // loop. Each event is a header followed by len bytes of name.
        for (ssize_t got; (got = ::read(watcher, buffer, sizeof buffer)) > 0;)
            for (char* at = buffer; at < buffer + got;) {
                const auto* event = reinterpret_cast<inotify_event*>(at);
                // Only events that name the keychain file count; len is 0 for events on the folder
                // itself.
                renames += event->len && QByteArray(event->name) == QFileInfo(path).fileName().toUtf8();
                at += sizeof(inotify_event) + event->len;
            }
        ::close(watcher);
        QCOMPARE(renames, 1);
        // 1000 adds and one update succeed and only the colliding add fails, so the store holds 2
        // + 1000 = 1002 items.
        QCOMPARE(statuses.size(), 1002);
        QCOMPARE(statuses.count(success), 1001);
        QCOMPARE(statuses.last(), duplicateItem);
        Results all;
        QCOMPARE(backend.copyMatching(query(QStringLiteral("s")), &all), success);
        QCOMPARE(all.size(), 1002);
        QCOMPARE(std::count_if(all.begin(), all.end(), [](const Item& i) { return i.data == "updated"; }),
                 1);

        // A file size limit: nothing of the batch is written.
        const QByteArray before = contents(path);
        // As in failedWriteKeepsOldFile, 1024 spare bytes cannot hold 64 KiB. The batch's single
        // write fails, so both entries report ioError.
        const QList<Status> failed = withFileSizeLimit(before.size() + 1024, [&] {
            return backend.upsert(
                {{query(QStringLiteral("s"), QStringLiteral("big")),
                  item(QStringLiteral("s"), QStringLiteral("big"), QByteArray(65536, 'b'))},
                 {query(QStringLiteral("s"), QStringLiteral("small")),
                  item(QStringLiteral("s"), QStringLiteral("small"), "x")}});
        });
        QCOMPARE(failed, QList<Status>(2, ioError));
        QCOMPARE(contents(path), before);
        QCOMPARE(leftovers(QFileInfo(path).path()), QStringList());
    }

    // The temporary file of a writer that was killed holds every secret: it
    // goes when the backend is opened, not at some later write. A live
    // writer's (it holds the lock) is never touched.
    void openingRemovesStaleTemporaryFiles() {
        FileBackend backend(path);
        QCOMPARE(backend.add(item(QStringLiteral("s"), QStringLiteral("a"), "secret")), success);
        const QString folder = QFileInfo(path).path();
        // A stale temporary file holding a copy of the keychain, named so that leftovers lists it.
        const QString stale = path + QStringLiteral(".tmp-abc123");
        QFile file(stale);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(contents(path)) > 0);
        file.close();
        const QByteArray before = contents(path);

        // The lock file already exists from the add; holding an exclusive flock on it stands in
        // for a live writer.
        QFile lock(path + ".lock");
        QVERIFY(lock.open(QIODevice::ReadOnly));
        QCOMPARE(::flock(lock.handle(), LOCK_EX), 0);
        std::atomic<bool> opened = false;
        // open runs on another thread because it waits for the lock.
        std::thread opener([&] {
            QCOMPARE(FileBackend(path).open(), success);
            opened = true;
        });
        // After 100 ms open is still waiting and the stale file is untouched, which shows that
        // removal happens only under the lock.
        QTest::qWait(100);
        QVERIFY(!opened);
        QCOMPARE(leftovers(folder), QStringList({QFileInfo(stale).fileName()}));
        ::flock(lock.handle(), LOCK_UN);
        opener.join();
        QCOMPARE(leftovers(folder), QStringList());
        QCOMPARE(contents(path), before);
    }

    // A symbolic link at the file's place is written through: the file it
    // points to changes, the link stays. One that points nowhere stops every
    // operation instead of being replaced by a new, empty keychain.
    void symbolicLinkIsWrittenThrough() {
        const QString folder = QFileInfo(path).path();
        // A folder outside the test's own one, named after the same run number.
        const QString elsewhere = dir.filePath(QStringLiteral("%1-elsewhere").arg(runs));
        QVERIFY(QDir().mkpath(folder) && QDir().mkpath(elsewhere));
        const QString target = elsewhere + QStringLiteral("/real.json");
        // A separate backend creates the target file and the folder's permissions.
        QCOMPARE(FileBackend(target).add(item(QStringLiteral("s"), QStringLiteral("first"), "1")),
                 success);
        // path becomes a symbolic link to target.
        QVERIFY(QFile::link(target, path));

        FileBackend backend(path);
        QCOMPARE(backend.add(item(QStringLiteral("s"), QStringLiteral("second"), "2")), success);
        QCOMPARE(backend.upsert({{query(QStringLiteral("s"), QStringLiteral("first")),
                                  item(QStringLiteral("s"), QStringLiteral("first"), "one")}}),
                 QList<Status>{success});
        QVERIFY(QFileInfo(path).isSymLink());
        QCOMPARE(QFileInfo(path).symLinkTarget(), target);
        QCOMPARE(modeOf(elsewhere), mode_t(0700)); // tightened by the backend that keeps its file there
        Results all;
        QCOMPARE(FileBackend(target).copyMatching(query(QStringLiteral("s")), &all), success);
        QCOMPARE(all.size(), 2);
        QCOMPARE(leftovers(folder), QStringList());
        QCOMPARE(leftovers(elsewhere), QStringList());

        // Removing the target leaves path as a dangling link.
        QVERIFY(QFile::remove(target));
        QCOMPARE(backend.copyMatching(query({}), &all), notAvailable);
        QCOMPARE(backend.add(item(QStringLiteral("s"), QStringLiteral("third"), "3")), notAvailable);
        QCOMPARE(backend.upsert({{query({}), item(QStringLiteral("s"), QStringLiteral("x"), "x")}}),
                 QList<Status>{notAvailable});
        // The link is still in place and no new target was created.
        QVERIFY(QFileInfo(path).isSymLink());
        QVERIFY(!QFileInfo::exists(target));
    }

    void threadsDoNotLoseWrites() {
        // Two backends share one path, so no write may be lost between them, nor between threads
        // using the same one.
        FileBackend first(path), second(path);
        std::vector<std::thread> threads;
        for (int t = 0; t < 4; ++t)
            threads.emplace_back([&, t] {
                // Even threads use first and odd ones use second, 25 accounts each, 100 in all.
                Backend& backend = t % 2 ? second : first;
                for (int i = 0; i < 25; ++i) {
                    const QString account = QStringLiteral("t%1-%2").arg(t).arg(i);
                    // Statuses are not checked here; only the final contents are.
                    backend.add(item(QStringLiteral("race"), account, "added"));
                    if (i % 2) backend.update(query(QStringLiteral("race"), account), "updated");
                }
            });
        for (std::thread& thread : threads)
            thread.join();
        Results all;
        QCOMPARE(first.copyMatching(query(QStringLiteral("race")), &all), success);
        QCOMPARE(all.size(), 100);
        for (const Item& i : all)
            QVERIFY(i.data == (i.account.section('-', 1).toInt() % 2 ? "updated" : "added"));
    }

    void processesDoNotLoseWrites() {
        std::vector<std::unique_ptr<QProcess>> children;
        for (int w = 0; w < 4; ++w) {
            children.push_back(std::make_unique<QProcess>());
            // The children's stderr goes to this process, so an adder's failure report shows in
            // the test log.
            children.back()->setProcessChannelMode(QProcess::ForwardedErrorChannel);
            // Each child is this binary in the adder role, with worker names w0 to w3.
            children.back()->start(QCoreApplication::applicationFilePath(),
                                   {adderRole, path, QStringLiteral("w%1").arg(w)});
        }
        for (auto& child : children) {
            // Each child gets up to 180 s; a nonzero exit means one of its adds or updates failed.
            QVERIFY(child->waitForFinished(180000));
            QCOMPARE(child->exitStatus(), QProcess::NormalExit);
            QCOMPARE(child->exitCode(), 0);
        }
        // The file must still be one valid JSON object after the concurrent writers finish.
        QVERIFY(QJsonDocument::fromJson(contents(path)).isObject());
        Results all;
        QCOMPARE(FileBackend(path).copyMatching(query(QStringLiteral("race")), &all), success);
        QCOMPARE(all.size(), 4 * addsPerWriter);
        QSet<QString> accounts;
        for (const Item& i : all) {
            accounts.insert(i.account);
            // For example, w2-3 has i = 3, which is divisible by 3, so it holds "updated"; w2-4
            // holds its own name.
            const bool updated = i.account.section('-', 1).toInt() % 3 == 0;
            QVERIFY(i.data == (updated ? QByteArray("updated") : i.account.toUtf8()));
        }
        // 4 writers of addsPerWriter items each must give that many distinct accounts: none lost
        // or duplicated.
        QCOMPARE(accounts.size(), 4 * addsPerWriter);
    }

    void killedWriterLeavesOldOrNewFile() {
        FileBackend backend(path);
        // 200 items of 4096-byte data make each rewrite a large write of the whole file.
        for (int i = 0; i < 200; ++i)
            QCOMPARE(backend.add(item(QStringLiteral("big"), QString::number(i), generation(0))),
                     success);
        int current = 0;
        for (int round = 0; round < 10; ++round) {
            // Each round starts a rewriter at the generation after the one the file holds.
            QProcess child;
            child.start(QCoreApplication::applicationFilePath(),
                        {rewriterRole, path, QString::number(current + 1)});
            QVERIFY(child.waitForReadyRead(10000)); // it got the lock and wrote once
            // Until the kill, read the file the way a reader that does not take
            // the lock would: it must always find a whole file.
            QDeadlineTimer killAt(QRandomGenerator::global()->bounded(5, 100));
            while (!killAt.hasExpired())
                QVERIFY2(QJsonDocument::fromJson(contents(path)).isObject(), "torn file seen");
            // QProcess::kill sends SIGKILL, so the writer gets no chance to clean up.
            child.kill();
            QVERIFY(child.waitForFinished(5000));
            const QList<QByteArray> reported = child.readAllStandardOutput().trimmed().split('\n');
            // lastReported is the newest generation the child printed after a successful update.
            const int lastReported = reported.last().toInt();

            Results all;
            QCOMPARE(backend.copyMatching(query(QStringLiteral("big")), &all), success);
            QCOMPARE(all.size(), 200);
            current = all.first().data.split(':').first().toInt();
            // The file holds either that generation, or the next one if its rename landed before
            // the print.
            QVERIFY2(current == lastReported || current == lastReported + 1, "neither old nor new");
            // Every item carries the same generation, so no rewrite was applied in part.
            for (const Item& i : all)
                QVERIFY(i.data == generation(current));

            QFile lock(path + ".lock");
            QVERIFY(lock.open(QIODevice::ReadOnly));
            // A nonblocking exclusive lock must succeed at once, because the killed writer's flock
            // ended with its process.
            QCOMPARE(::flock(lock.handle(), LOCK_EX | LOCK_NB), 0);
        }
        // The next write clears the temporary files the killed writers left.
        QCOMPARE(backend.update(query(QStringLiteral("big")), generation(current + 1)), success);
        QCOMPARE(leftovers(QFileInfo(path).path()), QStringList());
    }
};

// With a role flag and exactly two more arguments the binary acts as a child process; otherwise it
// runs the tests.
int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() == 4 && args[1] == adderRole) return runAdder(args[2], args[3]);
    if (args.size() == 4 && args[1] == rewriterRole) return runRewriter(args[2], args[3].toInt());
    TestSupport::Guarded<KeychainFileTests> tests;
    return QTest::qExec(&tests, argc, argv);
}

#include "KeychainFileTests.moc"
