#pragma once
// A recording stand-in for the wallpaper control, for tests of the program.
//
// The stand-in is a control library of its own (OndrelleStandIn.ocx beside the tests) with the
// real control's type library, class identifier and programmatic identifier. Registered in the
// test's private registry, it is what platform::ControlSite::create("prjOndrelle.Ondrelle")
// creates, through the same registry look-up, dlopen and class factory as the real control, so the
// host code under test runs unchanged. It does no work: it records each call and raises the
// control's events when a test asks, synchronously through its connection point, as the real
// control raises them.
//
//     QString error;
//     QVERIFY2(testsupport::registerStandInControl(&error), qPrintable(error));
//     ... the code under test creates its control ...
//     testsupport::StandInControl* control = testsupport::standInControl();
//     QCOMPARE(control->calls().front().method, QStringLiteral("NavigateNew"));
//     control->raiseStatusChange(QStringLiteral("Downloading"));

#include <QList>
#include <QString>
#include <QVariantList>

#include <cstdint>

namespace testsupport {

class StandInControl {
public:
    // One call of a member of the control's dispatch interface, with its arguments as the control
    // received them: NavigateNew (QString url, int frequency, int UpdateBackground, int Cyclic),
    // GetOriginalPaperPath (), AddNewImage (QString url), ForceReload (QString url). Flags are kept
    // as passed: True is -1, and a 1 stays 1.
    struct Call {
        QString method;
        QVariantList args;
    };

    virtual QList<Call> calls() const = 0;
    virtual void clearCalls() = 0;

    // What GetOriginalPaperPath answers (initially "").
    virtual void setOriginalPaperPath(const QString& path) = 0;

    // Raise the control's events; every bound handler has run when these return.
    virtual void raiseStatusChange(const QString& EventName) = 0;
    virtual void raiseDownloadProgressChange(std::int16_t ProgressPercent) = 0;
    virtual void raiseURLAdded() = 0;
    virtual void raiseErrorMessage(const QString& Message) = 0;

protected:
    ~StandInControl() = default;
};

// Registers the stand-in under the control's class identifier and programmatic identifier in
// the registry of this test run (which run-test.sh keeps private). False with `*error` set when
// the stand-in library cannot be loaded or refuses.
bool registerStandInControl(QString* error);

// The stand-in created most recently in this process, while it lives; null when none is alive.
// Valid until its host releases it.
StandInControl* standInControl();

// The stand-in library's path.
QString standInLibraryPath();

} // namespace testsupport
