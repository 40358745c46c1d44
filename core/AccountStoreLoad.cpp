// The account store's loads: the first read of the keychain (which may
// wait on its unlock prompt) and the reloads after, on the store's queue,
// and the work handed back to the GUI thread.
#include "core/AccountStore.h"
#include "core/AccountStoreParts.h"

#include "core/CorrectedClock.h"
#include "core/Limits.h"
#include "core/SerialQueue.h"
#include "platform/system/FreedMemory.h"

using KeychainStore::KeychainError;

// MARK: - Background work

void AccountStore::deliver(std::function<void()> completion) {
    QMutexLocker lock(&m_completionsMutex);
    m_completions.push_back(std::move(completion));
    if (!m_drainPosted) {
        m_drainPosted = true;
        QMetaObject::invokeMethod(this, &AccountStore::drain, Qt::QueuedConnection);
    }
}

bool AccountStore::drain() {
    std::deque<std::function<void()>> ready;
    {
        QMutexLocker lock(&m_completionsMutex);
        ready.swap(m_completions);
        m_drainPosted = false;
    }
    for (const auto& completion : ready)
        completion();
    return !ready.empty();
}

void AccountStore::waitForPendingWork() {
    // A result applied may start more work (an import waiting for the vault).
    do
        m_queue->waitForIdle();
    while (drain());
}

void AccountStore::finish() {
    m_closing = true;
    if (m_loading)
        Keychain::cancelInteraction();
    waitForPendingWork();
}

void AccountStore::startLoad(bool openFirst, const std::optional<QByteArray>& sinceStamp) {
    m_loading = true;
    const quint64 generation = m_writeGeneration;
    m_queue->enqueue([this, openFirst, sinceStamp, generation] {
        Loaded loaded;
        // Opening is the one step that may wait for the user, through the
        // keyring's own prompt; never when the program is quitting.
        const Keychain::Status opened =
            !openFirst ? Keychain::success
                       : m_closing ? Keychain::interactionNotAllowed : Keychain::open();
        if (opened != Keychain::success) {
            loaded.error = KeychainError::fromStatus(opened);
        } else {
            // Taken before the read: a change during the read makes the
            // next stamp differ, never the other way round.
            loaded.stamp = Keychain::changeStamp();
            if (sinceStamp && loaded.stamp == sinceStamp) {
                loaded.unchanged = true;
                deliver([this, loaded, generation] { applyLoad(loaded, generation); });
                return;
            }
            try {
                loaded.vault = KeychainStore::loadAll();
                // The clock's state and the folders live in the same items.
                CorrectedClock::load(loaded.vault->clockState);
                loaded.catalog = loaded.vault->folders;
            } catch (const KeychainError& error) {
                loaded.error = error;
            }
        }
        if (!loaded.vault)
            loaded.catalog = KeychainStore::readFolders();
        const bool large = loaded.vault && loaded.vault->active.size() >= Limits::largeVault;
        deliver([this, loaded, generation] { applyLoad(loaded, generation); });
        // What reading a large vault took besides the vault itself (the
        // file's text and items, or the service's answers) is free now.
        if (large)
            FreedMemory::giveBack();
    });
}

void AccountStore::applyLoad(const Loaded& loaded, quint64 generation) {
    m_loading = false;
    // Try Again was pressed while this read ran: a failed read gives way to
    // the opening asked for, and the window keeps saying it is opening.
    if (std::exchange(m_tryAgainPending, false) && !loaded.vault && !loaded.unchanged &&
        !m_closing) {
        startLoad(true);
        return;
    }
    // A change heard while this read ran may not be in it.
    if (m_keychainChanged)
        scheduleReload();
    if (loaded.unchanged) {
        emit reloaded();
        startNextImport();
        return;
    }
    m_readStamp.reset();
    if (m_vaultState == VaultState::open && generation != m_writeGeneration) {
        // Something was written while the keychain was read: what was read
        // may predate it. Read again.
        scheduleReload();
        startNextImport();
        return;
    }
    {
        Operation operation(*this);
        if (loaded.vault) {
            // A read that found what is shown changes nothing on screen.
            if (QList<Account> active = applyUsage(loaded.vault->active); active != m_accounts) {
                m_accounts = std::move(active);
                changed(accountsChange);
            }
            if (loaded.vault->deleted != m_deletedAccounts) {
                m_deletedAccounts = loaded.vault->deleted;
                changed(deletedChange);
            }
            if (m_unreadableIDs != loaded.vault->unreadable) {
                m_unreadableIDs = loaded.vault->unreadable;
                changed(stateChange);
            }
            setVaultState(VaultState::open);
            m_readStamp = loaded.stamp;
            succeeded();
            purgeExpired();
            recoverImportEntry();
            // The list read replaced the one shown, which goes once the
            // result is applied: its memory goes back then.
            if (loaded.vault->active.size() >= Limits::largeVault)
                QTimer::singleShot(0, this, [] { FreedMemory::giveBack(); });
        } else {
            // The lists stay as they were: an unreadable keychain is no empty
            // vault, and one that was read keeps showing what it held.
            (void)failed(*loaded.error); // told by lastError and the vault state
            if (m_vaultState != VaultState::open)
                setVaultState(loaded.error->status() == Keychain::interactionNotAllowed
                                  ? VaultState::locked
                                  : VaultState::unreadable);
        }
        reconcileFolders(loaded.catalog);
    }
    emit reloaded();
    startNextImport();
}

void AccountStore::reload() {
    m_reloadTimer.stop();
    startLoad(false);
    waitForPendingWork();
}

void AccountStore::scheduleReload() { m_reloadTimer.start(); }

void AccountStore::applicationBecameActive() {
    if (m_loading)
        return; // the read under way will do
    scheduleReload();
}

void AccountStore::keychainChanged() {
    m_keychainChanged = true;
    scheduleReload();
}

void AccountStore::reloadInBackground() {
    if (m_loading)
        return; // the read under way will do, or is followed by another
    // The service's own change count may not have heard yet what the
    // watch did: read regardless.
    const bool changed = std::exchange(m_keychainChanged, false);
    startLoad(false, changed ? std::nullopt : m_readStamp);
}

void AccountStore::tryAgain() {
    m_reloadTimer.stop();
    {
        Operation operation(*this);
        if (m_vaultState != VaultState::open)
            setVaultState(VaultState::opening);
    }
    // A read under way (a reload, which never asks the keyring to unlock)
    // is followed by the opening asked for, rather than the press being lost.
    if (m_loading) {
        m_tryAgainPending = true;
        return;
    }
    startLoad(true);
}

void AccountStore::scheduleWidgetRefresh() { m_widgetTimer.start(); }
