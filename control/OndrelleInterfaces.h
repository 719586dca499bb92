#pragma once
// The vtable side of the control's dual interface _Ondrelle, for hosts that call it directly
// rather than by dispatch. Its identifier and everything else about it are in the type library
// (":/Ondrelle.ocx/prjOndrelle.tlb.json"); the methods follow the IDispatch ones in its order.
// Every parameter is by reference and never written; a failure returns an error result and
// leaves its description for GetErrorInfo.

#include "platform/com/Com.h"

class _Ondrelle : public platform::IDispatch {
public:
    virtual platform::HRESULT NavigateNew(QString* vURL, std::int16_t* vUpdateFrequeny,
                                          platform::VARIANT_BOOL* UpdateBackground,
                                          platform::VARIANT_BOOL* Cyclic) = 0;
    virtual platform::HRESULT GetOriginalPaperPath(QString* result) = 0;
    virtual platform::HRESULT AddNewImage(QString* URL) = 0;
    virtual platform::HRESULT ForceReload(QString* URL) = 0;

protected:
    ~_Ondrelle() = default;
};
