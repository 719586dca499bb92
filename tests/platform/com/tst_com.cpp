#include "platform/com/Activation.h"
#include "platform/com/Dispatch.h"
#include "platform/com/TypeLib.h"
#include "platform/registry/Registry.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <stdexcept>

using namespace platform;

namespace {

const char* kLibrary = R"({
  "library": {"name": "prjTest", "guid": "{11111111-2222-3333-4444-555555555555}",
              "version": "1.0", "lcid": 0},
  "interfaces": [
    {"name": "_Test", "guid": "{11111111-2222-3333-4444-666666666666}", "flags": ["dual"],
     "methods": [
       {"name": "Take", "dispid": "0x60030001",
        "params": [{"name": "Text", "type": "BSTR*"}, {"name": "Number", "type": "short*"},
                   {"name": "Flag", "type": "VARIANT_BOOL*"}]},
       {"name": "Echo", "dispid": 7, "params": [{"name": "Text", "type": "BSTR*"}],
        "retval": "BSTR"},
       {"name": "Fail", "dispid": 8, "params": []}
     ]}
  ],
  "coclasses": []
})";

QString writeFile(const QTemporaryDir& dir, const QString& name, const QByteArray& bytes) {
    QFile file(dir.filePath(name));
    file.open(QIODevice::WriteOnly);
    file.write(bytes);
    return file.fileName();
}

} // namespace

class TestCom : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    std::shared_ptr<const TypeLib> m_lib;
    // What the bodies last received.
    QString m_text;
    std::int16_t m_number = 0;
    std::int16_t m_flag = 0;

