#pragma once
// The configuration window: the program's main window, hidden while the program sits in the tray.
// It owns the catalogue, the window variables and the one wallpaper control, Ondrelle1, and its
// handlers are the program: startup is its load, shutdown its unload.

#include "app/core/Catalogue.h"
#include "app/core/CatalogueFile.h"
#include "app/core/MonitorPictures.h"
#include "app/core/PictureHook.h"
#include "app/tray/FormUnits.h"
#include "app/tray/StatusDisplay.h"
#include "app/tray/TrayIcon.h"
#include "platform/com/ControlSite.h"

#include <QDateTime>
#include <QMainWindow>
#include <QStringList>

#include <cstdint>
#include <memory>

class QCheckBox;
class QGroupBox;
class QLabel;
class QLineEdit;
class QMenu;
class QPlainTextEdit;
class QPushButton;
class QTimer;
class QAction;

namespace platform {
class SingleInstance;
}

namespace ondrelle {

class SortedComboBox;
class SortedListWidget;
class UpDown;

class frmConfiguration : public QMainWindow {
    Q_OBJECT
public:
    // When the window builds the controls that measure text (the frames' titles, the boxes, the
    // editor) and sizes itself by its menu bar: their first use loads every font, which a program
    // that stays in the tray never needs. The program builds them as the window is first shown;
    // tests that work the controls of a hidden window build them at once.
    enum class Body { Now, AtFirstShow };

    // Creates the window hidden, with every control in its first state, and the control Ondrelle1.
    explicit frmConfiguration(QWidget* parent = nullptr, Body body = Body::Now);
    ~frmConfiguration() override;

    // Builds the held-back controls with what they would show by now; nothing once they exist.
    void buildBody();
    bool bodyBuilt() const { return m_bodyBuilt; }
    void setVisible(bool visible) override;

    // What the held-back controls show, kept by the window until they exist: the cyclic rate's
    // box, the current background's location (txtURLDisp) and the status line (fraStatus).
    QString cycleRateText() const;
    void setCycleRateText(const QString& text);
    void showLocation(const QString& location);
    QString statusLine() const { return m_statusLine; }
    void setStatusLine(const QString& line);

    // What became of the control's downloads, for status reports: the last failure's reason
    // ("refused", "not found", "timed out", "not a picture", "too large" or "failed"; empty after
    // a success) and description, and when it is tried again (UTC; invalid when no try is
    // planned). Read from the control by property name.
    struct DownloadStatus {
        QString failureReason;
        QString failure;
        QDateTime nextRetry;
    };
    DownloadStatus downloadStatus() const;

    // Whether Ondrelle1 could be created; without it the program cannot run.
    bool controlCreated() const { return Ondrelle1Site.isCreated(); }
    QString controlError() const { return Ondrelle1Site.errorText(); }

    // The window's load handling: the whole start. False when another instance already runs, in
    // which case nothing else was done and the program ends. `instance` may be null (tests).
    bool Form_Load(platform::SingleInstance* instance);

    // The unload handling: runs its steps once, whatever asks for it.
    void Form_Unload();
    bool unloaded() const { return m_unloaded; }

    // The window's outer height in twips, as last set.
    int outerHeightTwips() const { return m_outerHeight; }
    void setOuterHeightTwips(int twips);

    // Procedures that the editor, selection and cycling share.
    void ShowResourceEditor();
    void HideResourceEditor();
    void LoadCatalogue();
    void LoadCatalogueAndActivateLast();
    void SaveCatalogue();
    QString BuildSelectionString();
    void StartCycling();
    void EnterCycleMode();
    void LeaveCycleMode();
    void RefillCycleList();
    // The cycling step's move to the next selected name, at once (steps 4 to 8 of the tick), also
    // when it waited for the pause to end; false when it had nothing to show (nothing selected, or
    // cycling off).
    bool CycleStep();

