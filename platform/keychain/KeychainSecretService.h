#pragma once

#include "platform/keychain/Keychain.h"

namespace Keychain {

// Items in the desktop's Secret Service (GNOME Keyring, KWallet ...) through
// libsecret: the item's attributes become Secret Service attributes and its
// data the secret. open() unlocks our items and the default collection
// through the service, which may ask the user; every other operation on a
// locked item or collection fails at once with interactionNotAllowed, and is
// never taken for "no items".
class SecretServiceBackend : public Backend {
public:
    // True when the session bus has a Secret Service that answers.
    static bool isAvailable();
    // True when the session bus has a Secret Service at all: a program owns
    // org.freedesktop.secrets, or the bus can start one. Asks the bus only,
    // never the service, so a busy service is found as fast as an idle one.
    // True also when the bus cannot tell: only a bus that says there is none
    // counts as none.
    static bool exists();

    // What open() learnt of the keyring the items go into, the last time it
    // succeeded; nothing before.
    struct Opened {
        QString collectionLabel; // as a keyring viewer names it ("Login")
        // Locked (or missing) when open() came to it: the service asked
        // the user for its password (or for a new one, creating it).
        bool asked = false;
        bool created = false;
    };
    static std::optional<Opened> lastOpened();

    // Dismisses the prompt open() is waiting on, and any later one.
    static void cancelInteraction();

    // Drops the attributes kept from earlier reads, so that the next read
    // costs what a new process's first read does (tests).
    static void forgetReadAttributes();

    QString name() const override { return QStringLiteral("secret-service"); }
    Status open() override;
    Status add(const Item& item) override;
    Status update(const Query& query, const QByteArray& data) override;
    Status copyMatching(const Query& query, Results* results) override;
    Status remove(const Query& query) override;
    QList<Status> upsert(const QList<Upsert>& writes, const Progress& progress = {}) override;
    // The service's name owner and how many change signals it has sent
    // since: no call to the service once subscribed.
    std::optional<QByteArray> changeStamp() override;
};

} // namespace Keychain
