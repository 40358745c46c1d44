#include "core/CorrectedClock.h"

#include "core/Json.h"
#include "core/KeychainStore.h"

#include <QMutex>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QSysInfo>
#include <QUuid>
#include <cmath>
#include <cstdio>
#include <time.h>

namespace CorrectedClock {

namespace {

const QUrl defaultTimeReference(QStringLiteral("https://www.cloudflare.com/"));

// One lock over everything below.
QMutex lock;
State cached;
bool loaded = false;
bool unsaved = false;
bool loadOnlyWhenAsked = false;
// The last attempt that passed the throttle, on both clocks.
struct Attempt {
    QDateTime at;
    double steady;
};
std::optional<Attempt> lastAttempt;
std::optional<QUrl> configuredReference;
std::function<QDateTime()> deviceClock;
std::function<double()> steadyClock;

QDateTime deviceNow() {
    return deviceClock ? deviceClock() : QDateTime::currentDateTimeUtc();
}

// Seconds since boot on a clock nobody sets, that also runs while the
// computer sleeps: the time that really passed, whatever the device clock did.
double steadyNow() {
    if (steadyClock)
        return steadyClock();
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

// The boot the steady clock counts from. Without one, this process's own:
// its measurements are then told apart by it alone.
const QString& bootID() {
    static const QString id = [] {
        const QByteArray boot = QSysInfo::bootUniqueId();
        return boot.isEmpty()
                   ? QStringLiteral("process-") + QUuid::createUuid().toString(QUuid::WithoutBraces)
                   : QString::fromLatin1(boot);
    }();
    return id;
}

// Inside the lock. The keychain is read once per process, once it could be
// read: a keyring still locked is asked again next time (the vault opening
// later loads the stored state then).
bool loadIfNeeded() {
    if (loaded)
        return true;
    std::optional<State> stored;
    if (!KeychainStore::readClockState(stored))
        return false;
    cached = stored.value_or(State());
    loaded = true;
    return true;
}

double secondsBetween(const QDateTime& from, const QDateTime& to) {
    return double(from.msecsTo(to)) / 1000.0;
}

// Did the device clock move other than with time between two moments?
bool clockWasSet(double deviceSeconds, double steadySeconds) {
    return std::fabs(deviceSeconds - steadySeconds) > clockSetSeconds;
}

} // namespace

QDateTime State::distantPast() { return QDateTime(QDate(1, 1, 1), QTime(0, 0), Qt::UTC); }

QJsonObject State::toJson() const {
    QJsonObject object{
        {QLatin1String("offset"), offset},
        {QLatin1String("measuredAt"), Json::fromDate(measuredAt, Json::DateForm::iso8601)},
        {QLatin1String("enabled"), enabled},
    };
    if (!bootID.isEmpty()) {
        object.insert(QLatin1String("bootID"), bootID);
        object.insert(QLatin1String("sinceBoot"), sinceBoot);
    }
    return object;
}

std::optional<State> State::fromJson(const QJsonObject& object) {
    const QJsonValue offset = object.value(QLatin1String("offset"));
    const auto measuredAt =
        Json::toDate(object.value(QLatin1String("measuredAt")), Json::DateForm::iso8601);
    const QJsonValue enabled = object.value(QLatin1String("enabled"));
    if (!offset.isDouble() || !measuredAt || !enabled.isBool())
        return std::nullopt;
    State state{offset.toDouble(), *measuredAt, enabled.toBool()};
    // Without them (an older record) the device clock alone tells the age.
    const QJsonValue boot = object.value(QLatin1String("bootID"));
    const QJsonValue sinceBoot = object.value(QLatin1String("sinceBoot"));
    if (boot.isString() && !boot.toString().isEmpty() && sinceBoot.isDouble() &&
        std::isfinite(sinceBoot.toDouble())) {
        state.bootID = boot.toString();
        state.sinceBoot = sinceBoot.toDouble();
    }
    return state;
}

void load() {
    QMutexLocker locker(&lock);
    loadIfNeeded();
}

void load(const std::optional<State>& stored) {
    QMutexLocker locker(&lock);
    if (loaded)
        return;
    cached = stored.value_or(State());
    loaded = true;
}

void loadOnlyWhenNeeded() {
    QMutexLocker locker(&lock);
    loadOnlyWhenAsked = true;
}

State state() {
    QMutexLocker locker(&lock);
    if (!loadOnlyWhenAsked)
        loadIfNeeded();
    return cached;
}

Standing standing(const State& state) {
    if (!state.enabled)
        return Standing::disabled;
    double age = secondsBetween(state.measuredAt, deviceNow());
    // Taken in this boot: the steady clock tells the age, and a device clock
    // that moved otherwise since was set, which the measurement knew nothing of.
    if (!state.bootID.isEmpty() && state.bootID == bootID()) {
        const double passed = steadyNow() - state.sinceBoot;
        if (clockWasSet(age, passed))
            return Standing::clockSet;
        age = passed;
    }
    if (!(age >= -maxFutureSeconds && age <= maxAgeSeconds))
        return Standing::stale;
    const double size = std::fabs(state.offset);
    if (!(size >= minOffsetSeconds && size <= maxOffsetSeconds))
        return Standing::outOfRange;
    return Standing::applied;
}

double offset() {
    const State current = state();
    return standing(current) == Standing::applied ? current.offset : 0;
}

QDateTime now() {
    return deviceNow().addMSecs(qint64(std::llround(offset() * 1000.0)));
}

bool setEnabled(bool enabled) {
    QMutexLocker locker(&lock);
    // Unknown stored state: writing would replace it with a guess.
    if (!loadIfNeeded())
        return false;
    State copy = cached;
    copy.enabled = enabled;
    // Under the lock: a measurement stored meanwhile must not be undone by
    // this write, nor this one by it.
    if (!KeychainStore::saveClockState(copy))
        return false;
    cached = copy;
    unsaved = false;
    return true;
}

bool saveFailed() {
    QMutexLocker locker(&lock);
    return unsaved;
}

bool shouldAttempt(bool force) {
    const QDateTime current = deviceNow();
    const double steady = steadyNow();
    QMutexLocker locker(&lock);
    // Too soon counts time that passed, not the device clock's difference;
    // and a device clock set since the last attempt is measured again now.
    if (!force && lastAttempt) {
        const double passed = steady - lastAttempt->steady;
        if (passed < throttleSeconds &&
            !clockWasSet(secondsBetween(lastAttempt->at, current), passed))
            return false;
    }
    lastAttempt = Attempt{current, steady};
    return true;
}

bool record(double difference, const QDateTime& at) {
    // The steady clock at the moment `at` names.
    const double sinceBoot = steadyNow() - secondsBetween(at, deviceNow());
    State copy;
    {
        QMutexLocker locker(&lock);
        const bool known = loadIfNeeded();
        cached.offset = -difference;
        cached.measuredAt = at;
        cached.bootID = bootID();
        cached.sinceBoot = sinceBoot;
        // With the stored state unknown, the measurement is used but not
        // written over it.
        if (!known)
            return false;
        copy = cached;
    }
    const bool stored = KeychainStore::saveClockState(copy);
    {
        QMutexLocker locker(&lock);
        unsaved = !stored;
    }
    if (!stored)
        std::fprintf(stderr, "Quillet: the measured clock correction was not saved: the "
                             "keychain did not take it. It is used until Quillet quits.\n");
    return stored;
}

std::optional<QDateTime> parseHttpDate(const QString& text) {
    static const QRegularExpression form(QRegularExpression::anchoredPattern(QStringLiteral(
        R"((Mon|Tue|Wed|Thu|Fri|Sat|Sun), (\d{2}) (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) (\d{4}) (\d{2}):(\d{2}):(\d{2}) (GMT|UTC))")));
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    static const QStringList months = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                       "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDate day(match.captured(4).toInt(), int(months.indexOf(match.captured(3))) + 1,
                    match.captured(2).toInt());
    const QTime time(match.captured(5).toInt(), match.captured(6).toInt(),
                     match.captured(7).toInt());
    if (!day.isValid() || !time.isValid())
        return std::nullopt;
    return QDateTime(day, time, Qt::UTC);
}

QUrl timeReferenceURL() {
    {
        QMutexLocker locker(&lock);
        if (configuredReference)
            return *configuredReference;
    }
    const QByteArray fromEnvironment = qgetenv("QUILLET_TIME_REFERENCE_URL");
    return fromEnvironment.isEmpty() ? defaultTimeReference
                                     : QUrl(QString::fromUtf8(fromEnvironment));
}

void setTimeReferenceURL(const QUrl& url) {
    QMutexLocker locker(&lock);
    configuredReference = url;
}

void sync(bool force, std::function<void()> done) {
    const auto finish = [done] {
        if (done)
            done();
    };
    if (!shouldAttempt(force))
        return finish();
    const QUrl url = timeReferenceURL();
    if (!url.isValid() || url.host().isEmpty())
        return finish();

    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::CacheLoadControlAttribute,
                         QNetworkRequest::AlwaysNetwork);
    request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
    request.setTransferTimeout(requestTimeoutMs);
    auto* network = new QNetworkAccessManager;
    QNetworkReply* reply = network->head(request);
    QObject::connect(reply, &QNetworkReply::finished, network, [reply, network, finish] {
        const QDateTime localNow = deviceNow();
        // Any HTTP answer, an error page too, carries the server's clock; a
        // transport failure has no status and ends the attempt.
        if (reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).isValid()) {
            const auto serverDate = parseHttpDate(QString::fromLatin1(reply->rawHeader("Date")));
            if (serverDate)
                record(secondsBetween(*serverDate, localNow), localNow);
        }
        reply->deleteLater();
        network->deleteLater();
        finish();
    });
}

void setDeviceClockForTesting(std::function<QDateTime()> clock) {
    QMutexLocker locker(&lock);
    deviceClock = std::move(clock);
}

void setSteadyClockForTesting(std::function<double()> clock) {
    QMutexLocker locker(&lock);
    steadyClock = std::move(clock);
}

void resetForTesting() {
    QMutexLocker locker(&lock);
    cached = State();
    loaded = false;
    unsaved = false;
    loadOnlyWhenAsked = false;
    lastAttempt.reset();
    configuredReference.reset();
}

} // namespace CorrectedClock
