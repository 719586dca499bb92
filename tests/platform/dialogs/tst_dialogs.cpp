// The dialogs service: the real modal dialogs answered by a simulated user, the filter strings
// turned into Qt's form, and the scripted fake.

#include "platform/dialogs/DialogFilter.h"
#include "platform/dialogs/Dialogs.h"
#include "platform/dialogs/FakeDialogs.h"

#include <QApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <functional>

namespace {

// Runs `act` on the modal dialog as soon as it is shown, from inside its own event loop.
void whenModal(std::function<void(QWidget*)> act) {
    auto* poll = new QTimer;
    QObject::connect(poll, &QTimer::timeout, poll, [poll, act] {
        if (QWidget* modal = QApplication::activeModalWidget()) {
            poll->stop();
            poll->deleteLater();
            act(modal);
        }
    });
    poll->start(5);
}

} // namespace

class TestDialogs : public QObject {
    Q_OBJECT
private slots:
    void messageBox_data() {
        QTest::addColumn<int>("buttons");
        QTest::addColumn<int>("press"); // QMessageBox::StandardButton
        QTest::addColumn<int>("answer");
        QTest::newRow("OK only") << platform::vbOKOnly << int(QMessageBox::Ok) << platform::vbOK;
        QTest::newRow("Yes") << platform::vbYesNo << int(QMessageBox::Yes) << platform::vbYes;
        QTest::newRow("No") << platform::vbYesNo << int(QMessageBox::No) << platform::vbNo;
    }
    void messageBox() {
        QFETCH(int, buttons);
        QFETCH(int, press);
        QFETCH(int, answer);
        QString title;
        QString text;
        int icon = -1;
        int shown = 0;
        whenModal([&](QWidget* modal) {
            auto* box = qobject_cast<QMessageBox*>(modal);
            QVERIFY(box != nullptr);
            title = box->windowTitle();
            text = box->text();
            icon = box->icon();
            shown = int(box->standardButtons());
            box->button(QMessageBox::StandardButton(press))->click();
        });
        QCOMPARE(platform::dialogs().MsgBox(QStringLiteral("Image Not Added."), buttons,
                                            QStringLiteral("Ondrelle Error")),
                 answer);
        QCOMPARE(title, QStringLiteral("Ondrelle Error"));
        QCOMPARE(text, QStringLiteral("Image Not Added."));
        QCOMPARE(icon, int(QMessageBox::NoIcon));
        QCOMPARE(shown, buttons == platform::vbYesNo ? int(QMessageBox::Yes | QMessageBox::No)
                                                     : int(QMessageBox::Ok));
    }

    void inputBox() {
        whenModal([](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->windowTitle(), QStringLiteral("Ondrelle - Add Image"));
            QCOMPARE(dialog->labelText(), QStringLiteral("Name?"));
            dialog->findChild<QLineEdit*>()->setText(QStringLiteral("  Harbour "));
            dialog->accept();
        });
        QCOMPARE(platform::dialogs().InputBox(QStringLiteral("Name?"),
                                              QStringLiteral("Ondrelle - Add Image"), QString()),
                 QStringLiteral("  Harbour "));

        whenModal([](QWidget* modal) {
            auto* dialog = qobject_cast<QInputDialog*>(modal);
            QVERIFY(dialog != nullptr);
            QCOMPARE(dialog->textValue(), QStringLiteral("typed before"));
            dialog->reject();
        });
        QCOMPARE(platform::dialogs().InputBox(QStringLiteral("Name?"), QStringLiteral("Add"),
                                              QStringLiteral("typed before")),
                 QString());
    }

    void filter_data() {
        QTest::addColumn<QString>("filter");
        QTest::addColumn<QString>("qt");
        QTest::newRow("one pair") << "Bitmaps|*.bmp"
                                  << "Bitmaps (*.bmp)";
        QTest::newRow("several patterns and pairs")
            << "Pictures|*.bmp;*.gif; *.jpg|All Files|*.*"
            << "Pictures (*.bmp *.gif *.jpg);;All Files (*.*)";
        QTest::newRow("trailing bar") << "Bitmaps|*.bmp|"
                                      << "Bitmaps (*.bmp)";
        QTest::newRow("description without pattern") << "Anything"
                                                     << "Anything (*)";
        QTest::newRow("empty") << ""
                               << "";
    }
    void filter() {
        QFETCH(QString, filter);
        QFETCH(QString, qt);
        QCOMPARE(platform::qtFileFilter(filter), qt);
    }

    void fakeIsScriptedAndRecords() {
        platform::FakeDialogs fake;
        platform::setDialogs(&fake);
        fake.inputAnswers.enqueue(QStringLiteral("Harbour"));
        fake.msgBoxAnswers.enqueue(platform::vbYes);
        QCOMPARE(platform::dialogs().InputBox("p", "t", "d"), QStringLiteral("Harbour"));
        QCOMPARE(platform::dialogs().InputBox("p2", "t2", ""), QString()); // as if cancelled
        QCOMPARE(platform::dialogs().MsgBox("Sure?", platform::vbYesNo, "Q"), platform::vbYes);
        QCOMPARE(platform::dialogs().MsgBox("Sure?", platform::vbYesNo, "Q"), platform::vbNo);
        QCOMPARE(platform::dialogs().GetOpenFileName("Open", "Bitmaps|*.bmp"), QString());
        platform::setDialogs(nullptr);

        QCOMPARE(fake.calls.size(), 5);
        QCOMPARE(fake.calls.at(0).kind, platform::FakeDialogs::Kind::InputBox);
        QCOMPARE(fake.calls.at(0).defaultText, QStringLiteral("d"));
        QCOMPARE(fake.calls.at(2).buttons, platform::vbYesNo);
        QCOMPARE(fake.calls.at(4).prompt, QStringLiteral("Bitmaps|*.bmp"));
        QCOMPARE(&platform::dialogs() == &fake, false);
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
