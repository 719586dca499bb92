// Compiled with QT_NO_KEYWORDS: GLib's headers use `signals` as a name.
#include <gio/gio.h>

#include "platform/wallpaper/GnomeWallpaperBackend.h"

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

// dconf takes writes asynchronously; waiting for them is what makes a restore right before the
// program ends land at all. A dconf service that hangs must not hang us with it: the wait runs on
// a thread of its own and is given up after this long (the write may still land later). Only one
// such thread exists at a time: while one is stuck, later waits wait for it instead of leaving a
// stuck thread each.
constexpr auto kSyncLimit = std::chrono::seconds(5);

// GIO and GObject are opened when a GSettings desktop is first asked for, not linked: a program
// on any other desktop never loads them and the seven libraries they bring, and one on these
// desktops loads them after its start rather than before. GLib itself is linked (Qt uses it).
struct Gio {
    decltype(&::g_object_unref) object_unref = nullptr;
    decltype(&::g_bus_get_sync) bus_get_sync = nullptr;
    decltype(&::g_dbus_connection_set_exit_on_close) dbus_connection_set_exit_on_close = nullptr;
    decltype(&::g_settings_schema_source_get_default) settings_schema_source_get_default = nullptr;
    decltype(&::g_settings_schema_source_lookup) settings_schema_source_lookup = nullptr;
    decltype(&::g_settings_schema_has_key) settings_schema_has_key = nullptr;
    decltype(&::g_settings_schema_get_key) settings_schema_get_key = nullptr;
    decltype(&::g_settings_schema_unref) settings_schema_unref = nullptr;
    decltype(&::g_settings_schema_key_get_value_type) settings_schema_key_get_value_type = nullptr;
    decltype(&::g_settings_schema_key_range_check) settings_schema_key_range_check = nullptr;
    decltype(&::g_settings_schema_key_unref) settings_schema_key_unref = nullptr;
    decltype(&::g_settings_new_full) settings_new_full = nullptr;
    decltype(&::g_settings_get_value) settings_get_value = nullptr;
    decltype(&::g_settings_get_user_value) settings_get_user_value = nullptr;
    decltype(&::g_settings_set_value) settings_set_value = nullptr;
    decltype(&::g_settings_reset) settings_reset = nullptr;
    decltype(&::g_settings_is_writable) settings_is_writable = nullptr;
    decltype(&::g_settings_delay) settings_delay = nullptr;
    decltype(&::g_settings_apply) settings_apply = nullptr;
    decltype(&::g_settings_revert) settings_revert = nullptr;
    decltype(&::g_settings_sync) settings_sync = nullptr;
};

template <typename Function> bool resolve(void* library, const char* name, Function* to) {
    *to = reinterpret_cast<Function>(::dlsym(library, name));
    return *to != nullptr;
}

// Null when GIO is not installed: the backend then reports every change as failed.
const Gio* gio() {
    static const Gio* const loaded = []() -> const Gio* {
        void* library = ::dlopen("libgio-2.0.so.0", RTLD_NOW | RTLD_LOCAL);
        if (library == nullptr)
            return nullptr;
        static Gio api;
        const bool all =
            resolve(library, "g_object_unref", &api.object_unref) &&
            resolve(library, "g_bus_get_sync", &api.bus_get_sync) &&
            resolve(library, "g_dbus_connection_set_exit_on_close",
                    &api.dbus_connection_set_exit_on_close) &&
            resolve(library, "g_settings_schema_source_get_default",
                    &api.settings_schema_source_get_default) &&
            resolve(library, "g_settings_schema_source_lookup",
                    &api.settings_schema_source_lookup) &&
            resolve(library, "g_settings_schema_has_key", &api.settings_schema_has_key) &&
            resolve(library, "g_settings_schema_get_key", &api.settings_schema_get_key) &&
            resolve(library, "g_settings_schema_unref", &api.settings_schema_unref) &&
            resolve(library, "g_settings_schema_key_get_value_type",
                    &api.settings_schema_key_get_value_type) &&
            resolve(library, "g_settings_schema_key_range_check",
                    &api.settings_schema_key_range_check) &&
            resolve(library, "g_settings_schema_key_unref", &api.settings_schema_key_unref) &&
            resolve(library, "g_settings_new_full", &api.settings_new_full) &&
            resolve(library, "g_settings_get_value", &api.settings_get_value) &&
            resolve(library, "g_settings_get_user_value", &api.settings_get_user_value) &&
            resolve(library, "g_settings_set_value", &api.settings_set_value) &&
            resolve(library, "g_settings_reset", &api.settings_reset) &&
            resolve(library, "g_settings_is_writable", &api.settings_is_writable) &&
            resolve(library, "g_settings_delay", &api.settings_delay) &&
            resolve(library, "g_settings_apply", &api.settings_apply) &&
            resolve(library, "g_settings_revert", &api.settings_revert) &&
            resolve(library, "g_settings_sync", &api.settings_sync);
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
        gio()->settings_sync();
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
    if (GDBusConnection* bus = gio()->bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr)) {
        gio()->dbus_connection_set_exit_on_close(bus, FALSE);
        gio()->object_unref(bus);
    }
}

