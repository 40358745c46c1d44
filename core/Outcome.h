#pragma once

#include <QString>
#include <optional>
#include <utility>

// How one change the user asked for ended: stored, nothing to store (the
// account was gone, the order already so), or refused with the sentence
// that tells the user why. A caller that drops it drops a failure, so the
// compiler says so.
class [[nodiscard]] Outcome {
public:
    static Outcome done() { return Outcome(Kind::done, {}); }
    static Outcome nothingToDo() { return Outcome(Kind::nothingToDo, {}); }
    static Outcome refused(QString sentence) { return Outcome(Kind::refused, std::move(sentence)); }

    // Not refused: done, or nothing needed doing.
    bool ok() const { return m_kind != Kind::refused; }
    explicit operator bool() const { return ok(); }
    bool isDone() const { return m_kind == Kind::done; }
    bool isNothingToDo() const { return m_kind == Kind::nothingToDo; }
    bool isRefused() const { return m_kind == Kind::refused; }
    // Why it was refused, for the user; empty otherwise.
    const QString& sentence() const { return m_sentence; }

private:
    enum class Kind { done, nothingToDo, refused };
    Outcome(Kind kind, QString sentence) : m_kind(kind), m_sentence(std::move(sentence)) {}

    Kind m_kind;
    QString m_sentence;
};

// An outcome that hands back what the change made (or found already made).
template <class T>
class [[nodiscard]] OutcomeOf : public Outcome {
public:
    OutcomeOf(Outcome outcome, std::optional<T> value = std::nullopt)
        : Outcome(std::move(outcome)), m_value(std::move(value)) {}

    // Present unless refused.
    const std::optional<T>& value() const { return m_value; }
    // The value, which must be present.
    const T& operator*() const { return *m_value; }
    const T* operator->() const { return &*m_value; }

private:
    std::optional<T> m_value;
};
