#pragma once

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QString>

class QVariantAnimation;
class QTimer;
class QWidget;

// The small confirmation that floats at the top centre of the screen the user
// works on (where the window in front is, else the pointer) after a
// code was copied, pasted or typed while the program stays in the
// background: a green check mark, a title and a subtitle, faded in, held and
// faded out. One per process; a newer message replaces the one on screen.
class CopyHUD : public QObject {
    Q_OBJECT

public:
    static CopyHUD& shared();

    static constexpr int width = 280;
    // The least height: a title or subtitle too long for one line wraps,
    // and the panel grows to show every word.
    static constexpr int height = 64;
    static constexpr int topMargin = 12;
    static constexpr int fadeInMs = 180;
    static constexpr int fadeOutMs = 250;

    // Shows the message at once and hides it `durationMs` later (plus the
    // fade-out). The title is translated; the subtitle (an account's label) is not.
    // Nothing is shown where the panel would take the keyboard from the
    // window in front (a Wayland desktop that cannot be told otherwise):
    // the user's typing, or keys typed or pasted for the user and still on
    // their way, would end in the panel.
    void show(const QString& title, const QString& subtitle, int durationMs = 1400);
    // A copy's confirmation: `title` and `subtitle` where the clipboard took
    // the code (`copied`, Clipboard::copyCodeToClipboard's answer), else
    // that it did not, and why.
    void showCopy(bool copied, const QString& title, const QString& subtitle,
                  int durationMs = 1400);

    // For tests: whether the panel is on screen, and what it shows.
    bool isShowing() const;
    QString title() const;
    QString subtitle() const;
    // Whether it confirms (a check mark) rather than warns that nothing was copied.
    bool confirms() const { return done_; }
    // How far the panel has faded in, 0 to 1.
    qreal opacity() const;
    QWidget* panel() const;

private:
    CopyHUD();
    void present(const QString& title, const QString& subtitle, int durationMs, bool done);
    void ensurePanel();
    // Where the panel goes: the top centre of the screen the user works on.
    QPoint position() const;
    void dismiss(qint64 generation);

    QPointer<QWidget> panel_;
    QVariantAnimation* fade_ = nullptr;
    QTimer* dismissTimer_ = nullptr;
    // Messages shown so far. A dismissal or a finished fade-out that belongs
    // to an older message leaves the panel alone.
    qint64 generation_ = 0;
    QString title_;
    QString subtitle_;
    bool done_ = true;
};
