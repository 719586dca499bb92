#include "tests/support/standin/StandInControl.h"

#include "platform/com/ControlSite.h"

#include <QApplication>
#include <QTest>

#include <functional>

using namespace platform;
using testsupport::StandInControl;
using testsupport::standInControl;

namespace {

const QString kProgId = QStringLiteral("prjOndrelle.Ondrelle");

} // namespace

// Lets a std::function be a data column, so each row carries the raise to perform.
Q_DECLARE_METATYPE(std::function<void(StandInControl*)>)

class TestStandIn : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() {
        QString error;
        QVERIFY2(testsupport::registerStandInControl(&error), qPrintable(error));
    }

    // Created by the programmatic identifier as the program creates its control, it records the
    // calls made by name, flags as passed, and lives exactly as long as its host holds it.
    void recordsCalls() {
        QVERIFY(standInControl() == nullptr);
        ControlSite site;
        QCOMPARE(site.create(kProgId), S_OK);
        QCOMPARE(site.classInfo()->progId, kProgId);
        QVERIFY(site.widget() != nullptr);
        StandInControl* control = standInControl();
        QVERIFY(control != nullptr);

        control->setOriginalPaperPath(QStringLiteral("/home/u/own.png"));
        VARIANT original;
        QCOMPARE(site.invoke(QStringLiteral("GetOriginalPaperPath"), {}, &original), S_OK);
        QCOMPARE(original.toBstr(), QStringLiteral("/home/u/own.png"));
        // Both flag spellings go in, 1 for UpdateBackground and VARIANT_TRUE for Cyclic, and are
        // expected back as 1 and int(VARIANT_TRUE).
        QCOMPARE(
            site.invoke(QStringLiteral("NavigateNew"),
                        {VARIANT::fromBstr(QStringLiteral("http://h/a.jpg")), VARIANT::fromI2(5),
                         VARIANT::fromBool(1), VARIANT::fromBool(VARIANT_TRUE)}),
            S_OK);
        QCOMPARE(site.invoke(QStringLiteral("ForceReload"),
                             {VARIANT::fromBstr(QStringLiteral("/p/b.png"))}),
                 S_OK);

        const QList<StandInControl::Call> calls = control->calls();
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls[0].method, QStringLiteral("GetOriginalPaperPath"));
        QVERIFY(calls[0].args.isEmpty());
        QCOMPARE(calls[1].method, QStringLiteral("NavigateNew"));
        QCOMPARE(calls[1].args,
                 (QVariantList{QStringLiteral("http://h/a.jpg"), 5, 1, int(VARIANT_TRUE)}));
        QCOMPARE(calls[2].method, QStringLiteral("ForceReload"));
        QCOMPARE(calls[2].args, QVariantList{QStringLiteral("/p/b.png")});
        control->clearCalls();
        QVERIFY(control->calls().isEmpty());

        site.close();
        QVERIFY(standInControl() == nullptr);
    }

    void newestIsReached() {
        ControlSite first;
        QCOMPARE(first.create(kProgId), S_OK);
        StandInControl* older = standInControl();
        {
            ControlSite second;
            QCOMPARE(second.create(kProgId), S_OK);
            QVERIFY(standInControl() != older);
        }
        QCOMPARE(standInControl(), older);
    }

    // Each event reaches the handler bound to its name, with its argument, before the raise
    // returns.
    void raisesEvents_data() {
        QTest::addColumn<QString>("event");
        QTest::addColumn<std::function<void(StandInControl*)>>("raise");
        QTest::addColumn<QVariantList>("expected");
        QTest::newRow("StatusChange")
            << QStringLiteral("StatusChange")
            << std::function<void(StandInControl*)>(
                   [](StandInControl* c) { c->raiseStatusChange(QStringLiteral("Downloading")); })
            << QVariantList{QStringLiteral("Downloading")};
        // -32768, the smallest int16, checks that the sign survives the by-reference I2 argument.
        QTest::newRow("DownloadProgressChange")
            << QStringLiteral("DownloadProgressChange")
            << std::function<void(StandInControl*)>(
                   [](StandInControl* c) { c->raiseDownloadProgressChange(-32768); })
            << QVariantList{-32768};
        QTest::newRow("URLAdded") << QStringLiteral("URLAdded")
                                  << std::function<void(StandInControl*)>(
                                         [](StandInControl* c) { c->raiseURLAdded(); })
                                  << QVariantList{};
        QTest::newRow("ErrorMessage")
            << QStringLiteral("ErrorMessage")
            << std::function<void(StandInControl*)>(
                   [](StandInControl* c) { c->raiseErrorMessage(QStringLiteral("Bad image")); })
            << QVariantList{QStringLiteral("Bad image")};
    }
    void raisesEvents() {
        QFETCH(QString, event);
        QFETCH(std::function<void(StandInControl*)>, raise);
        QFETCH(QVariantList, expected);
        ControlSite site;
        QCOMPARE(site.create(kProgId), S_OK);
        QList<QVariantList> seen;
        QList<QString> others;
        const QStringList events = {QStringLiteral("StatusChange"),
                                    QStringLiteral("DownloadProgressChange"),
                                    QStringLiteral("URLAdded"), QStringLiteral("ErrorMessage")};
        // Every event gets a handler, so a raise that reaches the wrong name shows up in others
        // rather than passing unnoticed.
        for (const QString& name : events) {
            QCOMPARE(site.bindEvent(name,
                                    [&, name](const std::vector<VARIANT>& args) {
                                        if (name != event) {
                                            others.append(name);
                                            return;
                                        }
                                        QVariantList values;
                                        for (const VARIANT& a : args) {
                                            // Events carry only strings or 16-bit integers, so
                                            // anything that is not a BSTR is read as I2.
                                            if (a.baseType() == VT_BSTR)
                                                values.append(a.toBstr());
                                            else
                                                values.append(int(a.toI2()));
                                        }
                                        seen.append(values);
                                    }),
                     S_OK);
        }
        // No event loop runs between the raise and the checks, so the handler must already have
        // run when raise returns.
        raise(standInControl());
        QCOMPARE(seen, QList<QVariantList>{expected});
        QVERIFY(others.isEmpty());
    }

    // A handler that ends its host's control inside the event leaves nothing dangling.
    void handlerMayReleaseTheControl() {
        ControlSite site;
        QCOMPARE(site.create(kProgId), S_OK);
        bool ran = false;
        QCOMPARE(site.bindEvent(QStringLiteral("ErrorMessage"),
                                [&](const std::vector<VARIANT>&) {
                                    ran = true;
                                    site.close();
                                }),
                 S_OK);
        standInControl()->raiseErrorMessage(QStringLiteral("x"));
        QVERIFY(ran);
        QVERIFY(standInControl() == nullptr);
    }
};

QTEST_MAIN(TestStandIn)
#include "tst_standin.moc"
