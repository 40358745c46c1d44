// The account store's usage statistics: how often and when each account's
// code was used, kept in the settings file.
#include "core/AccountStore.h"
#include "core/AccountStoreParts.h"

#include "core/CorrectedClock.h"
#include "core/Settings.h"
#include "platform/files/UserDefaults.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QSet>

namespace {

// The larger count and the later date of the two.
void merge(Account& account, const AccountStore::Usage& usage) {
    account.useCount = std::max(usage.count, account.useCount);
    if (account.lastUsedAt.value_or(CorrectedClock::State::distantPast()) < usage.lastAt)
        account.lastUsedAt = usage.lastAt;
}

} // namespace

QList<Account> AccountStore::applyUsage(const QList<Account>& accounts) const {
    if (m_usage.isEmpty())
        return accounts;
    QList<Account> merged = accounts;
    for (Account& account : merged) {
        const auto entry = m_usage.constFind(account.id);
        if (entry != m_usage.constEnd())
            merge(account, *entry);
    }
    return merged;
}

// MARK: - Usage statistics

QByteArray AccountStore::encodeUsage(const QHash<QUuid, Usage>& usage) {
    QJsonArray list;
    for (auto it = usage.constBegin(); it != usage.constEnd(); ++it) {
        list.append(Json::uuidText(it.key()));
        list.append(QJsonObject{
            {QLatin1String("count"), it->count},
            {QLatin1String("lastAt"), Json::fromDate(it->lastAt, Json::DateForm::referenceDate)},
        });
    }
    return Json::serialize(QJsonDocument(list));
}

std::optional<QHash<QUuid, AccountStore::Usage>> AccountStore::decodeUsage(const QByteArray& data) {
    const auto document = Json::parse(data);
    if (!document || !document->isArray())
        return std::nullopt;
    const QJsonArray list = document->array();
    if (list.size() % 2 != 0)
        return std::nullopt;
    QHash<QUuid, Usage> usage;
    for (qsizetype i = 0; i < list.size(); i += 2) {
        const auto id = Json::toUuid(list[i]);
        const QJsonObject entry = list[i + 1].toObject();
        const auto count = Json::toInt64(entry.value(QLatin1String("count")));
        const auto lastAt =
            Json::toDate(entry.value(QLatin1String("lastAt")), Json::DateForm::referenceDate);
        if (!id || !list[i + 1].isObject() || !count || !lastAt)
            return std::nullopt;
        usage.insert(*id, Usage{*count, *lastAt});
    }
    return usage;
}

void AccountStore::loadUsage() {
    if (const auto data = m_defaults.data(Settings::usageStats.key))
        if (auto usage = decodeUsage(*data))
            m_usage = *usage;
}

void AccountStore::saveUsage() {
    m_defaults.setValue(Settings::usageStats.key, encodeUsage(m_usage));
}

void AccountStore::forgetUsage() {
    QSet<QUuid> known;
    for (const Account& account : std::as_const(m_accounts))
        known.insert(account.id);
    for (const Account& account : std::as_const(m_deletedAccounts))
        known.insert(account.id);
    const auto dropped = m_usage.removeIf([&](const auto& entry) { return !known.contains(entry.key()); });
    if (dropped > 0)
        saveUsage();
}

void AccountStore::markUsed(const Account& account) {
    auto entry = m_usage.value(
        account.id, Usage{std::max<qint64>(account.useCount, 0),
                          account.lastUsedAt.value_or(CorrectedClock::State::distantPast())});
    entry.count += 1;
    entry.lastAt = now();
    const QUuid id = account.id; // `account` may be an element of the list
    m_usage.insert(id, entry);
    saveUsage();
    // The list shows the new figures at once, so that an order by use
    // follows each copy rather than the next reload. Memory only: the
    // keychain item catches up when the account is next saved. A use
    // changes nothing a view of the accounts shows but that order, so it is
    // announced apart: views that rebuild on every account change (the
    // checkup) must not do so on every copy.
    if (const qsizetype i = indexOf(id); i >= 0) {
        Operation operation(*this);
        merge(m_accounts[i], entry);
        changed(usageChange);
    }
}
