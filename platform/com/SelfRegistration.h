#pragma once
// Registration on first use. The registry lives in each user's emulated drive, so a package
// installed for the whole machine cannot register its control for every user: the hosts that ship
// with the control (the program, the add-image host) register the library that sits beside them
// when the class is not usable for want of a registration, before they create it.

#include "platform/com/Com.h"

namespace platform {

class ControlSite;

// True when creating `progId` must fail for want of a registration: the identifier or its class
// names no library, or the library it names no longer exists. A registration that names an
// existing file is left alone, even when that file is another copy of the library.
bool classNeedsRegistration(const QString& progId);

// Registers the server library at `path` through its DllRegisterServer, as ondrelle-regsvr does.
// On failure `*error` (when given) says why.
HRESULT registerServerLibrary(const QString& path, QString* error = nullptr);

// S_FALSE when `progId` is usable as it is; otherwise registers `serverPath` and returns the
// outcome of that registration.
HRESULT registerIfNeeded(const QString& progId, const QString& serverPath,
                         QString* error = nullptr);

// The file `fileName` in the directory of the binary that holds `address` (pass the address of a
// function of the calling binary).
QString besideBinary(const void* address, const QString& fileName);

// What a host that ships beside the control does to start it: registers `serverFileName` beside
// the binary holding `anchor` when `progId` needs it, then creates the control in `site`. False
// with the text to show in `*failure` when the control could not be started (saying so too when
// registering it failed).
bool createRegisteringIfNeeded(ControlSite& site, const QString& progId, const void* anchor,
                               const QString& serverFileName, QString* failure);

} // namespace platform
