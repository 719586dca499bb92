// GNOME's and MATE's own way: their settings, written through GSettings in this process, as their
// settings panels write them. dconf takes a write on the session bus; the sync waits until it has
// been taken, as a settings panel's does before it calls a change done.

#include "bench/desktops/OwnWallpaper.h"

#include <QUrl>

#include <gio/gio.h>

#include <csignal>
#include <pthread.h>

namespace testsupport {

namespace {

class GSettingsWallpaper final : public OwnWallpaper {
public:
    GSettingsWallpaper(GSettings* settings, const char* key, bool asUri)
        : m_settings(settings), m_key(key), m_asUri(asUri) {}
    ~GSettingsWallpaper() override { g_object_unref(m_settings); }
    GSettingsWallpaper(const GSettingsWallpaper&) = delete;
    GSettingsWallpaper& operator=(const GSettingsWallpaper&) = delete;

    bool show(const QString& picture, QString* error) override {
        const QByteArray value =
            m_asUri ? QUrl::fromLocalFile(picture).toEncoded() : picture.toUtf8();
        if (!g_settings_set_string(m_settings, m_key, value.constData())) {
            *error = QStringLiteral("GSettings refused %1").arg(QLatin1String(m_key));
            return false;
        }
        g_settings_sync();
        return true;
    }

private:
    GSettings* m_settings;
    const char* m_key;
    bool m_asUri;
};

} // namespace

std::unique_ptr<OwnWallpaper> createGSettingsWallpaper(const char* schema, const char* key,
                                                       bool asUri, QString* error) {
    GSettingsSchemaSource* source = g_settings_schema_source_get_default();
    GSettingsSchema* found =
        source != nullptr ? g_settings_schema_source_lookup(source, schema, TRUE) : nullptr;
    if (found == nullptr) {
        *error = QStringLiteral("no GSettings schema %1").arg(QLatin1String(schema));
        return nullptr;
    }
    g_settings_schema_unref(found);
    // dconf's client raises SIGTERM in its own thread when its session bus goes away, which the
    // desktop's does when it is stopped, before the figures are printed. Its threads start with
    // the first settings object and keep the signal mask they start with: blocked there, the
    // signal stays pending in them, and this thread still ends on a SIGTERM from outside.
    sigset_t terminate;
    sigemptyset(&terminate);
    sigaddset(&terminate, SIGTERM);
    sigset_t before;
    pthread_sigmask(SIG_BLOCK, &terminate, &before);
    GSettings* settings = g_settings_new(schema);
    g_free(g_settings_get_string(settings, key));
    g_settings_sync();
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return std::make_unique<GSettingsWallpaper>(settings, key, asUri);
}

} // namespace testsupport
