#pragma once
// The evaluator of proxy auto-config scripts. It lives in a library of its own, libondrelle-pac,
// which links the toolkit's script engine and is opened only when the desktop names such a
// script: a program without one never maps the engine.

#include <QString>

#include <memory>

namespace platform {

class PacEngine {
public:
    virtual ~PacEngine() = default;

    // Runs `script` once (its top level defines FindProxyForURL), within `timeoutMs`. False, with
    // the reason in `error`, when it does not compile, throws, runs too long or defines no
    // FindProxyForURL.
    virtual bool load(const QString& script, int timeoutMs, QString* error) = 0;
    // The text FindProxyForURL(url, host) returns ("DIRECT", "PROXY host:port; DIRECT", ...), or
    // a null string with the reason in `error` when it throws, runs past `timeoutMs` (name
    // lookups included) or returns something other than a string.
    virtual QString findProxy(const QString& url, const QString& host, int timeoutMs,
                              QString* error) = 0;
};

// The entry point of libondrelle-pac.
using CreatePacEngineFunction = PacEngine* (*)();
inline constexpr const char* kCreatePacEngineSymbol = "ondrelle_create_pac_engine";

// A new engine from libondrelle-pac beside the platform library; null, with the reason in
// `error`, when the library cannot be opened.
std::unique_ptr<PacEngine> createPacEngine(QString* error);

} // namespace platform
