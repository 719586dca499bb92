/*
 * Shows one row per monitor, in the order the monitors are passed in, each with a drop-down that
 * chooses its picture. The drop-down's first item stands for the active resource, and the rest are
 * the catalogue's names, without duplicates and sorted without regard to case. The constructor
 * selects each monitor's stored choice, found by its trimmed, case-folded key, and records in
 * m_initial what each drop-down shows. After the dialog closes, changes() compares each drop-down
 * with m_initial and reports only the monitors that differ.
 */
#include "app/window/frmMonitors.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace ondrelle {

frmMonitors::frmMonitors(const QList<platform::MonitorInfo>& monitors,
                         const QStringList& entryNames, const QHash<QString, QString>& choices,
                         QWidget* owner)
    : QDialog(owner, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                         Qt::WindowCloseButtonHint),
      m_monitors(monitors) {
    setObjectName(QStringLiteral("frmMonitors"));
    setWindowTitle(QStringLiteral("Ondrelle Monitors"));
    setAccessibleName(windowTitle());
    setAccessibleDescription(QStringLiteral("The picture each monitor shows."));

    QStringList names = entryNames;
    // Duplicates are removed by exact text before sorting, so two names that differ only in case
    // both stay.
    names.removeDuplicates();
    std::sort(names.begin(), names.end(), [](const QString& a, const QString& b) {
        return a.compare(b, Qt::CaseInsensitive) < 0;
    });

    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    // With no monitors, a label takes their place and the lists stay empty, so changes() returns
    // an empty hash.
    if (monitors.isEmpty()) {
        auto* none = new QLabel(QStringLiteral("The desktop names no monitors."), this);
        none->setObjectName(QStringLiteral("lblNoMonitors"));
        grid->addWidget(none, 0, 0);
    }
    for (qsizetype i = 0; i < monitors.size(); ++i) {
        const platform::MonitorInfo& monitor = monitors.at(i);
        // Alt with the monitor's number reaches its drop-down.
        const QString number = i < 9 ? QStringLiteral("&%1").arg(i + 1) : QString::number(i + 1);
        auto* label = new QLabel(
            QStringLiteral("%1  %2\n%3").arg(number, monitor.displayName(), describe(monitor)),
            this);
        label->setObjectName(QStringLiteral("lblMonitor%1").arg(i + 1));
        label->setTextFormat(Qt::PlainText);
        auto* box = new QComboBox(this);
        box->setObjectName(QStringLiteral("cmbPicture%1").arg(i + 1));
        box->addItem(activeResourceItem());
        box->addItems(names);
        box->setSizeAdjustPolicy(QComboBox::AdjustToContents);
        box->setMinimumContentsLength(24);
        const QString chosen = choices.value(monitor.key.trimmed().toCaseFolded());
        // An empty choice selects item 0. A choice naming an entry that is not listed makes
        // findText return -1, which std::max turns into 0.
        const int at = chosen.isEmpty() ? 0 : box->findText(chosen, Qt::MatchExactly);
        box->setCurrentIndex(std::max(0, at));
        label->setBuddy(box);
        box->setAccessibleName(
            QStringLiteral("Picture for monitor %1, %2").arg(i + 1).arg(monitor.displayName()));
        box->setAccessibleDescription(describe(monitor));
        grid->addWidget(label, int(i), 0);
        grid->addWidget(box, int(i), 1);
        lblMonitor.append(label);
        cmbPicture.append(box);
        // Records the text actually shown, so a stored choice whose entry is gone counts as
        // unchanged until the user picks something else.
        m_initial.append(box->currentText());
    }

    auto* buttons = new QDialogButtonBox(this);
    cmdOk = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    cmdOk->setObjectName(QStringLiteral("cmdOk"));
    cmdOk->setDefault(true);
    cmdCancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cmdCancel->setObjectName(QStringLiteral("cmdCancel"));
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // The keyboard starts on the first monitor's drop-down, and walks the list top to bottom.
    QWidget* previous = nullptr;
    // Chains the drop-downs top to bottom, then the last one to OK. The focus is set only when at
    // least one drop-down exists.
    for (QComboBox* box : cmbPicture) {
        if (previous != nullptr)
            setTabOrder(previous, box);
        previous = box;
    }
    if (previous != nullptr) {
        setTabOrder(previous, cmdOk);
        cmbPicture.first()->setFocus();
    }
    setTabOrder(cmdOk, cmdCancel);
}

QString frmMonitors::describe(const platform::MonitorInfo& monitor) {
    // Example: a primary 1920×1080 monitor gives "1920 × 1080, primary, landscape", and a
    // secondary 1080×1920 one gives "1080 × 1920, portrait".
    QStringList parts{
        QStringLiteral("%1 × %2").arg(monitor.pixelSize.width()).arg(monitor.pixelSize.height())};
    if (monitor.primary)
        parts.append(QStringLiteral("primary"));
    parts.append(monitor.portrait() ? QStringLiteral("portrait") : QStringLiteral("landscape"));
    return parts.join(QStringLiteral(", "));
}

QHash<QString, QString> frmMonitors::changes() const {
    QHash<QString, QString> result;
    for (qsizetype i = 0; i < cmbPicture.size(); ++i) {
        // Compared by text, so choosing another item and then returning to the first one reports
        // nothing.
        const QString now = cmbPicture.at(i)->currentText();
        if (now == m_initial.at(i))
            continue;
        // Item 0 is reported as an empty string, not its text, to mean the active resource. The
        // key is the monitor's key as given, while the constructor looked choices up by its
        // trimmed, case-folded form.
        result.insert(m_monitors.at(i).key,
                      cmbPicture.at(i)->currentIndex() == 0 ? QString() : now);
    }
    return result;
}

} // namespace ondrelle
