// The status that scripts read: its one line for each state, and its JSON object read back whole
// (what ondrelle --status does with the running program's answer), the retry fields included.

#include "app/core/ProgramStatus.h"

#include <QJsonDocument>
#include <QTest>

using ondrelle::ProgramStatus;

// Lets QTest hold ProgramStatus values in a data column for lineAndJson_data.
Q_DECLARE_METATYPE(ProgramStatus)

namespace {

// Builds a status with a fixed name and location. With fetched false, the fetch time and picture
// path stay unset, which drops the fetched and picture parts from the line.
ProgramStatus status(ProgramStatus::State state, const QString& error = QString(),
                     bool fetched = true) {
    ProgramStatus s;
    s.state = state;
    s.name = QStringLiteral("Hafen Café");
    s.location = QStringLiteral("https://example.org/a b.jpg");
    s.error = error;
    if (fetched) {
        s.fetched = QDateTime(QDate(2026, 3, 1), QTime(8, 30, 5), Qt::UTC);
        s.picturePath =
            QStringLiteral("/home/u/.local/share/ondrelle/drive_c/windows/Ondrelle.bmp");
    }
    return s;
}

} // namespace

class TestProgramStatus : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void lineAndJson_data() {
        QTest::addColumn<ProgramStatus>("status");
        QTest::addColumn<QString>("line");
        using S = ProgramStatus::State;
        const QString picture =
            QStringLiteral(", picture /home/u/.local/share/ondrelle/drive_c/windows/Ondrelle.bmp");
        // A default status is idle, and its line names no picture or location.
        QTest::newRow("nothing yet")
            << ProgramStatus() << QStringLiteral("idle: no picture is active");
        QTest::newRow("first download")
            << status(S::Downloading, QString(), false)
            << QStringLiteral("downloading: Hafen Café <https://example.org/a b.jpg>");
        QTest::newRow("shown") << status(S::Shown)
                               << QStringLiteral(
                                      "shown: Hafen Café <https://example.org/a b.jpg>, fetched "
                                      "2026-03-01T08:30:05Z") +
                                      picture;
        // In the Error state the error text goes in parentheses after the location, and the
        // fetched time and picture path still follow when they are set.
        QTest::newRow("error keeps the picture still shown")
            << status(S::Error, QStringLiteral("HTTP 404"))
            << QStringLiteral("error: Hafen Café <https://example.org/a b.jpg> (HTTP 404), "
                              "fetched 2026-03-01T08:30:05Z") +
                   picture;
        // This row has an error but no fetch, so its line ends with the next try instead of a
        // fetched time. failureReason is set so its presence can be checked after the round trip.
        ProgramStatus retrying = status(S::Error, QStringLiteral("timed out"), false);
        retrying.failureReason = QStringLiteral("timed out");
        retrying.nextRetry = QDateTime(QDate(2026, 3, 1), QTime(8, 35), Qt::UTC);
        QTest::newRow("retry due")
            << retrying
            << QStringLiteral("error: Hafen Café <https://example.org/a b.jpg> (timed out), next "
                              "try 2026-03-01T08:35:00Z");
    }
    void lineAndJson() {
        QFETCH(ProgramStatus, status);
        QFETCH(QString, line);
        QCOMPARE(status.toLine(), line);
        // Over the socket: one compact object, read back to the same line and fields.
        const QByteArray json = QJsonDocument(status.toJson()).toJson(QJsonDocument::Compact);
        // Compact output holds no line break, so the whole object is a single line.
        QVERIFY(!json.contains('\n'));
        const ProgramStatus back = ProgramStatus::fromJson(QJsonDocument::fromJson(json).object());
        QCOMPARE(back.toLine(), line);
        // Comparing the JSON of both sides catches fields the line leaves out; failureReason is
        // checked only by whether it is present.
        QCOMPARE(back.toJson(), status.toJson());
        QCOMPARE(back.failureReason.has_value(), status.failureReason.has_value());
    }
};

QTEST_GUILESS_MAIN(TestProgramStatus)
#include "tst_programstatus.moc"
