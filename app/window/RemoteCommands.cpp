/*
 * Carries out requests from other instances and from a start with no program running: adding
 * pictures through the embedded control, opening pictures, stepping to the next or a named entry,
 * reloading, quitting and reporting status. Every add goes through AddThroughControl. It locks the
 * settings file, finds the section the control is about to write and swaps in NamingDialogs, so
 * the control's questions are answered with no one at the screen. Afterwards it writes a period
 * that differs from the default. RemoteCommands keeps a status record that the window's navigated,
 * status and failure signals update, and after each add it reloads the choice list without
 * navigating.
 */
#include "app/window/RemoteCommands.h"

#include "app/core/Settings.h"
#include "app/window/Widgets.h"
#include "app/window/frmConfiguration.h"
#include "platform/com/ControlSite.h"
#include "platform/com/SelfRegistration.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/drive/Drive.h"
#include "platform/profile/IniAccess.h"
#include "platform/profile/Profile.h"

#include <QApplication>
#include <QCheckBox>
#include <QFileInfo>
#include <QJsonDocument>
#include <QScopedValueRollback>
#include <QTextStream>
#include <QUrl>

#include <cstdio>

namespace ondrelle {

using platform::InstanceAnswer;

namespace {

// The picture file the control installs as the wallpaper.
const QString kWallpaperBitmap = QStringLiteral("c:\\windows\\Ondrelle.bmp");
// The catalogue's last section; the add-image entry point writes at the first gap before it.
constexpr int kCatalogueLimit = 30000;

// Answers the add-image entry point's question with the name given, and keeps its refusal
// instead of showing it: the caller is a script, not someone at the screen.
class NamingDialogs : public platform::Dialogs {
public:
    NamingDialogs(platform::Dialogs& real, QString name) : m_real(real), m_name(std::move(name)) {}
    // Every message is kept as the refusal, the last one replacing any earlier one; a yes/no
    // question is answered No and any other OK, so no dialog waits for an answer.
    int MsgBox(const QString& prompt, int buttons, const QString& title) override {
        (void)title;
        m_refusal = prompt;
        return buttons == platform::vbYesNo ? platform::vbNo : platform::vbOK;
    }
    // Without a name the real dialog asks, so a person at the screen can still type one.
    QString InputBox(const QString& prompt, const QString& title,
                     const QString& defaultText) override {
        return m_name.isEmpty() ? m_real.InputBox(prompt, title, defaultText) : m_name;
    }
    // Choosing a file is passed straight to the real dialogs.
    QString GetOpenFileName(const QString& title, const QString& filter) override {
        return m_real.GetOpenFileName(title, filter);
    }
    QString refusal() const { return m_refusal; }

private:
    platform::Dialogs& m_real;
    QString m_name;
    QString m_refusal;
};

// Example: 7 gives RES7.
QString section(int n) {
    return QStringLiteral("RES%1").arg(n);
}

// The section the add-image entry point writes next: the first with a key empty.
int firstOpenSection(const QString& file) {
    // Example: with RES1 and RES2 complete and RES3 lacking its UF key, the result is 3; with
    // every section complete the loop ends at 30001, above kCatalogueLimit, which
    // AddThroughControl treats as no section found.
    int n = 1;
    for (; n <= kCatalogueLimit; ++n) {
        if (platform::ReadIniValue(section(n), QStringLiteral("FNAME"), file).isEmpty() ||
            platform::ReadIniValue(section(n), QStringLiteral("URL"), file).isEmpty() ||
            platform::ReadIniValue(section(n), QStringLiteral("UF"), file).isEmpty())
            break;
    }
    return n;
}

InstanceAnswer refused(const QString& text) {
    return InstanceAnswer::failure(QStringLiteral("refused"), text);
}

} // namespace

InstanceAnswer AddThroughControl(platform::ControlSite& site, const QString& location,
                                 const QString& name, int minutes) {
    // Held around the whole add (the control's own lock nests in it): the section found here is
    // the one the control writes, and no other writer comes between.
    const QString file = SettingsFile();
    const platform::ProfileFileLock noOtherWriter(file);
    // Without the lock no section is sought and target stays 0, which later skips the period
    // write.
    const int target = noOtherWriter.locked() ? firstOpenSection(file) : 0;

    platform::Dialogs& previous = platform::dialogs();
    NamingDialogs naming(previous, name);
    platform::setDialogs(&naming);
    platform::EXCEPINFO info;
    const platform::HRESULT hr = site.invoke(
        QStringLiteral("AddNewImage"), {platform::VARIANT::fromBstr(location)}, nullptr, &info);
    // The real dialogs are put back before any answer is returned, so later dialogs reach a person
    // again.
    platform::setDialogs(&previous);
    // An exception raised by the control carries its own description; any other failing code is
    // turned into a message.
    if (hr == platform::DISP_E_EXCEPTION)
        return InstanceAnswer::failure(
            QStringLiteral("failed"),
            QStringLiteral("The image could not be added: %1").arg(info.bstrDescription));
    if (platform::FAILED(hr))
        return InstanceAnswer::failure(
            QStringLiteral("failed"),
            QStringLiteral("The image could not be added: %1").arg(platform::errorMessage(hr)));
    // A refusal counts even when the call succeeded, because the control said no through a message
    // box.
    if (!naming.refusal().isEmpty())
        return refused(naming.refusal());
    // A period of 0 or the default needs no write, and the entry keeps the period the control gave
    // it.
    if (minutes > 0 && minutes != kDefaultUpdateFrequency && target > 0 &&
        target <= kCatalogueLimit) {
        // Only the entry just written, as it was written: a name typed into the dialog counts.
        const bool ours =
            platform::ReadIniValue(section(target), QStringLiteral("URL"), file) == location &&
            (name.isEmpty() ||
             platform::ReadIniValue(section(target), QStringLiteral("FNAME"), file) == name);
        // If the section holds a different entry or the write fails, the add still stands and the
        // answer reports the default period.
        if (!ours || !platform::WriteIniValue(section(target), QStringLiteral("UF"),
                                              QString::number(minutes), file))
            return InstanceAnswer::failure(
                QStringLiteral("failed"),
                QStringLiteral("The image was added, but with a period of %1 minutes")
                    .arg(kDefaultUpdateFrequency));
    }
    return InstanceAnswer::success();
}

QString NameForOpenedPicture(const QString& location) {
    const QUrl url(location);
    const QString fileName = url.isValid() && url.scheme().size() > 1
                                 ? QFileInfo(url.path()).completeBaseName()
                                 : QFileInfo(location).completeBaseName();
    return fileName.trimmed().isEmpty() ? QStringLiteral("Picture") : fileName;
}

InstanceAnswer AddOpenedPictures(platform::ControlSite& site, const QStringList& locations,
                                 QString* lastName) {
    // An empty list is a bad request, not a success with nothing done.
    if (locations.isEmpty())
        return InstanceAnswer::failure(QStringLiteral("bad-request"),
                                       QStringLiteral("no picture to open"));
    for (const QString& location : locations) {
        // The catalogue is read again for each location, so a name added on an earlier pass counts
        // as taken.
        const Catalogue catalogue = ReadCatalogue(SettingsFile()).entries;
        // A picture listed already is not added twice: its name, when that name finds it.
        QString name;
        for (const ResourceEntry& entry : catalogue) {
            // A listed location is reused only when the first entry with its name is this same
            // location; otherwise activating that name would reach another picture.
            if (entry.Location == location &&
                catalogue.at(FirstEntryNamed(catalogue, entry.FriendlyName) - 1).Location ==
                    location) {
                name = entry.FriendlyName;
                break;
            }
        }
        if (name.isEmpty()) {
            // A name taken by another picture would find that one.
            const QString base = NameForOpenedPicture(location);
            name = base;
            // Example: with Sea and Sea (2) taken, the base Sea gives Sea (3).
            for (int i = 2; FirstEntryNamed(catalogue, name) != 0; ++i)
                name = QStringLiteral("%1 (%2)").arg(base).arg(i);
            // Minutes 0 leaves the default period; the first failure stops the loop, and pictures
            // added before it stay.
            const InstanceAnswer added = AddThroughControl(site, location, name, 0);
            if (!added.ok)
                return added;
        }
        *lastName = name;
    }
    return InstanceAnswer::success();
}

int AddWithNoProgramRunning(int& argc, char** argv, const CommandLine& line, const void* anchor) {
    const bool noDisplay =
        qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY");
    // With no display, an add without a name has nowhere to ask for one and exits with a usage
    // error; other cases run Qt offscreen.
    if (noDisplay) {
        if (line.verb == Verb::Add && line.name.isEmpty()) {
            std::fputs("ondrelle: Ondrelle is not running and there is no display to ask for a "
                       "name on; give one with --name.\n",
                       stderr);
            return kExitUsage;
        }
        qputenv("QT_QPA_PLATFORM", "offscreen");
    }
    DisplayOpenGuard displayGuard;
    QApplication app(argc, argv);
    displayGuard.opened();
    platform::ControlSite site;
    QString failure;
    platform::InstanceAnswer answer;
    // The control is created, registered first if needed; a failure to do so becomes the answer.
    if (!platform::createRegisteringIfNeeded(site, QStringLiteral("prjOndrelle.Ondrelle"), anchor,
                                             QStringLiteral("Ondrelle.ocx"), &failure)) {
        answer = platform::InstanceAnswer::failure(QStringLiteral("failed"), failure);
    } else if (line.verb == Verb::Add) {
        answer = AddThroughControl(site, line.location, line.name, line.minutes.value_or(0));
    } else {
        QString last;
        answer = AddOpenedPictures(site, line.locations, &last);
    }
    // Success exits with kExitOk; a failure prints its text on standard error and exits with
    // kExitRefused.
    if (answer.ok)
        return kExitOk;
    QTextStream(stderr) << "ondrelle: " << answer.text << Qt::endl;
    return kExitRefused;
}

// Parented to the window so it is destroyed with it; the status record follows the window's three
// signals.
RemoteCommands::RemoteCommands(frmConfiguration* window) : QObject(window), m_window(window) {
    connect(window, &frmConfiguration::navigated, this, &RemoteCommands::onNavigated);
    connect(window, &frmConfiguration::controlStatusChanged, this,
            &RemoteCommands::onControlStatus);
    connect(window, &frmConfiguration::controlFailed, this, &RemoteCommands::onControlFailed);
}

void RemoteCommands::onNavigated(const QString& location) {
    m_status.location = location;
    // The status name is the first catalogue entry at the shown location, or empty when there is
    // none; each navigation also clears the error.
    const int n = [&] {
        for (qsizetype i = 0; i < m_window->Catalogue.size(); ++i)
            if (m_window->Catalogue.at(i).Location == location)
                return int(i) + 1;
        return 0;
    }();
    m_status.name = n == 0 ? QString() : m_window->Catalogue.at(n - 1).FriendlyName;
    m_status.error.clear();
    Q_EMIT statusChanged();
}

void RemoteCommands::onControlStatus(const QString& eventName) {
    // Downloading only changes the state. DownloadComplete also clears the error, stamps the UTC
    // time and the wallpaper path, and announces the picture. Any other event changes and emits
    // nothing.
    if (eventName == QLatin1String("Downloading")) {
        m_status.state = ProgramStatus::State::Downloading;
    } else if (eventName == QLatin1String("DownloadComplete")) {
        m_status.state = ProgramStatus::State::Shown;
        m_status.error.clear();
        m_status.fetched = QDateTime::currentDateTimeUtc();
        m_status.picturePath = platform::nativePath(kWallpaperBitmap);
        Q_EMIT statusChanged();
        Q_EMIT pictureShown(m_status.picturePath, m_status.name);
        return;
    } else {
        return;
    }
    Q_EMIT statusChanged();
}

void RemoteCommands::onControlFailed(const QString& message) {
    m_status.state = ProgramStatus::State::Error;
    m_status.error = message;
    Q_EMIT statusChanged();
}

ProgramStatus RemoteCommands::status() const {
    // The record is copied; the window's failure reason is added only to an error state, and its
    // next retry whenever that time is valid.
    ProgramStatus status = m_status;
    const frmConfiguration::DownloadStatus download = m_window->downloadStatus();
    if (status.state == ProgramStatus::State::Error && !download.failureReason.isEmpty())
        status.failureReason = download.failureReason;
    if (download.nextRetry.isValid())
        status.nextRetry = download.nextRetry;
    return status;
}

InstanceAnswer RemoteCommands::handle(const platform::InstanceRequest& request) {
    const QString& verb = request.verb;
    if (verb == QLatin1String("reload"))
        return reload();
    if (verb == QLatin1String("next"))
        return next();
    if (verb == QLatin1String("activate"))
        return activate(request.value(QStringLiteral("name")));
    if (verb == QLatin1String("add")) {
        int minutes = 0;
        // Minutes must parse as an integer from 1 to 32767, the positive range of a signed 16-bit
        // value; when absent it stays 0, meaning the default.
        if (request.has(QStringLiteral("minutes"))) {
            bool ok = false;
            minutes = request.value(QStringLiteral("minutes")).toInt(&ok);
            if (!ok || minutes < 1 || minutes > 32767)
                return InstanceAnswer::failure(QStringLiteral("bad-request"),
                                               QStringLiteral("minutes out of range"));
        }
        return add(request.value(QStringLiteral("location")), request.value(QStringLiteral("name")),
                   minutes);
    }
    if (verb == QLatin1String("open")) {
        QStringList locations;
        // Every location argument is collected in order; keep-active only has to be present.
        for (const auto& [key, value] : request.arguments)
            if (key == QLatin1String("location"))
                locations << value;
        return open(locations, request.has(QStringLiteral("keep-active")));
    }
    if (verb == QLatin1String("status"))
        return InstanceAnswer::success(
            QString::fromUtf8(QJsonDocument(status().toJson()).toJson(QJsonDocument::Compact)));
    if (verb == QLatin1String("quit"))
        return quit();
    return InstanceAnswer::failure(QStringLiteral("unknown-verb"),
                                   QStringLiteral("unknown request '%1'").arg(verb));
}

InstanceAnswer RemoteCommands::reload() {
    m_window->mnuForceReload_Click();
    return InstanceAnswer::success();
}

InstanceAnswer RemoteCommands::next() {
    // With cycling on, this takes the next cycle step. Otherwise it reloads and activates the
    // entry after the shown one, wrapping around: with 3 entries and index 2 it goes to 0, and
    // with no current entry, index -1 also gives 0.
    if (m_window->chkCycle->isChecked()) {
        if (!m_window->CycleStep())
            return refused(QStringLiteral("No picture is chosen for cycling"));
        return InstanceAnswer::success();
    }
    reloadCatalogue();
    SortedComboBox* list = m_window->cmbChoices;
    if (list->count() == 0)
        return refused(QStringLiteral("The catalogue is empty"));
    return activate(list->itemText((list->currentIndex() + 1) % list->count()));
}

InstanceAnswer RemoteCommands::activate(const QString& name) {
    // The catalogue is reloaded only when the name is not found, so an entry added since the last
    // load can still be reached.
    if (FirstEntryNamed(m_window->Catalogue, name) == 0)
        reloadCatalogue();
    if (name.isEmpty() || FirstEntryNamed(m_window->Catalogue, name) == 0)
        return InstanceAnswer::failure(QStringLiteral("unknown-name"),
                                       QStringLiteral("No entry is named '%1'").arg(name));
    SortedComboBox* list = m_window->cmbChoices;
    // NavigateOnSelect is True for this call and restored when it returns, so the selection
    // handling navigates.
    const QScopedValueRollback<std::int16_t> navigate(m_window->NavigateOnSelect, True);
    const int at = list->findText(name, Qt::MatchExactly | Qt::MatchCaseSensitive);
    // When the name is already current, or missing from the list, cmbChoices_Click runs the
    // handling directly.
    if (at >= 0 && at != list->currentIndex())
        list->setCurrentIndex(at); // the selection handling runs as for a choice in the list
    else
        m_window->cmbChoices_Click();
    return InstanceAnswer::success();
}

InstanceAnswer RemoteCommands::add(const QString& location, const QString& name, int minutes) {
    const InstanceAnswer answer =
        AddThroughControl(m_window->Ondrelle1Site, location, name, minutes);
    // The catalogue is reloaded whatever the answer, since a failed period write still leaves an
    // added entry.
    reloadCatalogue();
    return answer;
}

InstanceAnswer RemoteCommands::open(const QStringList& locations, bool keepActive) {
    QString last;
    const InstanceAnswer added = AddOpenedPictures(m_window->Ondrelle1Site, locations, &last);
    reloadCatalogue();
    if (!added.ok || keepActive)
        return added;
    // Unless keep-active is given, the last picture named becomes the active one.
    return activate(last);
}

InstanceAnswer RemoteCommands::quit() {
    m_window->mnuExit_Click();
    return InstanceAnswer::success();
}

void RemoteCommands::reloadCatalogue() {
    // NavigateOnSelect is False while the list is refilled, so reloading shows nothing; the shown
    // text is then put back, and the flag returns to its earlier value when the rollback ends.
    const QScopedValueRollback<std::int16_t> quiet(m_window->NavigateOnSelect, False);
    SortedComboBox* list = m_window->cmbChoices;
    const QString shown = list->currentText();
    m_window->LoadCatalogue();
    list->setText(shown);
}

} // namespace ondrelle