    // Event handlers.
    void cmdDone_Click();
    void cmbChoices_Click();
    void cmbChoices_DropDown();
    void chkCycle_Click();
    void Timer1_Timer();
    void cmdNew_Click();
    void cmdEdit_Click();
    void cmdDelete_Click();
    void cmdAdd_Click();
    void cmdCancel_Click();
    void Command1_Click();
    // Keys pressed in the two spinner boxes, by virtual key code (38 Up, 40 Down). True when the
    // key was used.
    bool txtFreq_KeyDown(int KeyCode);
    bool txtCyclicRate_KeyDown(int KeyCode);
    void mnuConfigure_Click();
    void mnuForceReload_Click();
    void mnuAbout_Click();
    void mnuExit_Click();
    // The tray menu's two check items: hold timed downloads back on a metered connection, or on
    // battery. Each click is kept in the settings file.
    void mnuPauseMetered_Click();
    void mnuPauseBattery_Click();
    // The Monitors window, from either menu; then the monitors' own pictures follow its choices.
    void mnuMonitors_Click();
    // Gives the monitors the entries the settings file chooses for them.
    void ApplyMonitorChoices();
    // The tray's notifications reach the window as mouse-move events (X in twips).
    void Form_MouseMove(int Button, int Shift, float X, float Y);

    // The control's events.
    void Ondrelle1_StatusChange(const QString& EventName);
    void Ondrelle1_DownloadProgressChange(std::int16_t ProgressPercent);
    void Ondrelle1_ErrorMessage(const QString& Message);
    void Ondrelle1_URLAdded();

    // Calls on the control.
    void NavigateNew(const QString& vURL, std::int16_t vUpdateFrequeny,
                     std::int16_t UpdateBackground, std::int16_t Cyclic);
    // The same for a catalogue entry, whose name the hook hears with each picture it brings.
    void NavigateNew(const ResourceEntry& entry, std::int16_t vUpdateFrequeny,
                     std::int16_t UpdateBackground, std::int16_t Cyclic);
    QString GetOriginalPaperPath();

    platform::HWND hWnd() const { return m_hWnd; }

    // Window variables.
    ondrelle::Catalogue Catalogue;
    std::int16_t EditIndex = 0;
    QString OriginalWallpaper;
    QString LastUsedName;
    std::int16_t NavigateOnSelect = False;
    std::int16_t CycleMode = False;
    QStringList CycleList; // position n (from 1) is index n - 1
    std::int16_t CycleCount = 0;
    std::int16_t CyclePos = 0;
    std::int16_t CycleRate = 0;
    std::int16_t CycleElapsed = 0;
    std::int16_t CycleTouched = False;

    // Controls.
    QGroupBox* Frame2 = nullptr;
    QPushButton* cmdNew = nullptr;
    QPushButton* cmdEdit = nullptr;
    QPushButton* cmdDelete = nullptr;
    QPushButton* cmdDone = nullptr;
    SortedComboBox* cmbChoices = nullptr;
    QCheckBox* chkCycle = nullptr;
    SortedListWidget* lstCycle = nullptr;
    QLineEdit* txtCyclicRate = nullptr;
    UpDown* updCyclicRate = nullptr;
    QLabel* lblCyclicRate = nullptr;
    QGroupBox* fraStatus = nullptr;
    QPlainTextEdit* txtURLDisp = nullptr;
    QGroupBox* Frame3 = nullptr;
    QLabel* Label1 = nullptr;
    QLineEdit* txtFriendlyName = nullptr;
    QLabel* Label2 = nullptr;
    QPushButton* Command1 = nullptr;
    QLineEdit* txtURLLocation = nullptr;
    QLineEdit* txtFreq = nullptr;
    UpDown* UpDown1 = nullptr;
    QLabel* Label3 = nullptr;
    QPushButton* cmdAdd = nullptr;
    QPushButton* cmdCancel = nullptr;
    QLabel* imgIcon1 = nullptr;
    QLabel* imgIcon2 = nullptr;
    QLabel* imgIcon3 = nullptr;
    QTimer* Timer1 = nullptr;
    QWidget* client = nullptr; // the client area

