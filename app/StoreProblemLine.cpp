/*
 * Keeps a red label in step with the account store: a list line shows only while the store holds
 * an error and the vault is open, and a screen line shows the vault's state first, else the last
 * refused change. Callers pass each user action through run (an Outcome now) or settled (a result
 * later); both go through settle, then refresh, which the store's signals also call. Two static
 * helpers build orange notice lines, one of them kept in step with the settings' problem.
 */
#include "app/StoreProblemLine.h"

#include "core/AccountStore.h"
#include "platform/files/UserDefaults.h"
#include "platform/look/Style.h"

StoreProblemLine::StoreProblemLine(AccountStore& store, Scope scope, QWidget* parent)
    : QLabel(parent), m_store(store), m_scope(scope) {
    setTextFormat(Qt::PlainText);
    setWordWrap(true);
    setFont(Style::font(Style::TextStyle::caption));
    const QColor red = Style::color(Style::SemanticColor::red);
    if (m_scope == Scope::list) {
        // Under a list the line is a tinted band across the window.
        setObjectName(QStringLiteral("errorLine"));
        setContentsMargins(12, 6, 12, 6);
        setAutoFillBackground(true);
        QPalette colours = palette();
        colours.setColor(QPalette::WindowText, red);
        QColor tint = red;
        tint.setAlphaF(0.08);
        colours.setColor(QPalette::Window, tint);
        setPalette(colours);
        // Only a list line listens to the store's error; a screen line keeps its failure until its
        // next change settles.
        connect(&m_store, &AccountStore::lastErrorChanged, this, [this] {
            // A failure that does not refuse the user's action (one in the
            // background, or a deletion stored whose new order was not)
            // speaks for itself; a refusal names the action once it is told.
            m_failure.reset();
            refresh();
        });
    } else {
        setObjectName(QStringLiteral("storeProblem"));
        Style::setTextColor(this, red);
        setContentsMargins(16, 6, 16, 6);
    }
    // On both scopes the vault's state decides visibility: a list line hides while the vault is
    // not open, a screen line shows vaultProblem instead.
    connect(&m_store, &AccountStore::vaultStateChanged, this, &StoreProblemLine::refresh);
    refresh();
}

QString StoreProblemLine::vaultProblem(const AccountStore& store) {
    switch (store.vaultState()) {
    case AccountStore::VaultState::open:
        return {};
    case AccountStore::VaultState::opening:
        return tr("Opening your keyring…");
    case AccountStore::VaultState::locked:
        return tr("Your keyring is locked. Quillet shows your accounts once it is unlocked.");
    case AccountStore::VaultState::unreadable:
        return tr("Quillet could not read your keyring.") + QLatin1Char(' ') +
               store.failureReason();
    }
    // Reached only for a value outside the four named states; the empty text hides a screen line.
    return {};
}

bool StoreProblemLine::run(const std::function<Outcome()>& operation, const QString& what) {
    const Outcome outcome = operation();
    // The outcome's own sentence is the reason, not the store's failureReason.
    settle(outcome.ok(), what, outcome.sentence());
    return outcome.ok();
}

void StoreProblemLine::settled(bool stored, const QString& what) {
    settle(stored, what, m_store.failureReason());
}

void StoreProblemLine::settle(bool stored, const QString& what, const QString& reason) {
    if (m_scope == Scope::list) {
        // The store's own signal clears the line; a success leaves it be.
        if (!stored) {
            // Only `what` is kept; refresh reads the store's reason each time, so the line follows
            // the store's current reason.
            m_failure = what;
            refresh();
        }
    } else {
        // For example "“Acme: ann” was not pinned." and "Your keyring is locked." join with one
        // space; a success clears the failure.
        m_failure = !stored ? std::optional(what + QLatin1Char(' ') + reason)
                            : std::nullopt;
        refresh();
    }
}

void StoreProblemLine::refresh() {
    if (m_scope == Scope::list) {
        const bool shown =
            m_store.lastError() && m_store.vaultState() == AccountStore::VaultState::open;
        setVisible(shown);
        // With no failure recorded the store's reason shows alone; with one, it follows `what`
        // after a space.
        setText(!shown      ? QString()
                : m_failure ? *m_failure + QLatin1Char(' ') + m_store.failureReason()
                            : m_store.failureReason());
        return;
    }
    const QString vault = vaultProblem(m_store);
    // A vault problem takes precedence over a failure; empty text hides the line.
    const QString text = !vault.isEmpty() ? vault : m_failure.value_or(QString());
    setText(text);
    setVisible(!text.isEmpty());
}

QLabel* StoreProblemLine::noticeLine(const QString& objectName, QWidget* parent) {
    auto* line = new QLabel(parent);
    line->setObjectName(objectName);
    line->setTextFormat(Qt::PlainText);
    line->setWordWrap(true);
    line->setFont(Style::font(Style::TextStyle::caption));
    line->setContentsMargins(12, 6, 12, 6);
    Style::setTextColor(line, Style::color(Style::SemanticColor::orange));
    return line;
}

QLabel* StoreProblemLine::settingsLine(UserDefaults& defaults, QWidget* parent) {
    QLabel* line = noticeLine(QStringLiteral("settingsProblem"), parent);
    const auto refresh = [line, &defaults] {
        const std::optional<QString> problem = defaults.problem();
        line->setText(problem.value_or(QString()));
        line->setVisible(problem.has_value());
    };
    // Using `line` as the context ends the connection when the label is destroyed.
    QObject::connect(&defaults, &UserDefaults::problemChanged, line, refresh);
    // Sets the first state at once, before any problemChanged arrives.
    refresh();
    return line;
}
