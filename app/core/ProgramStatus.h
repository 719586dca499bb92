#pragma once
// What the running program tells scripts about the active picture (ondrelle --status, the bus
// interface's Status and properties): one record, as a JSON object on the wire and as one line for
// people.

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace ondrelle {

struct ProgramStatus {
    enum class State { Idle, Downloading, Shown, Error };

    State state = State::Idle;
    // The active catalogue entry: its name (empty when the location has no entry any more) and
    // location.
    QString name;
    QString location;
    // With Error: the control's description of the failure.
    QString error;
    // When the picture now shown was fetched; invalid before the first one.
    QDateTime fetched;
    // The picture file on disk that the desktop shows; empty before the first one.
    QString picturePath;
    // Left for the retry schedule: why the last fetch failed, and when the next try is due.
    std::optional<QString> failureReason;
    std::optional<QDateTime> nextRetry;

    QJsonObject toJson() const;
    static ProgramStatus fromJson(const QJsonObject& object);
    // "shown: NAME <LOCATION> fetched TIME, picture PATH" and the like.
    QString toLine() const;
};

// "idle", "downloading", "shown", "error".
QString stateName(ProgramStatus::State state);

} // namespace ondrelle
