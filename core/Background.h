#pragma once

#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QRunnable>
#include <QThread>
#include <QThreadPool>

#include <exception>
#include <optional>
#include <type_traits>
#include <utility>

// Short work off the GUI thread: a function run on one of Qt's shared worker
// threads, its result handed to a callback on the GUI thread while the object
// the callback belongs to still lives. Work that must run one task after
// another, in order, has SerialQueue instead.
//
// The work itself runs to its end whatever becomes of the receiver (a backup
// being saved is saved after its window closed); only the callback is
// dropped. Qt waits for the shared workers when the application object goes,
// so work still running at quit ends before the program's statics do.
namespace Background {

// What a task came to: its value, or the exception it threw.
template <typename T> class Finished {
public:
    explicit Finished(T value) : m_value(std::move(value)) {}
    explicit Finished(std::exception_ptr error) : m_error(std::move(error)) {}

    bool failed() const { return !m_value; }
    // The exception the work threw; null when it did not fail.
    std::exception_ptr error() const { return m_error; }
    // The value; rethrows the work's exception when it failed.
    T& value() & {
        if (!m_value) std::rethrow_exception(m_error);
        return *m_value;
    }
    const T& value() const& {
        if (!m_value) std::rethrow_exception(m_error);
        return *m_value;
    }

private:
    std::optional<T> m_value;
    std::exception_ptr m_error;
};

template <> class Finished<void> {
public:
    Finished() = default;
    explicit Finished(std::exception_ptr error) : m_error(std::move(error)) {}

    bool failed() const { return bool(m_error); }
    std::exception_ptr error() const { return m_error; }
    void value() const {
        if (m_error) std::rethrow_exception(m_error);
    }

private:
    std::exception_ptr m_error;
};

namespace Detail {

template <typename Work> using FinishedOf = Finished<std::invoke_result_t<Work&>>;

// Runs the work, keeping what it throws: an exception that left a worker
// thread would end the program.
template <typename Work> FinishedOf<Work> attempt(Work& work) noexcept {
    try {
        if constexpr (std::is_void_v<std::invoke_result_t<Work&>>) {
            work();
            return FinishedOf<Work>();
        } else {
            return FinishedOf<Work>(work());
        }
    } catch (...) {
        return FinishedOf<Work>(std::current_exception());
    }
}

// The pool's task: the work, then its outcome reported to the future the
// receiver's watcher follows.
template <typename Work> class Task : public QRunnable {
public:
    Task(Work work, QFutureInterface<FinishedOf<Work>> promise)
        : m_work(std::move(work)), m_promise(std::move(promise)) {}
    void run() override {
        m_promise.reportAndMoveResult(attempt(m_work));
        m_promise.reportFinished();
    }

private:
    Work m_work;
    QFutureInterface<FinishedOf<Work>> m_promise;
};

} // namespace Detail

// Runs `work` on a shared worker thread, then `then(Finished)` on the calling
// thread, which must be `receiver`'s, unless `receiver` is destroyed first:
// then `then` never runs. Results arrive in the order the work finished.
// A `work` that throws is told to `then` as failed, never the end of the program.
template <typename Work, typename Then> void run(QObject* receiver, Work work, Then then) {
    using Result = Detail::FinishedOf<Work>;
    Q_ASSERT(receiver && receiver->thread() == QThread::currentThread());
    QFutureInterface<Result> promise;
    promise.reportStarted();
    // The watcher is the receiver's child, so it goes with the receiver and
    // takes the delivery with it. The worker never touches the receiver or
    // the watcher: Qt posts the finished future to the watcher under the
    // future's own lock, which the watcher's destruction takes too.
    auto* watcher = new QFutureWatcher<Result>(receiver);
    QObject::connect(watcher, &QFutureWatcherBase::finished, watcher,
                     [watcher, then = std::move(then)]() mutable {
                         // Taken out, so the future holds no copy of the result.
                         Result outcome = watcher->future().takeResult();
                         watcher->deleteLater();
                         then(std::move(outcome));
                     });
    watcher->setFuture(promise.future());
    QThreadPool::globalInstance()->start(new Detail::Task<Work>(std::move(work), promise));
}

} // namespace Background
