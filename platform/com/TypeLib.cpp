/*
 * Loads a type library description from a JSON resource into TypeLib, InterfaceDesc and
 * CoClassDesc objects, and provides the lookups the dispatch and registration code use. load reads
 * the library header first, then each interface with its methods and parameters, then the
 * coclasses, which may only reference interfaces already read. Every validation error throws the
 * private Malformed exception, which only load catches; it turns that into a message naming the
 * resource. Lookups are linear scans that return the first match, by name case-insensitively or by
 * identifier exactly.
 */
#include "platform/com/TypeLib.h"

#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <stdexcept>

namespace platform {

const FuncDesc* InterfaceDesc::findName(const QString& name) const {
    for (const FuncDesc& f : funcs) {
        if (f.name.compare(name, Qt::CaseInsensitive) == 0)
            return &f;
    }
    return nullptr;
}

const FuncDesc* InterfaceDesc::findId(DISPID id) const {
    for (const FuncDesc& f : funcs) {
        if (f.memid == id)
            return &f;
    }
    return nullptr;
}

const InterfaceDesc* TypeLib::findInterface(const QString& name) const {
    for (const auto& i : interfaces) {
        if (i->name.compare(name, Qt::CaseInsensitive) == 0)
            return i.get();
    }
    return nullptr;
}

const InterfaceDesc* TypeLib::findInterface(const IID& iid) const {
    for (const auto& i : interfaces) {
        if (i->iid == iid)
            return i.get();
    }
    return nullptr;
}

const CoClassDesc* TypeLib::findCoClass(const CLSID& clsid) const {
    for (const auto& c : coclasses) {
        if (c->clsid == clsid)
            return c.get();
    }
    return nullptr;
}

// For example, major 2 and minor 1 give "2.1".
QString TypeLib::versionString() const {
    return QStringLiteral("%1.%2").arg(majorVersion).arg(minorVersion);
}

namespace {

// A distinct type lets load catch only its own validation failures; other exceptions pass through
// it.
struct Malformed : std::runtime_error {
    using std::runtime_error::runtime_error;
};

[[noreturn]] void fail(const QString& what) {
    throw Malformed(what.toStdString());
}

// A required key must be a non-empty string. An optional key may be absent, giving an empty
// string, but if present it must be a string, possibly empty.
QString text(const QJsonObject& o, const char* key, bool required = true) {
    const QJsonValue v = o.value(QLatin1String(key));
    if (!v.isString() || (required && v.toString().isEmpty())) {
        if (required || !v.isUndefined())
            fail(QStringLiteral("\"%1\" must be a text").arg(QLatin1String(key)));
    }
    return v.toString();
}

GUID guid(const QJsonObject& o) {
    // A missing or unparsable guid yields a null GUID and is rejected, with the message naming the
    // object by its name field.
    const GUID g = QUuid::fromString(text(o, "guid"));
    if (g.isNull())
        fail(QStringLiteral("\"%1\" has no valid guid")
                 .arg(o.value(QLatin1String("name")).toString()));
    return g;
}

bool hasFlag(const QJsonObject& o, const char* flag) {
    return o.value(QLatin1String("flags")).toArray().contains(QLatin1String(flag));
}

// Numbers may be JSON numbers, truncated to an integer, or strings: decimal, or hexadecimal with a
// 0x prefix. For example, "0x1F" gives 31 and "-5" gives -5.
qint64 number(const QJsonValue& v, const QString& what) {
    if (v.isDouble())
        return qint64(v.toDouble());
    bool ok = false;
    const QString s = v.toString();
    const qint64 n = s.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)
                         ? s.mid(2).toLongLong(&ok, 16)
                         : s.toLongLong(&ok, 10);
    if (!ok)
        fail(QStringLiteral("%1 is not a number").arg(what));
    return n;
}

// Only short, VARIANT_BOOL and BSTR are known. A trailing '*' adds VT_BYREF, so for example
// "BSTR*" gives VT_BYREF|VT_BSTR. fail never returns, so no value follows it.
VARTYPE varType(const QString& type) {
    QString base = type.trimmed();
    VARTYPE vt = 0;
    if (base.endsWith(QLatin1Char('*'))) {
        vt = VT_BYREF;
        base.chop(1);
    }
    if (base == QLatin1String("short"))
        return VARTYPE(vt | VT_I2);
    if (base == QLatin1String("VARIANT_BOOL"))
        return VARTYPE(vt | VT_BOOL);
    if (base == QLatin1String("BSTR"))
        return VARTYPE(vt | VT_BSTR);
    fail(QStringLiteral("unknown type \"%1\"").arg(type));
}

std::unique_ptr<InterfaceDesc> readInterface(const QJsonObject& o) {
    auto desc = std::make_unique<InterfaceDesc>();
    desc->name = text(o, "name");
    desc->iid = guid(o);
    desc->dual = hasFlag(o, "dual");
    desc->dispinterface = hasFlag(o, "dispinterface");
    desc->hidden = hasFlag(o, "hidden");
    desc->nonextensible = hasFlag(o, "nonextensible");
    desc->oleautomation = hasFlag(o, "oleautomation");
    for (const QJsonValue& mv : o.value(QLatin1String("methods")).toArray()) {
        const QJsonObject m = mv.toObject();
        FuncDesc f;
        f.name = text(m, "name");
        f.memid = DISPID(number(m.value(QLatin1String("dispid")), f.name));
        // Names are compared case-insensitively and dispids exactly, against the methods already
        // read, so the second of two clashing methods is the one reported.
        if (desc->findName(f.name) || desc->findId(f.memid))
            fail(QStringLiteral("%1.%2 is declared twice").arg(desc->name, f.name));
        for (const QJsonValue& pv : m.value(QLatin1String("params")).toArray()) {
            const QJsonObject p = pv.toObject();
            f.params.push_back({text(p, "name"), varType(text(p, "type"))});
        }
        // An absent or empty retval leaves f.retval at its default.
        const QString retval = text(m, "retval", false);
        if (!retval.isEmpty())
            f.retval = varType(retval);
        desc->funcs.push_back(f);
    }
    return desc;
}

void checkIdentifierResource(const QString& folder, const InterfaceDesc& desc) {
    // The resource is optional: a file named after the interface, beside the JSON file. If it
    // exists, it must hold exactly a fixed prefix followed by the interface's guid bytes.
    QFile file(folder + QLatin1Char('/') + desc.name);
    if (!file.exists())
        return;
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("the identifier resource of %1 cannot be read").arg(desc.name));
    const QByteArray bytes = file.readAll();
    const QByteArray expected = QByteArray::fromHex("10000000") + guidBytes(desc.iid);
    if (bytes != expected)
        fail(QStringLiteral("the identifier resource of %1 does not match its description")
                 .arg(desc.name));
}

} // namespace

