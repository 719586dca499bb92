// The control library's C entry points and its factory's CreateInstance: whatever is thrown
// inside them, the host gets an HRESULT back and no exception.

#include "control/OndrelleObject.h"

#include "platform/com/Com.h"

#include <QTest>

#include <new>
#include <stdexcept>

using namespace platform;

extern "C" {
HRESULT DllGetClassObject(const CLSID& rclsid, const IID& riid, void** ppv);
HRESULT DllCanUnloadNow();
HRESULT DllRegisterServer();
HRESULT DllUnregisterServer();
}

namespace {

enum class Throw { BadAlloc, StdException, Other };
Throw g_throw = Throw::BadAlloc;

void throwingProbe() {
    switch (g_throw) {
    case Throw::BadAlloc:
        throw std::bad_alloc();
    case Throw::StdException:
        throw std::runtime_error("probe");
    case Throw::Other:
        throw 42;
    }
}

CLSID controlClass() {
    const auto lib = ondrelle::typeLibrary();
    return lib && !lib->coclasses.empty() ? lib->coclasses.front()->clsid : CLSID{};
}

} // namespace

class TestControlExports : public QObject {
    Q_OBJECT
private slots:
    void cleanup() { ondrelle::setEntryPointProbeForTesting(nullptr); }

    void throwsBecomeResults_data() {
        QTest::addColumn<QString>("entry");
        QTest::addColumn<Throw>("thrown");
        QTest::addColumn<HRESULT>("expected");
        for (const char* entry : {"DllGetClassObject", "DllCanUnloadNow", "DllRegisterServer",
                                  "DllUnregisterServer", "CreateInstance"}) {
            QTest::addRow("%s, bad_alloc", entry)
                << QString::fromLatin1(entry) << Throw::BadAlloc << E_OUTOFMEMORY;
            QTest::addRow("%s, std::exception", entry)
                << QString::fromLatin1(entry) << Throw::StdException << E_FAIL;
            QTest::addRow("%s, anything else", entry)
                << QString::fromLatin1(entry) << Throw::Other << E_FAIL;
        }
    }
    void throwsBecomeResults() {
        QFETCH(QString, entry);
        QFETCH(Throw, thrown);
        QFETCH(HRESULT, expected);
        const CLSID clsid = controlClass();
        QVERIFY(clsid != CLSID{});
        QCOMPARE(DllCanUnloadNow(), S_OK);

        // The factory is fetched before the probe is set, so CreateInstance meets the throw.
        IClassFactory* factory = nullptr;
        QCOMPARE(DllGetClassObject(clsid, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
                 S_OK);
        QVERIFY(factory != nullptr);

        g_throw = thrown;
        ondrelle::setEntryPointProbeForTesting(&throwingProbe);
        HRESULT hr = S_OK;
        void* object = &hr; // anything but null, to see that a failure clears it
        if (entry == QLatin1String("DllGetClassObject"))
            hr = DllGetClassObject(clsid, IID_IClassFactory, &object);
        else if (entry == QLatin1String("DllCanUnloadNow"))
            hr = DllCanUnloadNow();
        else if (entry == QLatin1String("DllRegisterServer"))
            hr = DllRegisterServer();
        else if (entry == QLatin1String("DllUnregisterServer"))
            hr = DllUnregisterServer();
        else
            hr = factory->CreateInstance(nullptr, IID_IUnknown, &object);
        ondrelle::setEntryPointProbeForTesting(nullptr);

        QCOMPARE(hr, expected);
        if (entry == QLatin1String("DllGetClassObject") || entry == QLatin1String("CreateInstance"))
            QCOMPARE(object, nullptr);
        // Nothing was left counted: once the factory goes, the library may be unloaded again.
        factory->Release();
        QCOMPARE(DllCanUnloadNow(), S_OK);
    }
};

QTEST_MAIN(TestControlExports)
#include "tst_control_exports.moc"
