// Compiled with QT_NO_KEYWORDS: GLib's headers use `signals` as a name.
#include <gio/gio.h>

#include "platform/wallpaper/GnomeWallpaperBackend.h"

#include "platform/wallpaper/ComposedLayout.h"
#include "platform/wallpaper/UserWallpaperRecord.h"

#include <QFile>
#include <QFileInfo>

#include <chrono>
#include <condition_variable>
#include <dlfcn.h>
#include <memory>
#include <mutex>
#include <thread>

namespace platform {

namespace {

struct DesktopKeys {
    const char* name;
    const char* schema;
    const char* pictureKeys[2]; // the main one first; nullptr where there is none
    bool uriValued;
};

constexpr DesktopKeys kGnome{
    "gnome", "org.gnome.desktop.background", {"picture-uri", "picture-uri-dark"}, true};
constexpr DesktopKeys kCinnamon{
    "cinnamon", "org.cinnamon.desktop.background", {"picture-uri", nullptr}, true};
constexpr DesktopKeys kMate{"mate", "org.mate.background", {"picture-filename", nullptr}, false};
constexpr const char* kOptionsKey = "picture-options";
constexpr const char* kFill = "zoom";
constexpr const char* kSpanned = "spanned";

// dconf takes writes asynchronously; waiting for them is what makes a restore right before the
// program ends land at all. A dconf service that hangs must not hang us with it: the wait runs on
// a thread of its own and is given up after this long (the write may still land later). Only one
// such thread exists at a time: while one is stuck, later waits wait for it instead of leaving a
// stuck thread each.
constexpr auto kSyncLimit = std::chrono::seconds(5);

// GIO and GObject are opened when a GSettings desktop is first asked for, not linked: a program
// on any other desktop never loads them and the five libraries behind them, and one on these
// desktops loads them after its start rather than before. GLib itself is linked (Qt uses it).
//
// The functions the backend uses, each called through gio()->name.
#define ONDRELLE_GIO_FUNCTIONS(X)                                                                  \
    X(g_object_unref)                                                                              \
    X(g_bus_get_sync)                                                                              \
    X(g_dbus_connection_set_exit_on_close)                                                         \
    X(g_settings_schema_source_get_default)                                                        \
    X(g_settings_schema_source_lookup)                                                             \
    X(g_settings_schema_has_key)                                                                   \
    X(g_settings_schema_get_key)                                                                   \
    X(g_settings_schema_unref)                                                                     \
    X(g_settings_schema_key_get_value_type)                                                        \
    X(g_settings_schema_key_range_check)                                                           \
    X(g_settings_schema_key_unref)                                                                 \
    X(g_settings_new_full)                                                                         \
    X(g_settings_get_value)                                                                        \
    X(g_settings_get_user_value)                                                                   \
    X(g_settings_set_value)                                                                        \
    X(g_settings_reset)                                                                            \
    X(g_settings_is_writable)                                                                      \
    X(g_settings_delay)                                                                            \
    X(g_settings_apply)                                                                            \
    X(g_settings_revert)                                                                           \
    X(g_settings_sync)

struct Gio {
#define ONDRELLE_GIO_MEMBER(name) decltype(&::name) name = nullptr;
    ONDRELLE_GIO_FUNCTIONS(ONDRELLE_GIO_MEMBER)
#undef ONDRELLE_GIO_MEMBER
};

// Null when GIO is not installed: the backend then reports every change as failed.
const Gio* gio() {
    static const Gio* const loaded = []() -> const Gio* {
        void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        static Gio api;
        bool all = true;
#define ONDRELLE_GIO_RESOLVE(name)                                                                 \
    api.name = reinterpret_cast<decltype(api.name)>(::dlsym(library, #name));                      \
    all = all && api.name != nullptr;
        ONDRELLE_GIO_FUNCTIONS(ONDRELLE_GIO_RESOLVE)
#undef ONDRELLE_GIO_RESOLVE
        return all ? &api : nullptr;
    }();
    return loaded;
}

struct SyncRun {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
};

std::mutex g_syncStart;
std::shared_ptr<SyncRun> g_syncRunning; // the last sync started; guarded by g_syncStart

std::shared_ptr<SyncRun> startSync() {
    auto run = std::make_shared<SyncRun>();
    std::thread([run] {
        gio()->g_settings_sync();
        std::lock_guard lock(run->mutex);
        run->finished = true;
        run->done.notify_all();
    }).detach();
    return run;
}

bool waitFor(SyncRun& run, std::chrono::steady_clock::time_point deadline) {
    std::unique_lock lock(run.mutex);
    return run.done.wait_until(lock, deadline, [&] { return run.finished; });
}

bool syncWithin(std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    std::unique_lock start(g_syncStart);
    if (g_syncRunning) {
        // A sync still running covers writes made before it began, not ours: wait for it to end,
        // then start the one that covers ours.
        const std::shared_ptr<SyncRun> previous = g_syncRunning;
        start.unlock();
        if (!waitFor(*previous, deadline))
            return false;
        start.lock();
    }
    if (g_syncRunning) {
        std::lock_guard lock(g_syncRunning->mutex);
        if (!g_syncRunning->finished)
            return false; // another caller started one meanwhile and it is stuck too
    }
    const std::shared_ptr<SyncRun> run = startSync();
    g_syncRunning = run;
    start.unlock();
    return waitFor(*run, deadline);
}

// GLib ends the whole process with SIGTERM when its shared session-bus connection closes. A
// session bus that goes away must not take the program with it, skipping its exit steps (the
// wallpaper restore among them). Only an existing bus is touched: none is started for this.
void keepRunningWhenTheSessionBusCloses() {
    const QByteArray runtimeDir = qgetenv("XDG_RUNTIME_DIR");
    const bool busExists = !qEnvironmentVariableIsEmpty("DBUS_SESSION_BUS_ADDRESS") ||
                           (!runtimeDir.isEmpty() &&
                            QFileInfo::exists(QFile::decodeName(runtimeDir + QByteArray("/bus"))));
    if (!busExists || gio() == nullptr)
        return;
    if (GDBusConnection* bus = gio()->g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        gio()->g_dbus_connection_set_exit_on_close(bus, FALSE);
        gio()->g_object_unref(bus);
    }
}

// One schema opened for reading and writing; empty when the schema is not installed (opening a
// missing schema would end the process).
class Settings {
public:
    explicit Settings(const char* schemaId) {
        if (gio() == nullptr)
            return;
        GSettingsSchemaSource* source = gio()->g_settings_schema_source_get_default();
        if (source == nullptr)
            return;
        m_schema = gio()->g_settings_schema_source_lookup(source, schemaId, TRUE);
        if (m_schema != nullptr)
            m_settings = gio()->g_settings_new_full(m_schema, nullptr, nullptr);
    }
    ~Settings() {
        if (m_settings != nullptr)
            gio()->g_object_unref(m_settings);
        if (m_schema != nullptr)
            gio()->g_settings_schema_unref(m_schema);
    }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    bool valid() const { return m_settings != nullptr; }
    GSettings* get() const { return m_settings; }
    bool hasKey(const char* key) const {
        return key != nullptr && gio()->g_settings_schema_has_key(m_schema, key);
    }

    // The key's value as text (strings and enums), "" for anything else.
    QString text(const char* key) const {
        GVariant* value = gio()->g_settings_get_value(m_settings, key);
        QString result;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            result = QString::fromUtf8(g_variant_get_string(value, nullptr));
        g_variant_unref(value);
        return result;
    }

    // Sets `key` to `value` (floating references are taken); false when the schema refuses it.
    bool set(const char* key, GVariant* value) const {
        g_variant_ref_sink(value);
        GSettingsSchemaKey* schemaKey = gio()->g_settings_schema_get_key(m_schema, key);
        const bool fits =
            g_variant_is_of_type(value, gio()->g_settings_schema_key_get_value_type(schemaKey)) &&
            gio()->g_settings_schema_key_range_check(schemaKey, value);
        gio()->g_settings_schema_key_unref(schemaKey);
        const bool ok = fits && gio()->g_settings_set_value(m_settings, key, value);
        g_variant_unref(value);
        return ok;
    }

    GVariant* parse(const char* key, const QByteArray& text) const {
        GSettingsSchemaKey* schemaKey = gio()->g_settings_schema_get_key(m_schema, key);
        GVariant* value = g_variant_parse(gio()->g_settings_schema_key_get_value_type(schemaKey),
                                          text.constData(), nullptr, nullptr, nullptr);
        gio()->g_settings_schema_key_unref(schemaKey);
        return value;
    }

private:
    GSettingsSchema* m_schema = nullptr;
    GSettings* m_settings = nullptr;
};

class GSettingsBackend final : public StoredWallpaperBackend {
public:
    explicit GSettingsBackend(const DesktopKeys& keys)
        : StoredWallpaperBackend(QString::fromLatin1(keys.name)), m_keys(keys) {}

    QString name() const override { return QString::fromLatin1(m_keys.name); }

protected:
    std::optional<Stored> readStored() override {
        Settings settings(m_keys.schema);
        if (!settings.valid() || !settings.hasKey(m_keys.pictureKeys[0]))
            return std::nullopt;
        Stored stored;
        for (const char* key : touchedKeys(settings)) {
            // A key the user never set is recorded as such, so that putting it back resets it
            // and the desktop's default keeps following the system's.
            GVariant* user = gio()->g_settings_get_user_value(settings.get(), key);
            if (user == nullptr) {
                stored.setting.insert(QLatin1String(key), QJsonValue::Null);
            } else {
                gchar* printed = g_variant_print(user, TRUE);
                stored.setting.insert(QLatin1String(key), QString::fromUtf8(printed));
                g_free(printed);
                g_variant_unref(user);
            }
        }
        for (const char* key : m_keys.pictureKeys) {
            if (settings.hasKey(key)) {
                stored.pictures.append(settings.text(key));
                stored.pictureKeys.append(QLatin1String(key));
            }
        }
        return stored;
    }

    bool writeStored(const QJsonObject& setting) override {
        Settings settings(m_keys.schema);
        if (!settings.valid())
            return false;
        const bool changed = change(settings, [&] {
            bool ok = true;
            for (auto it = setting.begin(); it != setting.end(); ++it) {
                const QByteArray key = it.key().toUtf8();
                if (!settings.hasKey(key.constData()))
                    continue;
                if (it.value().isNull()) {
                    gio()->g_settings_reset(settings.get(), key.constData());
                    continue;
                }
                GVariant* value = settings.parse(key.constData(), it.value().toString().toUtf8());
                if (value == nullptr) {
                    // A hand-edited record: the desktop's default is the nearest we can offer.
                    gio()->g_settings_reset(settings.get(), key.constData());
                    continue;
                }
                ok = settings.set(key.constData(), value) && ok;
            }
            return ok;
        });
        // dconf may have refused the write after taking it (its service gone): only what the
        // database holds now counts.
        const char* main = m_keys.pictureKeys[0];
        const QJsonValue wanted = setting.value(QLatin1String(main));
        if (!changed || !wanted.isString())
            return changed;
        GVariant* value = settings.parse(main, wanted.toString().toUtf8());
        if (value == nullptr)
            return true;
        g_variant_ref_sink(value);
        GVariant* now = gio()->g_settings_get_value(Settings(m_keys.schema).get(), main);
        const bool landed = g_variant_equal(value, now);
        g_variant_unref(now);
        g_variant_unref(value);
        return landed;
    }

    bool showPicture(const QString& nativePath) override { return show(nativePath, kFill); }

    // One picture for all monitors is all these desktops know: the monitors' pictures are
    // composed into one picture of the whole layout, each fitted to its monitor, and shown
    // spanned across them. The user's own option goes back with the user's picture.
    bool showsMonitorPictures() const override { return true; }
    bool showMonitorPictures(const QList<MonitorPart>& parts) override {
        const QString composed = composeLayout(parts);
        return !composed.isEmpty() && show(composed, kSpanned);
    }

private:
    bool show(const QString& nativePath, const char* options) {
        Settings settings(m_keys.schema);
        if (!settings.valid())
            return false;
        const QByteArray picture =
            (m_keys.uriValued ? wallpaperUriFromPath(nativePath) : nativePath).toUtf8();
        const bool changed = change(settings, [&] {
            bool ok = true;
            for (const char* key : m_keys.pictureKeys) {
                if (settings.hasKey(key))
                    ok = settings.set(key, g_variant_new_string(picture.constData())) && ok;
            }
            if (settings.hasKey(kOptionsKey))
                ok = settings.set(kOptionsKey, g_variant_new_string(options)) && ok;
            return ok;
        });
        return changed &&
               Settings(m_keys.schema).text(m_keys.pictureKeys[0]) == QString::fromUtf8(picture);
    }

    std::vector<const char*> touchedKeys(const Settings& settings) const {
        std::vector<const char*> keys;
        for (const char* key : m_keys.pictureKeys) {
            if (settings.hasKey(key))
                keys.push_back(key);
        }
        if (settings.hasKey(kOptionsKey))
            keys.push_back(kOptionsKey);
        return keys;
    }

    // Applies the writes of `write` together, so the desktop never draws a half-changed setting,
    // and waits (bounded) until dconf has them.
    template <typename Write> bool change(const Settings& settings, Write write) const {
        for (const char* key : touchedKeys(settings)) {
            if (!gio()->g_settings_is_writable(settings.get(), key))
                return false; // locked down by the administrator
        }
        gio()->g_settings_delay(settings.get());
        if (!write()) {
            gio()->g_settings_revert(settings.get());
            return false;
        }
        gio()->g_settings_apply(settings.get());
        return syncWithin(kSyncLimit);
    }

    DesktopKeys m_keys;
};

} // namespace

std::unique_ptr<WallpaperBackend> createGSettingsWallpaperBackend(GSettingsDesktop desktop) {
    const DesktopKeys& keys = desktop == GSettingsDesktop::Gnome      ? kGnome
                              : desktop == GSettingsDesktop::Cinnamon ? kCinnamon
                                                                      : kMate;
    keepRunningWhenTheSessionBusCloses();
    auto backend = std::make_unique<GSettingsBackend>(keys);
    backend->noteUserSetting();
    return backend;
}

} // namespace platform
