#pragma once
// The component object of class Ondrelle: the dual interface _Ondrelle over the Ondrelle widget,
// the event source __Ondrelle fed by the widget's signals, its class information and its face.

#include "control/OndrelleInterfaces.h"

#include "platform/com/Dispatch.h"
#include "platform/com/TypeLib.h"

#include <QPointer>

#include <functional>
#include <memory>

class Ondrelle;

namespace ondrelle {

// The resource prefix of the control library and its type library, read once.
inline constexpr const char* kTypeLibResource = ":/Ondrelle.ocx/prjOndrelle.tlb.json";
std::shared_ptr<const platform::TypeLib> typeLibrary(QString* error = nullptr);

// Live objects and server locks, for DllCanUnloadNow.
extern std::atomic<long> g_serverUsers;

// Called first inside the guard of each of the four exports and of the factory's CreateInstance.
// Only tests set it: a probe that throws shows that no exception crosses into the host. Null (the
// default) turns it off.
void setEntryPointProbeForTesting(void (*probe)());

class OndrelleObject final : public _Ondrelle,
                             public platform::IConnectionPointContainer,
                             public platform::IProvideClassInfo,
                             public platform::IQtControl {
public:
    // The class factory's work: a new object asked for `riid`.
    static platform::HRESULT create(const platform::IID& riid, void** ppv);

    platform::HRESULT QueryInterface(const platform::IID& riid, void** ppvObject) override;
    platform::ULONG AddRef() override { return m_refs.addRef(); }
    platform::ULONG Release() override;

    platform::HRESULT GetTypeInfo(const platform::InterfaceDesc** ppTInfo) override;
    platform::HRESULT GetIDsOfNames(const std::vector<QString>& rgszNames,
                                    std::vector<platform::DISPID>* rgDispId) override;
    platform::HRESULT Invoke(platform::DISPID dispIdMember, std::uint16_t wFlags,
                             platform::DISPPARAMS* pDispParams, platform::VARIANT* pVarResult,
                             platform::EXCEPINFO* pExcepInfo, unsigned* puArgErr) override;

    platform::HRESULT NavigateNew(QString* vURL, std::int16_t* vUpdateFrequeny,
                                  platform::VARIANT_BOOL* UpdateBackground,
                                  platform::VARIANT_BOOL* Cyclic) override;
    platform::HRESULT GetOriginalPaperPath(QString* result) override;
    platform::HRESULT AddNewImage(QString* URL) override;
    platform::HRESULT ForceReload(QString* URL) override;

    platform::HRESULT FindConnectionPoint(const platform::IID& riid,
                                          platform::IConnectionPoint** ppCP) override;
    platform::HRESULT GetClassInfo(const platform::CoClassDesc** ppTI) override;
    platform::HRESULT GetWidget(QWidget** ppWidget) override;

private:
    OndrelleObject(std::shared_ptr<const platform::TypeLib> typeLib,
                   const platform::CoClassDesc* coclass);
    ~OndrelleObject();

    // Runs one call into the control: std::exception and a vanished face become an error result
    // with its description left for GetErrorInfo.
    platform::HRESULT guarded(const std::function<void(Ondrelle&)>& call);
    void connectEvents();

    platform::RefCount m_refs;
    std::shared_ptr<const platform::TypeLib> m_typeLib;
    const platform::CoClassDesc* m_class;
    platform::DispatchTable m_dispatch;
    platform::ConnectionPoint m_events;
    QPointer<Ondrelle> m_control;
};

} // namespace ondrelle