private slots:
    void initTestCase() {
        QString error;
        m_lib = TypeLib::load(writeFile(m_dir, QStringLiteral("t.tlb.json"), kLibrary), &error);
        QVERIFY2(m_lib, qPrintable(error));
    }

    void invokeChecksTheCall_data() {
        QTest::addColumn<DISPID>("dispid");
        QTest::addColumn<std::uint16_t>("flags");
        QTest::addColumn<int>("argCount");
        QTest::addColumn<int>("variant"); // 0 values, 1 references, 2 wrong type at Number
        QTest::addColumn<HRESULT>("expected");
        const std::uint16_t m = DISPATCH_METHOD;
        QTest::newRow("values of the declared types") << 0x60030001 << m << 3 << 0 << S_OK;
        QTest::newRow("references") << 0x60030001 << m << 3 << 1 << S_OK;
        QTest::newRow("wrong type") << 0x60030001 << m << 3 << 2 << DISP_E_TYPEMISMATCH;
        QTest::newRow("too few") << 0x60030001 << m << 2 << 0 << DISP_E_BADPARAMCOUNT;
        QTest::newRow("too many") << 0x60030001 << m << 4 << 0 << DISP_E_BADPARAMCOUNT;
        QTest::newRow("unknown DISPID") << 0x60030099 << m << 3 << 0 << DISP_E_MEMBERNOTFOUND;
        QTest::newRow("property put")
            << 0x60030001 << std::uint16_t(DISPATCH_PROPERTYPUT) << 3 << 0 << DISP_E_MEMBERNOTFOUND;
        QTest::newRow("failing member") << 8 << m << 0 << 0 << DISP_E_EXCEPTION;
    }
    void invokeChecksTheCall() {
        QFETCH(DISPID, dispid);
        QFETCH(std::uint16_t, flags);
        QFETCH(int, argCount);
        QFETCH(int, variant);
        QFETCH(HRESULT, expected);
        DispatchTable table(m_lib->findInterface(QStringLiteral("_Test")),
                            QStringLiteral("prjTest"));
        QVERIFY(
            table.bind(QStringLiteral("Take"), [this](const std::vector<VARIANT*>& a, VARIANT*) {
                m_text = *a[0]->pbstrVal;
                m_number = *a[1]->piVal;
                m_flag = *a[2]->piVal;
                *a[0]->pbstrVal = QStringLiteral("changed by the member");
                return S_OK;
            }));
        QVERIFY(table.bind(QStringLiteral("Fail"),
                           [](const std::vector<VARIANT*>&, VARIANT*) -> HRESULT {
                               throw std::runtime_error("disk full");
                           }));

        QString text = QStringLiteral("text");
        std::int16_t number = 546;
        VARIANT_BOOL flag = 1; // not VARIANT_TRUE: passed on as it is
        DISPPARAMS params;
        std::vector<VARIANT> natural;
        if (variant == 1)
            natural = {VARIANT::refBstr(&text), VARIANT::refI2(&number), VARIANT::refBool(&flag)};
        else
            natural = {VARIANT::fromBstr(text),
                       variant == 2 ? VARIANT::fromBstr(QStringLiteral("5"))
                                    : VARIANT::fromI2(number),
                       VARIANT::fromBool(flag)};
        natural.resize(std::size_t(argCount), VARIANT::fromI2(0));
        params.rgvarg.assign(natural.rbegin(), natural.rend());

        m_text.clear();
        EXCEPINFO excep;
        unsigned argErr = 99;
        QCOMPARE(table.Invoke(dispid, flags, &params, nullptr, &excep, &argErr), expected);
        if (expected == S_OK) {
            QCOMPARE(m_text, QStringLiteral("text"));
            QCOMPARE(m_number, std::int16_t(546));
            QCOMPARE(m_flag, std::int16_t(1));
            // A reference is the caller's own variable; a value was copied for the call.
            QCOMPARE(text, variant == 1 ? QStringLiteral("changed by the member")
                                        : QStringLiteral("text"));
        }
        if (expected == DISP_E_TYPEMISMATCH)
            QCOMPARE(argErr, 1u); // Number, the middle argument, sits at rgvarg[1]
        if (expected == DISP_E_EXCEPTION) {
            QCOMPARE(excep.bstrDescription, QStringLiteral("disk full"));
            QCOMPARE(excep.bstrSource, QStringLiteral("prjTest"));
        } else {
            QVERIFY(m_text.isEmpty() == (expected != S_OK));
        }
    }

    void namesAndResults() {
        DispatchTable table(m_lib->findInterface(QStringLiteral("_Test")),
                            QStringLiteral("prjTest"));
        table.bind(QStringLiteral("echo"), [](const std::vector<VARIANT*>& a, VARIANT* result) {
            *result = VARIANT::fromBstr(*a[0]->pbstrVal + QStringLiteral("!"));
            return S_OK;
        });
        QVERIFY(!table.complete());
        std::vector<DISPID> ids;
        QCOMPARE(table.GetIDsOfNames({QStringLiteral("TAKE"), QStringLiteral("number")}, &ids),
                 S_OK);
        QCOMPARE(ids, (std::vector<DISPID>{0x60030001, 1}));
        QCOMPARE(table.GetIDsOfNames({QStringLiteral("Nothing")}, &ids), DISP_E_UNKNOWNNAME);
        QCOMPARE(ids.front(), DISPID_UNKNOWN);
        QCOMPARE(table.GetIDsOfNames({}, &ids), E_INVALIDARG);

        DISPPARAMS params;
        params.rgvarg = {VARIANT::fromBstr(QStringLiteral("hi"))};
        VARIANT result;
        QCOMPARE(table.Invoke(7, DISPATCH_PROPERTYGET, &params, &result, nullptr, nullptr), S_OK);
        QCOMPARE(result.toBstr(), QStringLiteral("hi!"));
        QCOMPARE(table.Invoke(7, DISPATCH_METHOD, nullptr, &result, nullptr, nullptr), E_POINTER);
        params.rgdispidNamedArgs = {0};
        QCOMPARE(table.Invoke(7, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
                 DISP_E_NONAMEDARGS);
        // A member without a body answers, rather than crash.
        params = DISPPARAMS{};
        QCOMPARE(table.Invoke(8, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr), E_NOTIMPL);
    }

    void malformedTypeLibrariesAreRefused_data() {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("complaint");
        QTest::newRow("not JSON") << QByteArray("{nope") << "JSON";
        QTest::newRow("bad guid") << QByteArray(kLibrary).replace(
                                         "{11111111-2222-3333-4444-555555555555}", "x")
                                  << "guid";
        QTest::newRow("unknown type") << QByteArray(kLibrary).replace("short*", "long*") << "long*";
        QTest::newRow("duplicate DISPID")
            << QByteArray(kLibrary).replace("\"dispid\": 8", "\"dispid\": 7") << "twice";
    }
    void malformedTypeLibrariesAreRefused() {
        QFETCH(QByteArray, json);
        QFETCH(QString, complaint);
        QString error;
        QVERIFY(!TypeLib::load(writeFile(m_dir, QStringLiteral("bad.tlb.json"), json), &error));
        QVERIFY2(error.contains(complaint), qPrintable(error));
        QVERIFY(!TypeLib::load(m_dir.filePath(QStringLiteral("missing.json")), &error));
    }

    void identifierResourceMustMatch() {
        const GUID g = QUuid::fromString(QStringLiteral("{01020304-0506-0708-090A-0B0C0D0E0F10}"));
        QCOMPARE(guidBytes(g).toHex(), QByteArray("0403020106050807090a0b0c0d0e0f10"));
        QCOMPARE(guidString(g), QStringLiteral("{01020304-0506-0708-090A-0B0C0D0E0F10}"));

        QTemporaryDir dir;
        const QString tlb = writeFile(dir, QStringLiteral("t.tlb.json"), kLibrary);
        const IID iid = QUuid::fromString(QStringLiteral("{11111111-2222-3333-4444-666666666666}"));
        writeFile(dir, QStringLiteral("_Test"), QByteArray::fromHex("10000000") + guidBytes(iid));
        QString error;
        QVERIFY2(TypeLib::load(tlb, &error), qPrintable(error));
        writeFile(dir, QStringLiteral("_Test"), QByteArray::fromHex("10000000") + guidBytes(g));
        QVERIFY(!TypeLib::load(tlb, &error));
        QVERIFY2(error.contains(QLatin1String("does not match")), qPrintable(error));
    }

    // Each broken link of ProgID -> CLSID -> InprocServer32 -> library -> DllGetClassObject gives
    // its own error, with a description naming what is wrong.
    void activationFailures_data() {
        QTest::addColumn<QString>("server"); // InprocServer32; "-" for none
        QTest::addColumn<HRESULT>("expected");
        QTest::addColumn<QString>("described");
        const QString platformLibrary =
            qEnvironmentVariable("ONDRELLE_BIN_DIR") + QStringLiteral("/libondrelle-platform.so");
        QTest::newRow("class not registered") << "-" << REGDB_E_CLASSNOTREG << "not registered";
        QTest::newRow("relative path") << "Ondrelle.ocx" << CO_E_DLLNOTFOUND << "absolute";
        QTest::newRow("missing library")
            << "/nonexistent/Ondrelle.ocx" << CO_E_DLLNOTFOUND << "/nonexistent/Ondrelle.ocx";
        QTest::newRow("not a library") << "/etc/hostname" << CO_E_DLLNOTFOUND << "/etc/hostname";
        QTest::newRow("no DllGetClassObject")
            << platformLibrary << CO_E_ERRORINDLL << "DllGetClassObject";
    }
    void activationFailures() {
        QFETCH(QString, server);
        QFETCH(HRESULT, expected);
        QFETCH(QString, described);
        const QString clsid = QStringLiteral("{0A0B0C0D-0000-4000-8000-000000000001}");
        RegDeleteTreeA(HKEY_CLASSES_ROOT, QString());
        HKEY key = HKEY_NULL;
        QCOMPARE(RegCreateKeyExA(HKEY_CLASSES_ROOT, QStringLiteral("prjTest.Test\\CLSID"), 0,
                                 KEY_WRITE, &key, nullptr),
                 ERROR_SUCCESS);
        regSetString(key, QString(), clsid);
        RegCloseKey(key);
        if (server != QLatin1String("-")) {
            QCOMPARE(RegCreateKeyExA(HKEY_CLASSES_ROOT,
                                     QStringLiteral("CLSID\\%1\\InprocServer32").arg(clsid), 0,
                                     KEY_WRITE, &key, nullptr),
                     ERROR_SUCCESS);
            regSetString(key, QString(), server);
            RegCloseKey(key);
        }

        CLSID found;
        QCOMPARE(CLSIDFromProgID(QStringLiteral("prjTest.Nothing"), &found), CO_E_CLASSSTRING);
        QCOMPARE(CLSIDFromProgID(QStringLiteral("PRJTEST.TEST"), &found), S_OK);
        QCOMPARE(guidString(found), clsid);
        ComPtr<IUnknown> object;
        QCOMPARE(CoCreateInstance(found, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, object.put()),
                 expected);
        QVERIFY(!object);
        EXCEPINFO info;
        QCOMPARE(GetErrorInfo(&info), S_OK);
        QVERIFY2(info.bstrDescription.contains(described), qPrintable(info.bstrDescription));
        QCOMPARE(GetErrorInfo(&info), S_FALSE); // handed over once
    }
};

QTEST_GUILESS_MAIN(TestCom)
#include "tst_com.moc"
