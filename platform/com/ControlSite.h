#pragma once
// A host's site for one control: creates the control by its programmatic identifier, gives the
// host the control's widget to embed, keeps the container's extended property Visible, calls the
// control's members by name and delivers its events to handlers bound by name.
//
//     platform::ControlSite site;
//     if (FAILED(site.create(QStringLiteral("prjOndrelle.Ondrelle"))))
//         show(site.errorText());
//     site.embed(window);                       // the control's face becomes a child of `window`
//     site.bindEvent(QStringLiteral("StatusChange"), [](const std::vector<VARIANT>& a) { ... });
//     site.invoke(QStringLiteral("NavigateNew"), {VARIANT::fromBstr(url), VARIANT::fromI2(5),
//                 VARIANT::fromBool(VARIANT_TRUE), VARIANT::fromBool(VARIANT_FALSE)});
//     site.setVisible(false);
//
// Events arrive synchronously, inside the control's own call, on the user-interface thread.

#include "platform/com/Com.h"
#include "platform/com/Dispatch.h"

#include <QPointer>
#include <QWidget>

namespace platform {

class ControlSite {
public:
    ControlSite();
    // Unadvises the sink and releases the control (which then disposes of its widget).
    ~ControlSite();
    ControlSite(const ControlSite&) = delete;
    ControlSite& operator=(const ControlSite&) = delete;

    // Creates the control registered under `progId` (needs a QApplication). On failure the site
    // stays empty and errorText() says why, e.g. "The class "x" is not registered.".
    HRESULT create(const QString& progId);
    QString errorText() const { return m_errorText; }
    bool isCreated() const { return static_cast<bool>(m_dispatch); }

    // The control's dispatch interface, class description and widget (null before create()).
    IDispatch* dispatch() const { return m_dispatch.get(); }
    const CoClassDesc* classInfo() const { return m_classInfo; }
    QWidget* widget() const { return m_widget.data(); }

    // Makes the control's widget a child of `container` and applies Visible to it.
    void embed(QWidget* container);

    // The container's extended property Visible (initially true): shows or hides the embedded
    // control's face; the control itself is not told.
    bool Visible() const { return m_visible; }
    void setVisible(bool visible);

    // Calls the member `name` with `args` in their natural order (the site reverses them for the
    // call). DISP_E_EXCEPTION leaves the failure's record in *excepInfo when given.
    HRESULT invoke(const QString& name, std::vector<VARIANT> args, VARIANT* result = nullptr,
                   EXCEPINFO* excepInfo = nullptr);

    // Runs `handler` for the control's event `name`; the site advises its sink on the control's
    // default event interface at the first binding. DISP_E_UNKNOWNNAME for an unknown event.
    HRESULT bindEvent(const QString& name, DispatchSink::Handler handler);

    // Unadvises and releases the control now.
    void close();

private:
    ComPtr<IDispatch> m_dispatch;
    ComPtr<IConnectionPoint> m_connection;
    ComPtr<DispatchSink> m_sink;
    std::uint32_t m_cookie = 0;
    const CoClassDesc* m_classInfo = nullptr;
    QPointer<QWidget> m_widget;
    bool m_visible = true;
    QString m_errorText;
};

} // namespace platform