    // Menus.
    QMenu* mnuFile = nullptr;
    QAction* mnuNew = nullptr;
    QAction* mnuEdit = nullptr;
    QAction* mnuDelete = nullptr;
    QAction* mnuDone = nullptr;
    QAction* mnuMonitors = nullptr;
    QAction* mnuExitProgram = nullptr;
    QMenu* mnuHelp = nullptr;
    QAction* mnuAbout = nullptr;
    QMenu* mnuPopUp = nullptr;
    QAction* mnuConfigure = nullptr;
    QAction* mnuForceReload = nullptr;
    QAction* mnuPauseMetered = nullptr;
    QAction* mnuPauseBattery = nullptr;
    QAction* mnuMonitorsTray = nullptr;
    QAction* mnuAboutOndrelle = nullptr;
    QAction* mnuExit = nullptr;

    // The control instance and the container's view of it.
    platform::ControlSite Ondrelle1Site;
    QWidget* Ondrelle1 = nullptr;

    TrayIcon tray;
    TrayNotifications trayNotifications;
    TrayPicture imgIcon1Picture;
    TrayPicture imgIcon2Picture;
    TrayPicture imgIcon3Picture;

Q_SIGNALS:
    // The unload handling has run; the program ends.
    void unloadedProgram();
    // For observers of the wallpaper (the status for scripts): the location handed to the
    // control, and the control's status and error events.
    void navigated(const QString& location);
    void controlStatusChanged(const QString& eventName);
    void controlFailed(const QString& message);

protected:
    void closeEvent(QCloseEvent* event) override;
    void showEvent(QShowEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void buildControls();
    void buildBodyControls();
    void buildMenus();
    void connectHandlers();
    void connectBodyHandlers();
    void createControl();
    void centreOnScreen();
    void showWindow();
    // Lets pending window events run once.
    void DoEvents();
    QStringList catalogueNames() const;
    void setCycleControls(bool cycling);
    // Applies the user's pause choices, as read from the settings file, to the menu and the pause.
    void ApplyPauseSettings();
    // Writes both pause choices when a click could not: the next save keeps them, as it promised.
    void SaveUnsavedPauseChoices();
    // The texts of the cycle list's selected items in list order, each made the current item in
    // turn, so the last selected one is left current.
    QStringList CollectSelectedCycleNames();
    // Selects every cycle-list item named in a stored selection string (nothing is deselected)
    // and puts the focus mark on the first item; an empty string changes nothing.
    void SelectStoredCycleNames(const QString& selection);
    // Takes entries another host appended to the settings file into the catalogue and both lists.
    void TakeAppendedEntries();
    // Tells the user that the settings file could not be written.
    void ReportSaveFailure();
    // The editor's checks of the typed name and location; false after the message was shown.
    bool EditorInputAccepted();

    platform::HWND m_hWnd = 0;
    int m_outerHeight = 0;
    bool m_unloaded = false;
    bool m_captionsFitted = false;
    bool m_bodyBuilt = false;
    QString m_cycleRateText = QStringLiteral("1");
    bool m_cycleControlsEnabled = false;
    QString m_locationShown;
    QString m_statusLine = QStringLiteral("Current Background");
    // The catalogue as the settings file held it when the program last read or wrote it.
    CatalogueFile m_catalogueFile;
    // Saves under way: their pauses let handlers run while the catalogue is newer than the file.
    int m_saving = 0;
    // The name the exit wrote as LastUsed, for a save that replaces the file after the exit.
    QString m_exitLastUsed;
    std::unique_ptr<StatusDisplay> m_status;
    // A cycling step fell due while downloads were paused.
    bool m_cycleStepWaiting = false;
    // A pause choice the settings file did not take.
    bool m_pauseUnsaved = false;
    // The user's command after each new wallpaper, and the name of the entry last navigated to.
    PictureHook* m_hook = nullptr;
    QString m_navigatedName;
    // The monitors that show an entry of their own.
    MonitorPictures* m_monitorPictures = nullptr;
};

} // namespace ondrelle
