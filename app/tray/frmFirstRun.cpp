/*
 * Builds the first-run notice at a fixed size: a centred, word-wrapped Arial label and a default
 * OK button that accepts the dialog. The label starts with a placeholder caption, which Form_Load
 * replaces with the notice text as the constructor's last step.
 */
#include "app/tray/frmFirstRun.h"

#include "app/tray/FormUnits.h"

#include <QFont>
#include <QLabel>
#include <QPushButton>

namespace ondrelle {

frmFirstRun::frmFirstRun(QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint) {
    setObjectName(QStringLiteral("frmFirstRun"));
    setWindowTitle(QStringLiteral("Important!  Please Read!"));
    // The notice's size is that of its client area; the button sits near its bottom edge.
    setFixedSize(px(4095), px(2265));
    // Closing only hides the dialog; the object lives on until its owner or its scope destroys it.
    setAttribute(Qt::WA_DeleteOnClose, false);

    Label1 = new QLabel(QStringLiteral("Label1"), this);
    Label1->setObjectName(QStringLiteral("Label1"));
    Label1->setGeometry(twips(120, 165, 3855, 1530));
    Label1->setAlignment(Qt::AlignHCenter | Qt::AlignTop);
    Label1->setWordWrap(true);
    QFont arial(QStringLiteral("Arial"));
    arial.setPointSizeF(8.25);
    // Falls back to a sans-serif face where Arial is not installed.
    arial.setStyleHint(QFont::SansSerif);
    Label1->setFont(arial);

    OKButton = new QPushButton(QStringLiteral("OK"), this);
    OKButton->setObjectName(QStringLiteral("OKButton"));
    OKButton->setGeometry(twips(1440, 1785, 1215, 375));
    // As the default button, OK is pressed by Enter.
    OKButton->setDefault(true);
    connect(OKButton, &QPushButton::clicked, this, &QDialog::accept);

    Form_Load();
}

void frmFirstRun::Form_Load() {
    Label1->setText(
        QStringLiteral("This is the first time that you have run Ondrelle.  If your Windows "
                       "Background is not being updated, ") +
        QStringLiteral("your machine has the desktop option 'View As Webpage' selected.  To "
                       "disable this feature, right click on ") +
        QStringLiteral("your desktop and select 'Active Desktop' and then deselect 'View As "
                       "Webpage'."));
}

} // namespace ondrelle
