/*
 * Exercises the built control library end to end through the platform's COM layer. It runs the
 * registration tool as a child process and checks the hives that tool leaves behind. It then
 * creates the control by its ProgID through ControlSite and drives it through IDispatch and
 * connection points. Fakes for async reads, the wallpaper backend and dialogs are installed per
 * case and removed by scope guards, so no call leaves the process. Qt runs the slots in
 * declaration order, and the cases after controlIsCreatedByProgrammaticIdentifier create the
 * control without registering it, relying on that case's registration.
 */
#include "platform/com/Activation.h"
#include "platform/com/ControlSite.h"
#include "platform/dialogs/FakeDialogs.h"
#include "platform/registry/Registry.h"
#include "platform/wallpaper/FakeWallpaperBackend.h"
#include "tests/support/fakes/FakeAsyncReader.h"

#include <QApplication>
#include <QDialog>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QPointer>
#include <QProcess>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QtEndian>

#include <dlfcn.h>

#include <memory>

using namespace platform;

namespace {

// ProgID under which registration writes the class and by which ControlSite::create finds it.
const QString kProgId = QStringLiteral("prjOndrelle.Ondrelle");

// Taken from the environment; if the variable is unset this is empty, and every derived path
// becomes rooted at "/".
QString binDir() {
    return qEnvironmentVariable("ONDRELLE_BIN_DIR");
}
QString controlLibrary() {
    return binDir() + QStringLiteral("/Ondrelle.ocx");
}

// exitCode is -1 when the tool timed out or did not exit normally, so neither case can pass as
// success.
struct ToolRun {
    int exitCode;
    QString output;
};

// stdout and stderr are merged so that one string can be searched for the tool's message; the wait
// is capped at 60 seconds.
ToolRun regsvr(const QStringList& args) {
    QProcess p;
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(binDir() + QStringLiteral("/ondrelle-regsvr"), args);
    if (!p.waitForFinished(60000))
        return {-1, QStringLiteral("did not finish")};
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
            QString::fromLocal8Bit(p.readAll())};
}

// An empty name reads the key's default value; the result is empty when the key cannot be opened
// or holds no string.
QString classesValue(const QString& path, const QString& name = QString()) {
    HKEY key = HKEY_NULL;
    QString text;
    if (RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) == ERROR_SUCCESS)
        regQueryString(key, name, &text);
    RegCloseKey(key);
    return text;
}

// True only if the key opens for reading; used for keys whose presence matters but which hold no
// value, such as Control.
bool classesKeyExists(const QString& path) {
    HKEY key = HKEY_NULL;
    const bool found = RegOpenKeyExA(HKEY_CLASSES_ROOT, path, 0, KEY_READ, &key) == ERROR_SUCCESS;
    RegCloseKey(key);
    return found;
}

// Writes one string value, creating the key if needed; used to seed hives before registration so
// the round trip has foreign entries to preserve.
void putValue(HKEY root, const QString& path, const QString& name, const QString& text) {
    HKEY key = HKEY_NULL;
    RegCreateKeyExA(root, path, 0, KEY_WRITE, &key, nullptr);
    regSetString(key, name, text);
    RegCloseKey(key);
}

// Empty when the file cannot be opened, so a missing hive compares equal to an empty one.
QByteArray fileBytes(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

} // namespace

