// The account store's HOTP counters: each code handed out at the stored
// counter or higher, taken on the store's queue.
#include "core/AccountStore.h"
#include "core/AccountStoreParts.h"

#include "core/HotpCounter.h"
#include "core/SerialQueue.h"

using KeychainStore::KeychainError;

// Only a listed HOTP account is advanced. Any other account, or one no longer listed, gets
// nothingToDo at once, without going through the queue.
void AccountStore::advanceCounter(const Account& account, Advanced done) {
    const qsizetype i = account.type == OTPType::hotp ? indexOf(account.id) : -1;
    if (i < 0) {
        if (done)
            done(Outcome::nothingToDo());
        return;
    }
    // A read of the keychain under way predates this write.
    ++m_writeGeneration;
    takeCounter(m_accounts[i], true, std::move(done));
}

void AccountStore::currentCounter(const Account& account, Advanced done) {
    if (account.type != OTPType::hotp) {
        done({Outcome::done(), account});
        return;
    }
    const qsizetype i = indexOf(account.id);
    if (i < 0) {
        done(Outcome::nothingToDo());
        return;
    }
    takeCounter(m_accounts[i], false, std::move(done));
}

// The keychain work runs on m_queue, and the result comes back through deliver, where the listed
// row is updated. `listed` is captured by value, so the queued work holds its own copy and not a
// reference into m_accounts.
void AccountStore::takeCounter(const Account& listed, bool advance, Advanced done) {
    m_queue->enqueue([this, listed, advance, done = std::move(done)] {
        std::optional<Account> taken;
        std::optional<KeychainError> error;
        try {
            taken = advance ? HotpCounter::advance(listed) : HotpCounter::current(listed);
        } catch (const KeychainError& thrown) {
            error = thrown;
        }
        deliver([this, taken, error, advance, done] {
            OutcomeOf<Account> outcome{Outcome::done(), taken};
            {
                // The operation closes at the end of this block, before done is called, so the
                // caller hears the outcome only after the store's state is settled.
                Operation operation(*this);
                if (taken) {
                    succeeded();
                    // The row shows the code that goes out next.
                    const quint64 next = advance ? taken->counter + 1 : taken->counter;
                    // The row is looked up again by id because the list may have changed while the
                    // queue ran. An account removed meanwhile is left alone.
                    if (const qsizetype at = indexOf(taken->id);
                        at >= 0 && m_accounts[at].counter != next) {
                        m_accounts[at].counter = next;
                        changed(accountsChange);
                    }
                    if (advance)
                        scheduleWidgetRefresh();
                } else {
                    outcome = failed(*error);
                }
            }
            if (done)
                done(outcome);
        });
    });
}
