#pragma once
// The verbs that scripts send the running program (ondrelle --reload ..., the session bus): each
// does what its menu item or list choice does, and answers in one line. Plus the add through the
// control's add-image entry point with a name and period given, which a launch with no program
// running uses too.

#include "app/core/CommandLine.h"
#include "app/core/ProgramStatus.h"
#include "platform/instance/InstanceProtocol.h"

#include <QObject>
#include <QString>
#include <QStringList>

namespace platform {
class ControlSite;
}

namespace ondrelle {

class frmConfiguration;

// Adds `location` through the control's AddNewImage on `site`, with `name` as the answer to its
// question (empty: the user is asked) and, when `minutes` is not 0, that refresh period instead
// of the entry point's 5. The control's refusal ("Image Not Added.") and its failures come back as
// the answer's text instead of a message box.
platform::InstanceAnswer AddThroughControl(platform::ControlSite& site, const QString& location,
                                           const QString& name, int minutes);

// Adds each of `locations` that the catalogue does not list yet under its file's name (made
// unique), as a file manager's Open With does; `lastName` is the name of the last one.
platform::InstanceAnswer AddOpenedPictures(platform::ControlSite& site,
                                           const QStringList& locations, QString* lastName);

// --add, or --open --keep-active, with no program running: the add happens in this process,
// through the control as the program would make it (registering it beside `anchor`, an address in
// the program, when needed). A name given needs no display. The exit status.
int AddWithNoProgramRunning(int& argc, char** argv, const CommandLine& line, const void* anchor);

// The name an opened picture is listed under: its file's name without the extension.
QString NameForOpenedPicture(const QString& location);

class RemoteCommands : public QObject {
    Q_OBJECT
public:
    explicit RemoteCommands(frmConfiguration* window);

    // One request of the single-instance socket.
    platform::InstanceAnswer handle(const platform::InstanceRequest& request);

    platform::InstanceAnswer reload();
    platform::InstanceAnswer next();
    platform::InstanceAnswer activate(const QString& name);
    platform::InstanceAnswer add(const QString& location, const QString& name, int minutes);
    platform::InstanceAnswer open(const QStringList& locations, bool keepActive);
    platform::InstanceAnswer quit();

    // With the failed download's kind and the time of its next try, as the control has them now.
    ProgramStatus status() const;

Q_SIGNALS:
    void statusChanged();
    // A new picture is on the desktop: its file and the entry's name.
    void pictureShown(const QString& path, const QString& name);

private:
    // Takes in what other hosts wrote to the settings file, leaving the selection and the active
    // picture as they are.
    void reloadCatalogue();
    void onNavigated(const QString& location);
    void onControlStatus(const QString& eventName);
    void onControlFailed(const QString& message);

    frmConfiguration* m_window;
    ProgramStatus m_status;
};

} // namespace ondrelle