class TestHosting : public QObject {
    Q_OBJECT
private:
    // Polls for a modal dialog every 20 ms for the life of the test object, so it covers every
    // case.
    QTimer m_modalWatch;

private slots:
    void initTestCase() {
        // Fails at once, naming the expected path, if the library is not where ONDRELLE_BIN_DIR
        // points.
        QVERIFY2(QFile::exists(controlLibrary()), qPrintable(controlLibrary()));
        // A member that asks the user something gets its dialog cancelled at once.
        connect(&m_modalWatch, &QTimer::timeout, this, [] {
            // activeModalWidget is null when nothing is modal, and qobject_cast gives null for
            // modal widgets that are not QDialogs, so only dialogs are rejected.
            if (auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget()))
                dialog->reject();
        });
        m_modalWatch.start(20);
    }

    // Unregistering leaves the registry exactly as registering found it, other entries included.
    void registrationRoundTrip_data() {
        // seeded adds unrelated entries to the classes and machine hives; handWritten is raw hive
        // text written to the file before any registry call.
        QTest::addColumn<bool>("seeded");
        QTest::addColumn<QByteArray>("handWritten");
        QTest::newRow("empty registry") << false << QByteArray();
        QTest::newRow("registry with other classes") << true << QByteArray();
        // As Windows and a text editor leave a hive: every line of it outlives the registration.
        QTest::newRow("hand-edited classes hive")
            << true
            << QByteArray("REGEDIT4\r\n\r\n; kept as it is\r\n"
                          "[HKEY_CLASSES_ROOT\\CLSID]\r\n\r\n"
                          "[hkey_classes_root\\CLSID\\{00000000-1111-2222-3333-666666666666}]\r\n"
                          "  @=\"Caf\xe9 Class\"  \r\n"
                          "\"Bin\"=hex(2):25,00,53,00,\\\r\n  79,00,00,00\r\n"
                          "\t\r\n");
    }
    // Each row starts from deleted hives, adds its seed, snapshots the hives, registers, checks
    // every key the registration must write, then unregisters and compares with the snapshot.
    void registrationRoundTrip() {
        QFETCH(bool, seeded);
        QFETCH(QByteArray, handWritten);
        // Removing all three hive files gives every row the same empty starting point, whatever
        // earlier cases registered.
        for (HKEY root : {HKEY_CLASSES_ROOT, HKEY_CURRENT_USER, HKEY_LOCAL_MACHINE})
            QFile::remove(regHiveFile(root));
        // The raw text is in place before the first registry access, so that access has to read
        // the hand-edited form.
        if (!handWritten.isEmpty()) {
            QFile file(regHiveFile(HKEY_CLASSES_ROOT));
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(handWritten);
        }
        // One entry of each kind registration writes near (a CLSID, a TypeLib, a file extension)
        // plus one in the machine hive, so unregistering must remove only its own keys.
        if (seeded) {
            putValue(HKEY_CLASSES_ROOT,
                     QStringLiteral("CLSID\\{00000000-1111-2222-3333-444444444444}"), QString(),
                     QStringLiteral("Another.Class"));
            putValue(HKEY_CLASSES_ROOT,
                     QStringLiteral("TypeLib\\{00000000-1111-2222-3333-555555555555}\\1.0"),
                     QString(), QStringLiteral("another"));
            putValue(HKEY_CLASSES_ROOT, QStringLiteral(".jpg"), QString(),
                     QStringLiteral("jpegfile"));
            putValue(HKEY_LOCAL_MACHINE,
                     QStringLiteral("SOFTWARE\\Microsoft\\Shared Tools\\MSINFO"),
                     QStringLiteral("PATH"), QStringLiteral("C:\\MSINFO32.EXE"));
        }
        // before holds the logical contents, beforeFile the exact bytes; the bytes matter only for
        // rows that start with a non-empty hive.
        const QString before = regDumpHive(HKEY_CLASSES_ROOT);
        const QByteArray beforeFile = fileBytes(regHiveFile(HKEY_CLASSES_ROOT));
        const QString machineBefore = regDumpHive(HKEY_LOCAL_MACHINE);

        ToolRun run = regsvr({controlLibrary()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));

        // The CLSID is read back through the ProgID rather than assumed, and every other key is
        // reached from it, as a host would.
        const QString clsid = classesValue(kProgId + QStringLiteral("\\CLSID"));
        QVERIFY(!QUuid::fromString(clsid).isNull());
        const QString cls = QStringLiteral("CLSID\\") + clsid;
        QCOMPARE(classesValue(cls + QStringLiteral("\\ProgID")), kProgId);
        QCOMPARE(classesValue(cls + QStringLiteral("\\InprocServer32")), controlLibrary());
        QCOMPARE(classesValue(cls + QStringLiteral("\\InprocServer32"),
                              QStringLiteral("ThreadingModel")),
                 QStringLiteral("Apartment"));
        QVERIFY(classesKeyExists(cls + QStringLiteral("\\Control")));
        // The value is stored as decimal text, which is why the expected string comes from
        // QString::number.
        QCOMPARE(classesValue(cls + QStringLiteral("\\MiscStatus\\1")), QString::number(0x20191));
        // Library path followed by the bitmap resource id 30000, the same resource that
        // resourcesOfTheLibrary opens.
        QCOMPARE(classesValue(cls + QStringLiteral("\\ToolboxBitmap32")),
                 controlLibrary() + QStringLiteral(", 30000"));
        // The type library is found through the class's TypeLib value, and both carry version
        // 70.0.
        const QString libid = classesValue(cls + QStringLiteral("\\TypeLib"));
        QCOMPARE(classesValue(cls + QStringLiteral("\\Version")), QStringLiteral("70.0"));
        const QString lib = QStringLiteral("TypeLib\\%1\\70.0").arg(libid);
        QCOMPARE(classesValue(lib), QStringLiteral("prjOndrelle"));
        // 409 is the locale subkey, matching the lcid 0x409 the type information reports.
        QCOMPARE(classesValue(lib + QStringLiteral("\\409\\win32")), controlLibrary());
        const QByteArray registered = fileBytes(regHiveFile(HKEY_CLASSES_ROOT));
        // Splitting on '\n' keeps each '\r', so every hand-written line, trailing spaces and CRLF
        // included, must reappear byte for byte; the empty piece after the final newline is
        // skipped.
        for (const QByteArray& line : handWritten.split('\n')) {
            if (!line.isEmpty())
                QVERIFY2(registered.contains(line + '\n'), line.constData());
        }

        // /u runs the same library's unregistration.
        run = regsvr({QStringLiteral("/u"), controlLibrary()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        QCOMPARE(regDumpHive(HKEY_CLASSES_ROOT), before);
        // Only seeded rows had a hive file beforehand; the empty-registry row is judged by its
        // dump alone.
        if (seeded)
            QCOMPARE(fileBytes(regHiveFile(HKEY_CLASSES_ROOT)), beforeFile);
        // Neither registering nor unregistering may change the machine hive, seeded or not.
        QCOMPARE(regDumpHive(HKEY_LOCAL_MACHINE), machineBefore);
    }

    // Each row gives the tool's arguments, the exit code it must return and a fragment its output
    // must contain: 1 for usage, 3 for a file that is missing or cannot load, 4 for a library
    // lacking the registration export.
    void registrationToolRefusesWhatIsNoControlLibrary_data() {
        QTest::addColumn<QStringList>("args");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("message");
        // A text file from the source tree: it exists, so the tool gets past "not found" and fails
        // on loading.
        const QString text =
            QString::fromLocal8Bit(qgetenv("ONDRELLE_SOURCE_DIR")) + QStringLiteral("/README.md");
        QTest::newRow("text file") << QStringList{text} << 3 << "not a loadable control library";
        QTest::newRow("text file, /u")
            << QStringList{QStringLiteral("/u"), text} << 3 << "not a loadable control library";
        QTest::newRow("library without entry point")
            << QStringList{binDir() + QStringLiteral("/libondrelle-platform.so")} << 4
            << "has no DllRegisterServer";
        QTest::newRow("missing file")
            << QStringList{QStringLiteral("/nonexistent.ocx")} << 3 << "not found";
        QTest::newRow("no file named") << QStringList{} << 1 << "Usage";
    }
    // Besides the code and message, the classes hive must be unchanged, so a refusal writes
    // nothing.
    void registrationToolRefusesWhatIsNoControlLibrary() {
        QFETCH(QStringList, args);
        QFETCH(int, exitCode);
        QFETCH(QString, message);
        const QString before = regDumpHive(HKEY_CLASSES_ROOT);
        const ToolRun run = regsvr(args);
        QCOMPARE(run.exitCode, exitCode);
        QVERIFY2(run.output.contains(message), qPrintable(run.output));
        QCOMPARE(regDumpHive(HKEY_CLASSES_ROOT), before);
    }

    void controlIsCreatedByProgrammaticIdentifier() {
        ControlSite unregistered;
        // Deleting the classes hive unregisters everything, so create must fail with
        // CO_E_CLASSSTRING and name the ProgID in its error text.
        QFile::remove(regHiveFile(HKEY_CLASSES_ROOT));
        QCOMPARE(unregistered.create(kProgId), CO_E_CLASSSTRING);
        QVERIFY2(unregistered.errorText().contains(kProgId), qPrintable(unregistered.errorText()));

        // Registers again; every later case creates the control without registering.
        const ToolRun run = regsvr({controlLibrary()});
        QVERIFY2(run.exitCode == 0, qPrintable(run.output));
        ControlSite site;
        QCOMPARE(site.create(kProgId), S_OK);
        QVERIFY(site.widget() != nullptr);
        QCOMPARE(site.widget()->metaObject()->className(), "Ondrelle");

        // The coclass description comes from the type library; each flag checked here belongs to
        // the interface it is read from.
        const CoClassDesc* info = site.classInfo();
        QVERIFY(info != nullptr);
        QCOMPARE(info->name, QStringLiteral("Ondrelle"));
        QCOMPARE(info->progId, kProgId);
        QVERIFY(info->control);
        // The CLSID in the type information must be the one registration wrote for the ProgID.
        QCOMPARE(guidString(info->clsid), classesValue(kProgId + QStringLiteral("\\CLSID")));
        QCOMPARE(info->library->name, QStringLiteral("prjOndrelle"));
        QCOMPARE(info->library->versionString(), QStringLiteral("70.0"));
        QCOMPARE(info->library->lcid, LCID(0x409));
        QCOMPARE(info->defaultInterface->name, QStringLiteral("_Ondrelle"));
        QVERIFY(info->defaultInterface->dual && info->defaultInterface->hidden &&
                info->defaultInterface->nonextensible && info->defaultInterface->oleautomation);
        QCOMPARE(info->defaultSource->name, QStringLiteral("__Ondrelle"));
        QVERIFY(info->defaultSource->dispinterface && info->defaultSource->hidden &&
                info->defaultSource->nonextensible);
        // Sinks that dispatch on the DISPID rely on these numbers and by-reference types.
        QStringList events;
        // Each event becomes "memid name param:vt" with vt in hex; 4008 is VT_BYREF|VT_BSTR and
        // 4002 is VT_BYREF|VT_I2.
        for (const FuncDesc& f : info->defaultSource->funcs) {
            QString entry = QStringLiteral("%1 %2").arg(f.memid).arg(f.name);
            for (const ParamDesc& p : f.params)
                entry += QStringLiteral(" %1:%2").arg(p.name).arg(p.vt, 0, 16);
            events << entry;
        }
        QCOMPARE(events, (QStringList{"1 StatusChange EventName:4008",
                                      "2 DownloadProgressChange ProgressPercent:4002", "3 URLAdded",
                                      "4 ErrorMessage Message:4008"}));
        // Function order is the vtable order, so it is compared as a list rather than a set.
        QStringList vtable;
        for (const FuncDesc& f : info->defaultInterface->funcs)
            vtable << f.name;
        QCOMPARE(vtable, (QStringList{"NavigateNew", "GetOriginalPaperPath", "AddNewImage",
                                      "ForceReload"}));

        // Visible is the container's: it hides the embedded face without telling the control.
        QWidget window;
        // Embedding parents the face into the window, so showing the window shows the face.
        site.embed(&window);
        window.show();
        QVERIFY(site.widget()->isVisible());
        site.setVisible(false);
        QVERIFY(!site.Visible());
        QVERIFY(!site.widget()->isVisible());
        site.setVisible(true);
        QVERIFY(site.widget()->isVisible());

        // Other interfaces are refused, not faked.
        ComPtr<IUnknown> unknown;
        // Only the default interface is handed out: the source interface is implemented by sinks,
        // not the control, and a null out pointer gives E_POINTER.
        QCOMPARE(site.dispatch()->QueryInterface(info->defaultSource->iid, unknown.put()),
                 E_NOINTERFACE);
        QCOMPARE(site.dispatch()->QueryInterface(IID_IClassFactory, unknown.put()), E_NOINTERFACE);
        QCOMPARE(site.dispatch()->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
        QCOMPARE(site.dispatch()->QueryInterface(info->defaultInterface->iid, unknown.put()), S_OK);
    }

    void resourcesOfTheLibrary() {
        ControlSite site;
        // Resources are reachable under the ":/Ondrelle.ocx/" prefix only after this load.
        QCOMPARE(site.create(kProgId), S_OK); // loads the library and with it its resources
        const CoClassDesc* info = site.classInfo();
        for (const InterfaceDesc* i : {info->defaultInterface, info->defaultSource}) {
            // Each interface resource is the four bytes 10 00 00 00 followed by that interface's
            // GUID bytes; comparing hex makes a mismatch readable in the failure output.
            const QByteArray bytes = fileBytes(QStringLiteral(":/Ondrelle.ocx/") + i->name);
            QCOMPARE(bytes.toHex(), (QByteArray::fromHex("10000000") + guidBytes(i->iid)).toHex());
        }
        const QByteArray bmp = fileBytes(QStringLiteral(":/Ondrelle.ocx/BITMAP/30000"));
        QVERIFY(bmp.startsWith("BM"));
        // Reads a little-endian 32-bit field at a byte offset into the bitmap file.
        const auto le32 = [&](int at) { return qFromLittleEndian<qint32>(bmp.constData() + at); };
        // Offsets 18, 22 and 28 are width, height and bit count in the info header that follows
        // the 14-byte file header; 4 bits per pixel gives 16 colours.
        QCOMPARE(le32(18), 16);                                                 // width
        QCOMPARE(le32(22), 15);                                                 // height
        QCOMPARE(qFromLittleEndian<quint16>(bmp.constData() + 28), quint16(4)); // 16 colours
        // A missing or malformed resource yields an empty object, so every comparison below fails
        // instead of crashing.
        const QJsonObject version =
            QJsonDocument::fromJson(fileBytes(QStringLiteral(":/Ondrelle.ocx/VERSIONINFO.json")))
                .object();
        QCOMPARE(version.value(QLatin1String("FileVersion")).toString(), QStringLiteral("1.0.0.0"));
        QCOMPARE(version.value(QLatin1String("ProductName")).toString(),
                 QStringLiteral("Ondrelle"));
        QCOMPARE(version.value(QLatin1String("OriginalFilename")).toString(),
                 QStringLiteral("Ondrelle.ocx"));
        // Only the key's presence is required; its value is not checked.
        QVERIFY(version.contains(QLatin1String("OLESelfRegister")));
    }

    // Every method is reached by its name and by its DISPID, and does its work: the fetches
    // announce themselves through the advised events, the add-image entry point asks for a name.
    void everyMethodIsReached_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<DISPID>("dispid");
        QTest::addColumn<int>("argCount");
        // Names vary in case on purpose: lookup by name must ignore case. argCount picks one of
        // three argument shapes below.
        QTest::newRow("NavigateNew") << "NavigateNew" << 0x60030002 << 4;
        QTest::newRow("GetOriginalPaperPath") << "getoriginalpaperpath" << 0x60030008 << 0;
        QTest::newRow("AddNewImage") << "AddNewImage" << 0x60030009 << 1;
        QTest::newRow("ForceReload") << "FORCERELOAD" << 0x6003000A << 1;
    }
    void everyMethodIsReached() {
        QFETCH(QString, name);
        QFETCH(DISPID, dispid);
        QFETCH(int, argCount);
        QList<FakeWallpaperBackend::Call> wallpaperCalls;
        // Wallpaper calls are recorded in wallpaperCalls; the guard uninstalls the backend even
        // when a check fails early.
        installFakeWallpaperBackend(&wallpaperCalls);
        const auto restoreBackend = qScopeGuard([] { setWallpaperBackend(nullptr); });
        ScopedFakeDialogs dialogs; // the name prompt is answered "Cancel"
        ControlSite site;
        QCOMPARE(site.create(kProgId), S_OK);
        QStringList statuses;
        QCOMPARE(site.bindEvent(QStringLiteral("StatusChange"),
                                [&](const std::vector<VARIANT>& a) { statuses << a[0].toBstr(); }),
                 S_OK);
        std::vector<DISPID> ids;
        // The row's name, in whatever case it has, must resolve to the fixed DISPID.
        QCOMPARE(site.dispatch()->GetIDsOfNames({name}, &ids), S_OK);
        QCOMPARE(ids.front(), dispid);

        // A location that cannot be read, no wallpaper change, cycling: nothing leaves the test.
        QString location = QStringLiteral("/nonexistent/picture.bmp");
        std::int16_t minutes = 5;
        VARIANT_BOOL updateBackground = VARIANT_FALSE;
        // Built in natural order. NavigateNew gets three by-reference arguments pointing at
        // locals, so any write by the control would show in them afterwards, plus a by-value flag.
        const std::vector<VARIANT> natural =
            argCount == 4
                ? std::vector<VARIANT>{VARIANT::refBstr(&location), VARIANT::refI2(&minutes),
                                       VARIANT::refBool(&updateBackground),
                                       VARIANT::fromBool(VARIANT_TRUE)}
            : argCount == 1 ? std::vector<VARIANT>{VARIANT::fromBstr(location)}
                            : std::vector<VARIANT>{};
        DISPPARAMS params;
        // IDispatch passes arguments last first, so the natural list is copied in reverse.
        params.rgvarg.assign(natural.rbegin(), natural.rend());
        // Starting as an I2 of 7 proves Invoke overwrote the result, with VT_EMPTY for methods
        // that return nothing.
        VARIANT result = VARIANT::fromI2(7);
        EXCEPINFO excep;
        const HRESULT hr =
            site.dispatch()->Invoke(dispid, DISPATCH_METHOD, &params, &result, &excep, nullptr);
        // On failure the message shows both the HRESULT's text and the control's exception
        // description.
        QVERIFY2(hr == S_OK,
                 qPrintable(errorMessage(hr) + QLatin1Char(' ') + excep.bstrDescription));
        switch (dispid) {
        case 0x60030008:
            QCOMPARE(result.vt, VT_BSTR);
            QCOMPARE(result.bstrVal, QString()); // a fresh control has recorded nothing
            break;
        case 0x60030009:
            QCOMPARE(result.vt, VT_EMPTY);
            // Cancel on the name prompt makes the control report "Image Not Added." through a
            // second dialog; the first must mention the location passed in.
            QCOMPARE(dialogs.fake.calls.size(), 2); // the prompt, then "Image Not Added."
            QVERIFY(dialogs.fake.calls.at(0).prompt.contains(location));
            QCOMPARE(dialogs.fake.calls.at(1).prompt, QStringLiteral("Image Not Added."));
            break;
        // NavigateNew and ForceReload: each must raise StatusChange during the Invoke itself,
        // since the handler's list is checked right after it returns.
        default: // the two fetches: "Downloading", raised inside the call
            QCOMPARE(result.vt, VT_EMPTY);
            QCOMPARE(statuses, QStringList{QStringLiteral("Downloading")});
            // Cycling keeps the wallpaper for NavigateNew; a forced reload always shows the
            // loading picture.
            QCOMPARE(wallpaperCalls.size(), dispid == 0x6003000A ? 1 : 0);
            break;
        }
        // The control never writes to its by-reference arguments.
        QCOMPARE(location, QStringLiteral("/nonexistent/picture.bmp"));
        // minutes went in by reference as well and must still hold 5.
        QCOMPARE(minutes, std::int16_t(5));
    }

    void wrongCallsGetTheirErrorCodes_data() {
        QTest::addColumn<QString>("name"); // "" to call by DISPID
        QTest::addColumn<DISPID>("dispid");
        // The dispid column is ignored when a name is given; rows with a name test lookup, the
        // rest test Invoke.
        QTest::addColumn<int>("shape"); // 0 right arguments, 1 one too few, 2 I2 for BSTR, 3 null
        QTest::addColumn<HRESULT>("expected");
        QTest::newRow("unknown name") << "Navigate" << 0 << 0 << DISP_E_UNKNOWNNAME;
        // 0x60030003 falls between the method DISPIDs but belongs to none of them.
        QTest::newRow("unknown DISPID") << "" << 0x60030003 << 0 << DISP_E_MEMBERNOTFOUND;
        // DISPID 1 is StatusChange on the event interface, which the method interface must not
        // answer.
        QTest::newRow("event DISPID on the methods") << "" << 1 << 0 << DISP_E_MEMBERNOTFOUND;
        // ForceReload takes one argument; shape 1 passes none.
        QTest::newRow("wrong count") << "" << 0x6003000A << 1 << DISP_E_BADPARAMCOUNT;
        QTest::newRow("wrong type") << "" << 0x6003000A << 2 << DISP_E_TYPEMISMATCH;
        // shape 3 builds a valid argument but passes a null DISPPARAMS pointer.
        QTest::newRow("no arguments record") << "" << 0x6003000A << 3 << E_POINTER;
    }
    void wrongCallsGetTheirErrorCodes() {
        QFETCH(QString, name);
        QFETCH(DISPID, dispid);
        QFETCH(int, shape);
        QFETCH(HRESULT, expected);
        ControlSite site;
        QCOMPARE(site.create(kProgId), S_OK);
        // A failed lookup must set the slot to DISPID_UNKNOWN, and invoking by the same name must
        // fail with the same code.
        if (!name.isEmpty()) {
            std::vector<DISPID> ids;
            QCOMPARE(site.dispatch()->GetIDsOfNames({name}, &ids), expected);
            QCOMPARE(ids.front(), DISPID_UNKNOWN);
            QCOMPARE(site.invoke(name, {}), expected);
            return;
        }
        DISPPARAMS params;
        // Shapes 0 and 3 build the same single BSTR; shape 1 leaves rgvarg empty.
        if (shape == 0 || shape == 3)
            params.rgvarg = {VARIANT::fromBstr(QStringLiteral("x"))};
        else if (shape == 2)
            params.rgvarg = {VARIANT::fromI2(1)};
        // 99 is a sentinel: on a type mismatch the control must overwrite it with 0, the index of
        // the offending argument.
        unsigned argErr = 99;
        // No result or exception record is passed; the control must accept null for both.
        QCOMPARE(site.dispatch()->Invoke(dispid, DISPATCH_METHOD, shape == 3 ? nullptr : &params,
                                         nullptr, nullptr, &argErr),
                 expected);
        if (expected == DISP_E_TYPEMISMATCH)
            QCOMPARE(argErr, 0u);
    }

    void sinksAreAdvisedAndReceiveCopies() {
        // The hub keeps each reader the control starts, so the test can feed progress itself.
        fakes::AsyncReadHub hub; // the test delivers the download's notifications itself
        fakes::installFakeAsyncReaders(&hub);
        const auto restoreReader = qScopeGuard([] { fakes::installFakeAsyncReaders(nullptr); });
        ControlSite site;
        QCOMPARE(site.create(kProgId), S_OK);
        const InterfaceDesc* events = site.classInfo()->defaultSource;

        // The raw protocol: find the connection point, advise a sink, unadvise it.
        ComPtr<IConnectionPointContainer> container;
        QCOMPARE(
            ComPtr<IDispatch>(site.dispatch()).query(IID_IConnectionPointContainer, &container),
            S_OK);
        ComPtr<IConnectionPoint> point;
        // Only the source interface has a connection point; asking for the default interface
        // fails.
        QCOMPARE(container->FindConnectionPoint(site.classInfo()->defaultInterface->iid,
                                                point.addressOf()),
                 CONNECT_E_NOCONNECTION);
        QCOMPARE(container->FindConnectionPoint(events->iid, point.addressOf()), S_OK);
        IID iid;
        QCOMPARE(point->GetConnectionInterface(&iid), S_OK);
        QCOMPARE(iid, events->iid);
        ComPtr<DispatchSink> sink;
        sink.attach(DispatchSink::create(events));
        std::vector<DISPID> ids;
        // The sink resolves event names from the same description, giving URLAdded DISPID 3 as in
        // the event list.
        QCOMPARE(sink->GetIDsOfNames({QStringLiteral("URLAdded")}, &ids), S_OK);
        QCOMPARE(ids.front(), 3);
        int urlAdded = 0;
        // Lower-case binding shows that names are matched without regard to case.
        QCOMPARE(sink->bind(QStringLiteral("urladded"),
                            [&](const std::vector<VARIANT>&) { ++urlAdded; }),
                 S_OK);
        std::uint32_t cookie = 0;
        QCOMPARE(point->Advise(sink.get(), &cookie), S_OK);
        QVERIFY(cookie != 0);
        // Invoking the widget's URLAdded member directly fires the event synchronously to every
        // advised sink.
        QVERIFY(QMetaObject::invokeMethod(site.widget(), "URLAdded", Qt::DirectConnection));
        QCOMPARE(urlAdded, 1);
        QCOMPARE(point->Unadvise(cookie), S_OK);
        // A cookie is valid once; a second Unadvise finds no connection.
        QCOMPARE(point->Unadvise(cookie), CONNECT_E_NOCONNECTION);
        // After Unadvise the sink must not be called again.
        QVERIFY(QMetaObject::invokeMethod(site.widget(), "URLAdded", Qt::DirectConnection));
        QCOMPARE(urlAdded, 1);
        QCOMPARE(point->Advise(nullptr, &cookie), E_POINTER);

        // Through the site: handlers by name, run synchronously, each given a copy.
        QCOMPARE(site.bindEvent(QStringLiteral("NoSuchEvent"), {}), DISP_E_UNKNOWNNAME);
        QStringList statuses;
        QList<int> progress;
        // The handler checks it receives a by-reference BSTR and then overwrites it; the later
        // checks prove the control ignores that write.
        QCOMPARE(site.bindEvent(QStringLiteral("StatusChange"),
                                [&](const std::vector<VARIANT>& a) {
                                    QCOMPARE(a.size(), std::size_t(1));
                                    QCOMPARE(a[0].vt, VARTYPE(VT_BYREF | VT_BSTR));
                                    statuses << a[0].toBstr();
                                    *a[0].pbstrVal = QStringLiteral("changed by the host");
                                }),
                 S_OK);
        // This handler writes 0 into its copy; the second progress report shows whether that
        // reached the control.
        QCOMPARE(site.bindEvent(QStringLiteral("DownloadProgressChange"),
                                [&](const std::vector<VARIANT>& a) {
                                    QCOMPARE(a[0].vt, VARTYPE(VT_BYREF | VT_I2));
                                    progress << a[0].toI2();
                                    *a[0].piVal = 0;
                                }),
                 S_OK);
        // Cycling without installing: the wallpaper is left alone.
        QCOMPARE(site.invoke(QStringLiteral("NavigateNew"),
                             {VARIANT::fromBstr(QStringLiteral("http://127.0.0.1/a.jpg")),
                              VARIANT::fromI2(5), VARIANT::fromBool(VARIANT_FALSE),
                              VARIANT::fromBool(VARIANT_TRUE)}),
                 S_OK);
        // hub.latest is the reader the NavigateNew call started.
        QVERIFY(hub.latest != nullptr);
        // 4 of 10 bytes gives a report of 40 percent.
        hub.latest->progress(QString(), 4, 10);
        // Size unknown: the control repeats its own last percentage, not what the handler wrote.
        hub.latest->progress(QString(), 9, 0);
        // Still a single "Downloading", despite the handler's write to its copy.
        QCOMPARE(statuses, QStringList{QStringLiteral("Downloading")});
        // Both 40: the second report has total 0, so the control repeats its last percentage
        // rather than the 0 the handler wrote.
        QCOMPARE(progress, (QList<int>{40, 40}));
    }

    // The last release stops the control at once, although its widget is deleted only later;
    // the library counts as in use until the widget is gone.
    void releasedControlStopsAtOnce() {
        fakes::AsyncReadHub hub;
        fakes::installFakeAsyncReaders(&hub);
        QList<FakeWallpaperBackend::Call> wallpapers;
        installFakeWallpaperBackend(&wallpapers);
        const auto restore = qScopeGuard([] {
            fakes::installFakeAsyncReaders(nullptr);
            setWallpaperBackend(nullptr);
        });
        QString error;
        // Loads the library directly to reach its DllCanUnloadNow export, which reports whether
        // any object is still alive.
        void* library = loadServerLibrary(controlLibrary(), &error);
        QVERIFY2(library != nullptr, qPrintable(error));
        const auto canUnloadNow =
            reinterpret_cast<DllCanUnloadNowFn>(dlsym(library, "DllCanUnloadNow"));
        QVERIFY(canUnloadNow != nullptr);

        auto site = std::make_unique<ControlSite>();
        QCOMPARE(site->create(kProgId), S_OK);
        // Minutes 1 with install on starts Timer1 cycling and a read.
        QCOMPARE(site->invoke(QStringLiteral("NavigateNew"),
                              {VARIANT::fromBstr(QStringLiteral("http://127.0.0.1/a.jpg")),
                               VARIANT::fromI2(1), VARIANT::fromBool(VARIANT_TRUE),
                               VARIANT::fromBool(VARIANT_FALSE)}),
                 S_OK);
        fakes::FakeAsyncReader* reader = hub.latest;
        QVERIFY(reader != nullptr);
        // QPointer turns null when the widget is deleted, so the test can watch the deferred
        // deletion happen.
        const QPointer<QWidget> face = site->widget();
        auto* timer = face->findChild<QTimer*>(QStringLiteral("Timer1"));
        QVERIFY(timer != nullptr && timer->isActive());
        // Wallpaper calls so far; none may be added after the release.
        const qsizetype installed = wallpapers.size();

        site.reset();             // the host's last reference
        QVERIFY(face != nullptr); // deletion is deferred
        // Releasing must stop the cycling timer and cancel the pending read, the last call the hub
        // saw.
        QVERIFY(!timer->isActive());
        QCOMPARE(hub.calls.last().kind, fakes::AsyncReadHub::Call::Cancel);
        // S_FALSE while the widget still exists, even though the host holds no reference.
        QCOMPARE(canUnloadNow(), S_FALSE);
        QImage picture(4, 4, QImage::Format_RGB32);
        picture.fill(Qt::red);
        // Completing the already cancelled read must not install a wallpaper.
        reader->complete(QString(), picture);
        QCOMPARE(wallpapers.size(), installed);

        // QTRY_VERIFY spins the event loop until the deferred deletion runs, after which the
        // library may unload.
        QTRY_VERIFY(face == nullptr);
        QCOMPARE(canUnloadNow(), S_OK);
    }

    void controlOutlivedByItsWindowAnswersInsteadOfCrashing() {
        ControlSite site;
        QCOMPARE(site.create(kProgId), S_OK);
        auto* window = new QWidget;
        site.embed(window);
        // Deleting the parent window deletes the embedded face while the site still holds the
        // control.
        delete window; // takes the embedded face with it
        QVERIFY(site.widget() == nullptr);
        VARIANT result;
        EXCEPINFO excep;
        // With its widget gone, the method must report DISP_E_EXCEPTION with a description rather
        // than touching the deleted widget.
        QCOMPARE(site.invoke(QStringLiteral("GetOriginalPaperPath"), {}, &result, &excep),
                 DISP_E_EXCEPTION);
        QVERIFY(!excep.bstrDescription.isEmpty());
    }
};

// QTEST_MAIN creates the QApplication that widgets and activeModalWidget require.
QTEST_MAIN(TestHosting)
#include "tst_hosting.moc"
