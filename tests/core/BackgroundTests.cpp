// The background helper's promises: an outcome reaches its receiver on the
// receiver's thread, in the order the work finished; a receiver destroyed
// first hears nothing, and nothing of it is touched; work that throws is told
// as a failure instead of ending the program.
#include "core/Background.h"

#include <QSemaphore>
#include <QTest>
#include <QThreadPool>

#include <atomic>
#include <memory>
#include <optional>
#include <stdexcept>
#include <vector>

namespace {

// Long enough for a loaded machine under the sanitizers; never reached when
// the helper keeps its word.
constexpr int generous = 60'000;

} // namespace

class BackgroundTests : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() {
        // The first task below waits for the second to be told: two workers.
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->setMaxThreadCount(qMax(2, pool->maxThreadCount()));
    }

    void outcomesArriveOnTheReceiversThreadAsTheWorkFinishes() {
        QObject receiver;
        QSemaphore secondTold;
        std::atomic<QThread*> workedOn = nullptr;
        QList<int> told;
        QList<QThread*> toldOn;
        Background::run(
            &receiver,
            [&] {
                workedOn = QThread::currentThread();
                return secondTold.tryAcquire(1, generous) ? 1 : -1;
            },
            [&](const Background::Finished<int>& outcome) {
                told.append(outcome.value());
                toldOn.append(QThread::currentThread());
            });
        Background::run(&receiver, [] { return 2; }, [&](const Background::Finished<int>& outcome) {
            told.append(outcome.value());
            toldOn.append(QThread::currentThread());
            secondTold.release();
        });
        QTRY_COMPARE_WITH_TIMEOUT(told.size(), 2, generous);
        QCOMPARE(told, (QList<int>{2, 1}));
        QCOMPARE(toldOn, (QList<QThread*>{receiver.thread(), receiver.thread()}));
        QVERIFY(workedOn != receiver.thread());
    }

    // Receivers destroyed while their work runs, or just as it ends, beside
    // others that live: only the living are told, each once, and the
    // callbacks of the others are gone with them (the sanitizers watch that
    // nothing of a destroyed receiver is touched).
    void aReceiverDestroyedFirstHearsNothing() {
        auto receiver = std::make_unique<QObject>();
        QSemaphore release;
        auto told = std::make_shared<int>(0);
        Background::run(
            receiver.get(), [&release] { return release.tryAcquire(1, generous); },
            [told](const Background::Finished<bool>&) { ++*told; });
        receiver.reset();
        QCOMPARE(told.use_count(), 1); // the callback went with its receiver
        release.release();
        QThreadPool::globalInstance()->waitForDone();
        QCoreApplication::sendPostedEvents();
        QCOMPARE(*told, 0);

        constexpr int count = 400;
        std::vector<std::unique_ptr<QObject>> receivers;
        std::vector<int> heard(count, 0);
        for (int i = 0; i < count; ++i) {
            receivers.push_back(std::make_unique<QObject>());
            Background::run(
                receivers.back().get(), [i] { return i; },
                [&heard](const Background::Finished<int>& outcome) { ++heard[outcome.value()]; });
            if (i % 2 == 1)
                receivers.back().reset();
        }
        QThreadPool::globalInstance()->waitForDone();
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                for (int i = 0; i < count; i += 2)
                    if (heard[i] == 0) return false;
                return true;
            }(),
            generous);
        QCoreApplication::sendPostedEvents();
        for (int i = 0; i < count; ++i)
            QVERIFY2(heard[i] == (i % 2 == 0 ? 1 : 0), qPrintable(QString::number(i)));
    }

    void workThatThrowsIsToldAsAFailure() {
        QObject receiver;
        std::optional<Background::Finished<int>> told;
        Background::run(
            &receiver, []() -> int { throw std::runtime_error("the disk went away"); },
            [&](const Background::Finished<int>& outcome) { told = outcome; });
        QTRY_VERIFY_WITH_TIMEOUT(told.has_value(), generous);
        QVERIFY(told->failed());
        try {
            told->value();
            QFAIL("the value of a failed task was given");
        } catch (const std::runtime_error& error) {
            QCOMPARE(error.what(), "the disk went away");
        }

        // Also what is no std::exception, from work that returns nothing.
        std::optional<Background::Finished<void>> toldVoid;
        Background::run(
            &receiver, [] { throw 42; },
            [&](const Background::Finished<void>& outcome) { toldVoid = outcome; });
        QTRY_VERIFY_WITH_TIMEOUT(toldVoid.has_value(), generous);
        QVERIFY(toldVoid->failed());
        QVERIFY(toldVoid->error());
    }
};

QTEST_GUILESS_MAIN(BackgroundTests)
#include "BackgroundTests.moc"
