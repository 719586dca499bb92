#pragma once
// The first-run notice: a warning shown once, over the configuration window, that a desktop shown
// as a web page keeps wallpaper changes from being seen.

#include <QDialog>

class QLabel;
class QPushButton;

namespace ondrelle {

class frmFirstRun : public QDialog {
    Q_OBJECT
public:
    explicit frmFirstRun(QWidget* owner);

    QLabel* Label1 = nullptr;
    QPushButton* OKButton = nullptr;

private:
    void Form_Load();
};

} // namespace ondrelle
