#include "platform/com/ControlSite.h"

#include "platform/com/Activation.h"

namespace platform {

ControlSite::ControlSite() = default;

ControlSite::~ControlSite() {
    close();
}

HRESULT ControlSite::create(const QString& progId) {
    close();
    m_errorText.clear();
    const auto failed = [this](HRESULT hr) {
        EXCEPINFO info;
        m_errorText = GetErrorInfo(&info) == S_OK && !info.bstrDescription.isEmpty()
                          ? info.bstrDescription
                          : errorMessage(hr);
        close();
        return hr;
    };
    CLSID clsid;
    HRESULT hr = CLSIDFromProgID(progId, &clsid);
    if (FAILED(hr))
        return failed(hr);
    ComPtr<IUnknown> unknown;
    hr = CoCreateInstance(clsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, unknown.put());
    if (FAILED(hr))
        return failed(hr);
    ComPtr<IQtControl> control;
    ComPtr<IProvideClassInfo> provide;
    QWidget* face = nullptr;
    if (FAILED(hr = unknown.query(IID_IDispatch, &m_dispatch)) ||
        FAILED(hr = unknown.query(IID_IQtControl, &control)) ||
        FAILED(hr = control->GetWidget(&face)) ||
        FAILED(hr = unknown.query(IID_IProvideClassInfo, &provide)) ||
        FAILED(hr = provide->GetClassInfo(&m_classInfo)))
        return failed(hr);
    m_widget = face;
    return S_OK;
}

void ControlSite::embed(QWidget* container) {
    if (!m_widget)
        return;
    m_widget->setParent(container);
    m_widget->setVisible(m_visible);
}

void ControlSite::setVisible(bool visible) {
    m_visible = visible;
    // A face without a parent would show as a window of its own; it waits for embed().
    if (m_widget && m_widget->parentWidget() != nullptr)
        m_widget->setVisible(visible);
}

HRESULT ControlSite::invoke(const QString& name, std::vector<VARIANT> args, VARIANT* result,
                            EXCEPINFO* excepInfo) {
    if (!m_dispatch)
        return E_UNEXPECTED;
    std::vector<DISPID> ids;
    const HRESULT hr = m_dispatch->GetIDsOfNames({name}, &ids);
    if (FAILED(hr))
        return hr;
    DISPPARAMS params;
    params.rgvarg.assign(args.rbegin(), args.rend());
    EXCEPINFO info;
    unsigned argErr = 0;
    const HRESULT rc =
        m_dispatch->Invoke(ids.front(), DISPATCH_METHOD, &params, result, &info, &argErr);
    if (excepInfo != nullptr)
        *excepInfo = info;
    return rc;
}

HRESULT ControlSite::bindEvent(const QString& name, DispatchSink::Handler handler) {
    if (!m_dispatch || m_classInfo == nullptr || m_classInfo->defaultSource == nullptr)
        return E_UNEXPECTED;
    if (!m_sink) {
        ComPtr<IConnectionPointContainer> container;
        ComPtr<IConnectionPoint> point;
        HRESULT hr = m_dispatch.query(IID_IConnectionPointContainer, &container);
        if (SUCCEEDED(hr))
            hr = container->FindConnectionPoint(m_classInfo->defaultSource->iid, point.addressOf());
        if (FAILED(hr))
            return hr;
        ComPtr<DispatchSink> sink;
        sink.attach(DispatchSink::create(m_classInfo->defaultSource));
        hr = point->Advise(sink.get(), &m_cookie);
        if (FAILED(hr))
            return hr;
        m_sink = sink;
        m_connection = point;
    }
    return m_sink->bind(name, std::move(handler));
}

void ControlSite::close() {
    if (m_connection)
        m_connection->Unadvise(m_cookie);
    m_connection.reset();
    m_sink.reset();
    m_cookie = 0;
    m_classInfo = nullptr;
    m_widget.clear();
    m_dispatch.reset();
}

} // namespace platform
