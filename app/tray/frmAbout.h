#pragma once
// The About window: program, version and a short description, and a button that starts the
// machine's system-information tool.
//
//     frmAbout about(owner);   // owned by the configuration window, visible or not
//     about.exec();            // modal; OK (or the close box) ends it, Escape does not

#include "platform/registry/Registry.h"

#include <QDialog>
#include <QString>

class QLabel;
class QPushButton;

namespace ondrelle {

class frmAbout : public QDialog {
    Q_OBJECT
public:
    explicit frmAbout(QWidget* owner = nullptr);

    QLabel* lblTitle = nullptr;
    QLabel* lblVersion = nullptr;
    QLabel* lblDescription = nullptr;
    QLabel* lblWarning = nullptr;
    QPushButton* cmdOk = nullptr;
    QPushButton* cmdSysInfo = nullptr;

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void Form_Load();
    void cmdOk_Click();
    void cmdSysInfo_Click();
};

// The description shown in lblDescription: four fixed sentences and the contact sentence.
QString AboutDescription();

// Reads the REG_SZ value `SubKeyRef` of `KeyRoot`\`KeyName` into `KeyVal` (one trailing NUL
// dropped). False, with `KeyVal` empty, when the key cannot be opened with the rights the window
// asks for, the value is missing, longer than 1024 bytes, or of another type than REG_SZ.
bool GetKeyValue(platform::HKEY KeyRoot, const QString& KeyName, const QString& SubKeyRef,
                 QString& KeyVal);

// Starts the system-information tool named by the registry, without waiting for it, or tells the
// user that there is none.
void StartSysInfo();

} // namespace ondrelle