// One schema opened for reading and writing; empty when the schema is not installed (opening a
// missing schema would end the process).
class Settings {
public:
    explicit Settings(const char* schemaId) {
        if (gio() == nullptr)
            return;
        GSettingsSchemaSource* source = gio()->settings_schema_source_get_default();
        if (source == nullptr)
            return;
        m_schema = gio()->settings_schema_source_lookup(source, schemaId, TRUE);
        if (m_schema != nullptr)
            m_settings = gio()->settings_new_full(m_schema, nullptr, nullptr);
    }
    ~Settings() {
        if (m_settings != nullptr)
            gio()->object_unref(m_settings);
        if (m_schema != nullptr)
            gio()->settings_schema_unref(m_schema);
    }
    Settings(const Settings&) = delete;
    Settings& operator=(const Settings&) = delete;

    bool valid() const { return m_settings != nullptr; }
    GSettings* get() const { return m_settings; }
    bool hasKey(const char* key) const {
        return key != nullptr && gio()->settings_schema_has_key(m_schema, key);
    }

    // The key's value as text (strings and enums), "" for anything else.
    QString text(const char* key) const {
        GVariant* value = gio()->settings_get_value(m_settings, key);
        QString result;
        if (g_variant_is_of_type(value, G_VARIANT_TYPE_STRING))
            result = QString::fromUtf8(g_variant_get_string(value, nullptr));
        g_variant_unref(value);
        return result;
    }

    // Sets `key` to `value` (floating references are taken); false when the schema refuses it.
    bool set(const char* key, GVariant* value) const {
        g_variant_ref_sink(value);
        GSettingsSchemaKey* schemaKey = gio()->settings_schema_get_key(m_schema, key);
        const bool fits =
            g_variant_is_of_type(value, gio()->settings_schema_key_get_value_type(schemaKey)) &&
            gio()->settings_schema_key_range_check(schemaKey, value);
        gio()->settings_schema_key_unref(schemaKey);
        const bool ok = fits && gio()->settings_set_value(m_settings, key, value);
        g_variant_unref(value);
        return ok;
    }

    GVariant* parse(const char* key, const QByteArray& text) const {
        GSettingsSchemaKey* schemaKey = gio()->settings_schema_get_key(m_schema, key);
        GVariant* value = g_variant_parse(gio()->settings_schema_key_get_value_type(schemaKey),
                                          text.constData(), nullptr, nullptr, nullptr);
        gio()->settings_schema_key_unref(schemaKey);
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
            GVariant* user = gio()->settings_get_user_value(settings.get(), key);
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
                    gio()->settings_reset(settings.get(), key.constData());
                    continue;
                }
                GVariant* value = settings.parse(key.constData(), it.value().toString().toUtf8());
                if (value == nullptr) {
                    // A hand-edited record: the desktop's default is the nearest we can offer.
                    gio()->settings_reset(settings.get(), key.constData());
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
        GVariant* now = gio()->settings_get_value(Settings(m_keys.schema).get(), main);
        const bool landed = g_variant_equal(value, now);
        g_variant_unref(now);
        g_variant_unref(value);
        return landed;
    }

    bool showPicture(const QString& nativePath) override {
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
                ok = settings.set(kOptionsKey, g_variant_new_string(kFill)) && ok;
            return ok;
        });
        return changed &&
               Settings(m_keys.schema).text(m_keys.pictureKeys[0]) == QString::fromUtf8(picture);
    }

private:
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
            if (!gio()->settings_is_writable(settings.get(), key))
                return false; // locked down by the administrator
        }
        gio()->settings_delay(settings.get());
        if (!write()) {
            gio()->settings_revert(settings.get());
            return false;
        }
        gio()->settings_apply(settings.get());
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
