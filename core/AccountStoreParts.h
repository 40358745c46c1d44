#pragma once

// What the account store's units share and nobody else sees: the
// operation that reports a change once, what a load found and what an
// import will write.

#include "core/AccountStore.h"
#include "core/KeychainStore.h"

#include <QByteArray>
#include <QList>
#include <optional>

// Marks the extent of one operation, so that its steps report together and
// its changes are announced once, when it ends.
class AccountStore::Operation {
public:
    explicit Operation(AccountStore& store) : m_store(store) {
        if (m_store.m_operationDepth++ == 0)
            m_store.m_operationFailed = false;
    }
    ~Operation() {
        if (--m_store.m_operationDepth == 0)
            m_store.emitChanges();
    }
    Operation(const Operation&) = delete;
    Operation& operator=(const Operation&) = delete;

private:
    AccountStore& m_store;
};

// What one read of the keychain found.
struct AccountStore::Loaded {
    bool unchanged = false; // the keychain's stamp says nothing changed: nothing was read
    std::optional<QByteArray> stamp;
    std::optional<KeychainStore::Vault> vault;
    std::optional<KeychainStore::KeychainError> error;
    std::optional<FolderCatalog> catalog;
};

// The accounts an import will write: new ones and Recently Deleted entries
// coming back, in the order accepted.
struct AccountStore::ImportPlan {
    QList<Account> accounts;
    QList<bool> restored;
};
