/*
 * Converts the ProgramStatus record to and from a JSON object and renders it as one line of text.
 * stateName gives each state's text, which toJson writes and fromJson matches back by trying every
 * state in kStates. Times travel as UTC ISO 8601 text, and an invalid time travels as an empty
 * string. The two optional fields appear as keys only when set, so a reader can tell an absent
 * value from an empty one.
 */
#include "app/core/ProgramStatus.h"

namespace ondrelle {

namespace {

// Every enumerator must be listed here: fromJson finds a state only by searching this array, so a
// state missing from it could be written but would read back as Idle.
const ProgramStatus::State kStates[] = {ProgramStatus::State::Idle,
                                        ProgramStatus::State::Downloading,
                                        ProgramStatus::State::Shown, ProgramStatus::State::Error};

// An invalid time gives "", which QDateTime::fromString in fromJson turns back into an invalid
// time, so "before the first picture" survives a round trip.
QString isoTime(const QDateTime& time) {
    return time.isValid() ? time.toUTC().toString(Qt::ISODate) : QString();
}

} // namespace

QString stateName(ProgramStatus::State state) {
    switch (state) {
    case ProgramStatus::State::Idle:
        return QStringLiteral("idle");
    case ProgramStatus::State::Downloading:
        return QStringLiteral("downloading");
    case ProgramStatus::State::Shown:
        return QStringLiteral("shown");
    case ProgramStatus::State::Error:
        return QStringLiteral("error");
    }
    // Reached only for a value outside the four enumerators; its empty text matches no name when
    // read back.
    return QString();
}

QJsonObject ProgramStatus::toJson() const {
    QJsonObject object{
        {QStringLiteral("state"), stateName(state)},   {QStringLiteral("name"), name},
        {QStringLiteral("location"), location},        {QStringLiteral("error"), error},
        {QStringLiteral("fetched"), isoTime(fetched)}, {QStringLiteral("picture"), picturePath}};
    // The key is written only when the optional holds a value, even an empty reason, so fromJson
    // can restore "not set" from the key's absence.
    if (failureReason)
        object.insert(QStringLiteral("failureReason"), *failureReason);
    if (nextRetry)
        object.insert(QStringLiteral("nextRetry"), isoTime(*nextRetry));
    return object;
}

ProgramStatus ProgramStatus::fromJson(const QJsonObject& object) {
    ProgramStatus status;
    const QString state = object.value(QStringLiteral("state")).toString();
    // A missing or unknown state name matches no candidate and leaves the default Idle.
    for (const State candidate : kStates)
        if (stateName(candidate) == state)
            status.state = candidate;
    status.name = object.value(QStringLiteral("name")).toString();
    status.location = object.value(QStringLiteral("location")).toString();
    status.error = object.value(QStringLiteral("error")).toString();
    status.fetched =
        QDateTime::fromString(object.value(QStringLiteral("fetched")).toString(), Qt::ISODate);
    status.picturePath = object.value(QStringLiteral("picture")).toString();
    // The check uses contains rather than the value, so a key holding "" still yields a set but
    // empty reason.
    if (object.contains(QStringLiteral("failureReason")))
        status.failureReason = object.value(QStringLiteral("failureReason")).toString();
    if (object.contains(QStringLiteral("nextRetry")))
        status.nextRetry = QDateTime::fromString(
            object.value(QStringLiteral("nextRetry")).toString(), Qt::ISODate);
    return status;
}

QString ProgramStatus::toLine() const {
    // Only an idle status with no location gets this fixed sentence; an idle one that still names
    // a location is written in the general form below.
    if (state == State::Idle && location.isEmpty())
        return QStringLiteral("idle: no picture is active");
    QString line = stateName(state) + QStringLiteral(": ");
    if (!name.isEmpty())
        line += name + QLatin1Char(' ');
    line += QLatin1Char('<') + location + QLatin1Char('>');
    // Error text is added only in the Error state, so a stale message left in a Shown record is
    // not printed.
    if (state == State::Error && !error.isEmpty())
        line += QStringLiteral(" (") + error + QLatin1Char(')');
    if (fetched.isValid())
        line += QStringLiteral(", fetched ") + isoTime(fetched);
    if (!picturePath.isEmpty())
        line += QStringLiteral(", picture ") + picturePath;
    // Example: state Shown, name "Sky", no fetch time and picture PATH give "shown: Sky
    // <LOCATION>, picture PATH"; a retry time is added only when it is set and valid.
    if (nextRetry && nextRetry->isValid())
        line += QStringLiteral(", next try ") + isoTime(*nextRetry);
    return line;
}

} // namespace ondrelle
