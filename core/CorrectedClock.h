#pragma once

#include <QDateTime>
#include <QJsonObject>
#include <QUrl>
#include <functional>
#include <optional>

class QObject;

// The process-wide correction of a wrong device clock: the difference to a
// time-reference web server's "Date" header, measured at most every two
// minutes and applied only while it is recent and plausible.
namespace CorrectedClock {

struct State {
    double offset = 0; // server time minus device time, seconds
    QDateTime measuredAt = distantPast();
    bool enabled = true;
    // Where the measurement sits on the steady clock of the boot it was
    // taken in (seconds since that boot, sleep included), so that any
    // process of the same boot can tell how much time really passed since
    // it and whether the device clock was set meanwhile. Empty bootID: not
    // known (a record from before these were kept).
    QString bootID = {};
    double sinceBoot = 0;

    static QDateTime distantPast();
    QJsonObject toJson() const;
    // "offset", "measuredAt" and "enabled" are required; a partial record
    // is no record. The boot's two are read when both are there and sound.
    static std::optional<State> fromJson(const QJsonObject& object);

    friend bool operator==(const State&, const State&) = default;
};

inline constexpr double throttleSeconds = 120;
inline constexpr double maxAgeSeconds = 43200;    // 12 hours
inline constexpr double maxFutureSeconds = 60;    // measurement ahead of the device clock
inline constexpr double minOffsetSeconds = 4;
inline constexpr double maxOffsetSeconds = 86400; // one day
inline constexpr int requestTimeoutMs = 8000;
// The device clock's advance and the steady clock's differ by more than
// this: the device clock was set. (Stored times have whole seconds.)
inline constexpr double clockSetSeconds = 2;

// The stored state is read from the keychain on first use, which may wait for
// the keyring. A program whose GUI thread must never wait calls
// loadOnlyWhenNeeded() first: from then on state(), offset() and now() use
// what was loaded (no correction until then), and load() reads the state,
// off the GUI thread. setEnabled() and record() still load it first.
void load();
// load() with the stored state already read (nothing when there is none).
void load(const std::optional<State>& stored);
void loadOnlyWhenNeeded();
State state();
// Whether a state's measurement corrects codes now, and if not, why.
enum class Standing {
    applied,
    disabled,
    stale,      // never measured, over 12 hours old, or from the device's future
    outOfRange, // under 4 s (nothing to correct) or over a day (not trusted)
    clockSet,   // the device clock was set since: the measurement says nothing
};
Standing standing(const State& state);
// Seconds to add to the device time now; 0 when no correction applies.
double offset();
// The device time plus offset(): the time every code is computed at.
QDateTime now();
// False when the change could not be stored (the keyring could not be read
// or did not take it): then nothing changed, in memory either.
bool setEnabled(bool enabled);

// One measurement attempt: a HEAD request to the time reference. Never fails
// to its caller; `done` (optional) runs on the calling thread when the attempt
// has ended, stored or not. The calling thread needs an event loop.
void sync(bool force, std::function<void()> done = {});

bool shouldAttempt(bool force);
// Whether the measurement was stored. When it was not, this process uses it
// all the same (nothing else sees it, nor does the next start): with the
// stored state unknown it is not written over it; when the keychain did not
// take it, the log says so and saveFailed() holds.
bool record(double difference, const QDateTime& at);
// The last write of the state failed: the correction in use is not the
// stored one. Until a write succeeds.
bool saveFailed();

// The "Date" header form: "Tue, 08 Dec 2026 21:50:00 GMT".
std::optional<QDateTime> parseHttpDate(const QString& text);

// The server asked for the time: QUILLET_TIME_REFERENCE_URL when set,
// otherwise a well-known HTTPS server.
QUrl timeReferenceURL();
void setTimeReferenceURL(const QUrl& url);

// Tests replace the device clock, the steady clock (seconds since boot) and
// start over as a new process would.
void setDeviceClockForTesting(std::function<QDateTime()> clock);
void setSteadyClockForTesting(std::function<double()> clock);
void resetForTesting();

} // namespace CorrectedClock