std::shared_ptr<const TypeLib> TypeLib::load(const QString& resourcePath, QString* error) {
    try {
        QFile file(resourcePath);
        if (!file.open(QIODevice::ReadOnly))
            fail(QStringLiteral("cannot be read"));
        QJsonParseError parseError{};
        const QJsonDocument doc = QJsonDocument::fromJson(file.readAll(), &parseError);
        if (!doc.isObject())
            fail(QStringLiteral("is not a JSON object (%1)").arg(parseError.errorString()));
        const QJsonObject root = doc.object();

        auto lib = std::make_shared<TypeLib>();
        const QJsonObject l = root.value(QLatin1String("library")).toObject();
        lib->name = text(l, "name");
        lib->libid = guid(l);
        // For example, "2.1" gives major 2 and minor 1. "2" alone fails, because the missing
        // second part does not convert.
        const QStringList version = text(l, "version").split(QLatin1Char('.'));
        bool okMajor = false;
        bool okMinor = version.size() == 2;
        lib->majorVersion = version.value(0).toInt(&okMajor);
        lib->minorVersion = version.value(1).toInt(&okMinor);
        if (!okMajor || !okMinor)
            fail(QStringLiteral("the version must be \"major.minor\""));
        lib->lcid = LCID(number(l.value(QLatin1String("lcid")), QStringLiteral("lcid")));
        lib->helpString = text(l, "helpstring", false);
        // Non-string entries in importlib become empty strings.
        for (const QJsonValue& v : l.value(QLatin1String("importlib")).toArray())
            lib->importLibs.append(v.toString());

        const QString folder = QFileInfo(resourcePath).path();
        for (const QJsonValue& iv : root.value(QLatin1String("interfaces")).toArray()) {
            auto desc = readInterface(iv.toObject());
            // Interfaces clash by name, case-insensitively, or by IID.
            if (lib->findInterface(desc->name) || lib->findInterface(desc->iid))
                fail(QStringLiteral("interface %1 is declared twice").arg(desc->name));
            checkIdentifierResource(folder, *desc);
            lib->interfaces.push_back(std::move(desc));
        }
        for (const QJsonValue& cv : root.value(QLatin1String("coclasses")).toArray()) {
            const QJsonObject c = cv.toObject();
            auto desc = std::make_unique<CoClassDesc>();
            desc->name = text(c, "name");
            desc->clsid = guid(c);
            desc->progId = text(c, "progid");
            desc->control = hasFlag(c, "control");
            // The coclass points back into the shared library object, so it is valid only while
            // that TypeLib lives.
            desc->library = lib.get();
            for (const QJsonValue& rv : c.value(QLatin1String("interfaces")).toArray()) {
                const QJsonObject r = rv.toObject();
                const InterfaceDesc* i = lib->findInterface(text(r, "name"));
                if (i == nullptr)
                    fail(QStringLiteral("class %1 names an unknown interface").arg(desc->name));
                // A reference marked both default and source sets the event interface; default
                // alone sets the default interface. A later default entry overwrites an earlier
                // one, and references without default are only checked to exist.
                if (r.value(QLatin1String("default")).toBool()) {
                    if (r.value(QLatin1String("source")).toBool())
                        desc->defaultSource = i;
                    else
                        desc->defaultInterface = i;
                }
            }
            lib->coclasses.push_back(std::move(desc));
        }
        return lib;
    } catch (const Malformed& e) {
        if (error != nullptr)
            *error = QStringLiteral("The type library %1: %2")
                         .arg(resourcePath, QString::fromStdString(e.what()));
        return nullptr;
    }
}

} // namespace platform
