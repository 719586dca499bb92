#include "platform/com/Com.h"

#include <QtEndian>

namespace platform {

QString errorMessage(HRESULT hr) {
    switch (hr) {
    case S_OK:
        return QStringLiteral("The operation completed successfully.");
    case E_NOTIMPL:
        return QStringLiteral("Not implemented.");
    case E_NOINTERFACE:
        return QStringLiteral("No such interface supported.");
    case E_POINTER:
        return QStringLiteral("Invalid pointer.");
    case E_FAIL:
        return QStringLiteral("Unspecified error.");
    case E_UNEXPECTED:
        return QStringLiteral("Catastrophic failure.");
    case E_ACCESSDENIED:
        return QStringLiteral("Access is denied.");
    case E_INVALIDARG:
        return QStringLiteral("The parameter is incorrect.");
    case E_OUTOFMEMORY:
        return QStringLiteral("Not enough memory resources are available to complete this "
                              "operation.");
    case DISP_E_MEMBERNOTFOUND:
        return QStringLiteral("Member not found.");
    case DISP_E_TYPEMISMATCH:
        return QStringLiteral("Type mismatch.");
    case DISP_E_UNKNOWNNAME:
        return QStringLiteral("Unknown name.");
    case DISP_E_NONAMEDARGS:
        return QStringLiteral("Does not support named arguments.");
    case DISP_E_EXCEPTION:
        return QStringLiteral("Exception occurred.");
    case DISP_E_BADPARAMCOUNT:
        return QStringLiteral("Invalid number of parameters.");
    case CLASS_E_NOAGGREGATION:
        return QStringLiteral("Class does not support aggregation.");
    case CLASS_E_CLASSNOTAVAILABLE:
        return QStringLiteral("ClassFactory cannot supply requested class.");
    case REGDB_E_CLASSNOTREG:
        return QStringLiteral("Class not registered.");
    case CONNECT_E_NOCONNECTION:
        return QStringLiteral("No such connection.");
    case CONNECT_E_CANNOTCONNECT:
        return QStringLiteral("The sink cannot be connected to this event source.");
    case SELFREG_E_CLASS:
        return QStringLiteral("The class could not be registered.");
    case CO_E_CLASSSTRING:
        return QStringLiteral("Invalid class string.");
    case CO_E_DLLNOTFOUND:
        return QStringLiteral("The library of the class could not be found or loaded.");
    case CO_E_ERRORINDLL:
        return QStringLiteral("The library of the class is not a valid component server.");
    case RPC_E_WRONG_THREAD:
        return QStringLiteral("The object was called from a thread other than its own.");
    default:
        return QStringLiteral("Error 0x%1.").arg(quint32(hr), 8, 16, QLatin1Char('0'));
    }
}

std::int16_t VARIANT::toI2() const {
    if (baseType() != VT_I2 && baseType() != VT_BOOL)
        return 0;
    if (isByRef())
        return piVal != nullptr ? *piVal : 0;
    return iVal;
}

QString VARIANT::toBstr() const {
    if (baseType() != VT_BSTR)
        return {};
    if (isByRef())
        return pbstrVal != nullptr ? *pbstrVal : QString();
    return bstrVal;
}

namespace {
thread_local EXCEPINFO t_errorInfo;
thread_local bool t_hasErrorInfo = false;
} // namespace

void SetErrorInfo(const QString& source, const QString& description, HRESULT scode) {
    t_errorInfo = EXCEPINFO{0, source, description, scode};
    t_hasErrorInfo = true;
}

HRESULT GetErrorInfo(EXCEPINFO* info) {
    if (info == nullptr)
        return E_POINTER;
    if (!t_hasErrorInfo) {
        *info = EXCEPINFO{};
        return S_FALSE;
    }
    *info = std::exchange(t_errorInfo, EXCEPINFO{});
    t_hasErrorInfo = false;
    return S_OK;
}

QByteArray guidBytes(const GUID& guid) {
    QByteArray bytes(16, '\0');
    qToLittleEndian<quint32>(guid.data1, bytes.data());
    qToLittleEndian<quint16>(guid.data2, bytes.data() + 4);
    qToLittleEndian<quint16>(guid.data3, bytes.data() + 6);
    for (int i = 0; i < 8; ++i)
        bytes[8 + i] = char(guid.data4[i]);
    return bytes;
}

QString guidString(const GUID& guid) {
    return guid.toString(QUuid::WithBraces).toUpper();
}

} // namespace platform
