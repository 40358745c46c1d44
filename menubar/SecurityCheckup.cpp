/*
 * Audits a list of accounts and scores the result. analyze leaves out accounts that have a
 * deletion time, groups the rest by secret so that each shared secret is reported once, then
 * checks each account for a short secret, a blank issuer, no recovery codes and an unusual TOTP
 * digit count. The findings are stably sorted by severity and handed to score, which turns them
 * into a number from 0 to 100. toText and kindFromText both read one table of names, so the two
 * directions always agree.
 */
#include "menubar/SecurityCheckup.h"

#include "core/Text.h"

#include <QHash>
#include <algorithm>

namespace SecurityCheckup {

// Raw values outside 1..3 give no severity instead of an enum value the switch in score has no
// case for; 0 and 4 both return nullopt.
std::optional<Severity> severityFromRaw(int raw) {
    if (raw < 1 || raw > 3)
        return std::nullopt;
    return Severity(raw);
}

namespace {

struct KindName {
    Kind kind;
    const char* name;
};

// The one table both toText and kindFromText walk; a kind left out of it gets an empty name and
// cannot be read back.
constexpr KindName kindNames[] = {
    {Kind::duplicateSecret, "duplicateSecret"},
    {Kind::weakSecret, "weakSecret"},
    {Kind::missingIssuer, "missingIssuer"},
    {Kind::noRecoveryCodes, "noRecoveryCodes"},
    {Kind::nonStandardConfig, "nonStandardConfig"},
};

// Every finding gets a fresh random id, so two runs over the same accounts give equal findings
// with different ids.
Finding finding(Kind kind, Severity severity, QList<QUuid> accountIDs, const QString& title,
                const QString& detail) {
    return {QUuid::createUuid(), kind, severity, std::move(accountIDs), title, detail};
}

} // namespace

QString toText(Kind kind) {
    for (const KindName& entry : kindNames)
        if (entry.kind == kind)
            return QLatin1String(entry.name);
    return {};
}

std::optional<Kind> kindFromText(const QString& text) {
    for (const KindName& entry : kindNames)
        if (text == QLatin1String(entry.name))
            return entry.kind;
    return std::nullopt;
}

Result analyze(const QList<Account>& accounts) {
    // Pointers into `accounts`; any account with a deletedAt value is skipped by every check below
    // and is not counted by score.
    QList<const Account*> active;
    for (const Account& account : accounts)
        if (!account.deletedAt)
            active.append(&account);

    QList<Finding> findings;

    // Shared secrets, one finding per group, the groups in the order of
    // their first account. By the secret alone, unlike the import's rule of
    // a copy (secret, name and issuer: core/AccountStore.cpp), on purpose:
    // the same secret under two names is what this warns of.
    QHash<QByteArray, QList<const Account*>> bySecret;
    for (const Account* account : std::as_const(active))
        bySecret[account->secret].append(account);
    // Walks `active` again rather than the hash, so the groups come out in the order of their
    // first account; a group is reported only at its first member, so three accounts sharing a
    // secret give one finding, not three.
    for (const Account* account : std::as_const(active)) {
        const auto group = bySecret.constFind(account->secret);
        if (group == bySecret.constEnd() || group->size() < 2 || group->first() != account)
            continue;
        QList<QUuid> ids;
        QStringList labels;
        for (const Account* member : *group) {
            ids.append(member->id);
            labels.append(member->displayLabel());
        }
        findings.append(finding(Kind::duplicateSecret, Severity::critical, ids,
                                QStringLiteral("Duplicate secret"),
                                QStringLiteral("These accounts share the same secret key: ") +
                                    labels.join(QStringLiteral(", ")) +
                                    QStringLiteral(". If they aren't truly the same login, re-add "
                                                   "one from a fresh QR code.")));
    }

    for (const Account* account : std::as_const(active)) {
        const QString label = account->displayLabel();
        const QList<QUuid> ids{account->id};
        // The message counts bits as bytes times 8: a 10-byte secret reads "80-bit key".
        if (account->secret.size() < strongSecretBytes)
            findings.append(finding(Kind::weakSecret, Severity::warning, ids,
                                    QStringLiteral("Short secret key"),
                                    label + QStringLiteral(" uses a ") +
                                        QString::number(account->secret.size() * 8) +
                                        QStringLiteral("-bit key. Where the site allows, re-enroll "
                                                       "to get a stronger one.")));
        // Only blanks and tabs are trimmed, so an issuer of spaces alone counts as missing.
        if (Text::trimmedBlanksAndTabs(account->issuer).isEmpty())
            findings.append(finding(Kind::missingIssuer, Severity::info, ids,
                                    QStringLiteral("No service name"),
                                    label + QStringLiteral(" has no issuer, which makes it harder "
                                                           "to recognize. Add one under Edit.")));
        if (Text::trimmedBlanksAndTabs(account->recoveryCodes).isEmpty())
            findings.append(finding(Kind::noRecoveryCodes, Severity::info, ids,
                                    QStringLiteral("No recovery codes"),
                                    label + QStringLiteral(" has no backup codes saved. If you "
                                                           "lose this device, recovery codes are "
                                                           "the way back in.")));
        // Only non-Steam TOTP accounts are checked: 7 digits is flagged, 6 and 8 are not.
        if (account->type == OTPType::totp && !account->isSteam && account->digits != 6 &&
            account->digits != 8)
            findings.append(finding(Kind::nonStandardConfig, Severity::info, ids,
                                    QStringLiteral("Unusual code length"),
                                    label + QStringLiteral(" produces ") +
                                        QString::number(account->digits) +
                                        QStringLiteral("-digit codes; most sites expect 6.")));
    }

    // Higher raw severity first; stable, so findings of equal severity keep the order they were
    // found in.
    std::stable_sort(findings.begin(), findings.end(), [](const Finding& a, const Finding& b) {
        return int(a.severity) > int(b.severity);
    });
    const int total = score(findings, active.size());
    return {findings, total};
}

// Critical costs 25, warning 10, info 3 with all info together capped at 12, floored at 0.
// Example: one critical, one warning and five infos give 100 - 25 - 10 - min(15, 12) = 53; infos
// alone never go below 88.
int score(const QList<Finding>& findings, qsizetype accountCount) {
    // No accounts scores 100 whatever findings are passed.
    if (accountCount < 1)
        return 100;
    qint64 penalty = 0;
    qint64 information = 0;
    for (const Finding& f : findings) {
        switch (f.severity) {
        case Severity::critical:
            penalty += 25;
            break;
        case Severity::warning:
            penalty += 10;
            break;
        case Severity::info:
            information += 3;
            break;
        }
    }
    return int(std::max<qint64>(0, 100 - penalty - std::min<qint64>(information, 12)));
}

} // namespace SecurityCheckup
