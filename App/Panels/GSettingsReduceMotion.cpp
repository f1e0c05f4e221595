#include "GSettingsReduceMotion.h"

#include <gio/gio.h>
#include <memory>

namespace {

struct SchemaUnref
{
    void operator()(GSettingsSchema *schema) const { g_settings_schema_unref(schema); }
};
struct ObjectUnref
{
    void operator()(gpointer object) const { g_object_unref(object); }
};

constexpr const char *schemaId = "org.gnome.desktop.interface";
constexpr const char *key = "enable-animations";

} // namespace

namespace GSettingsReduceMotion {

bool reduceMotion()
{
    // One object, made at the first call: making one per call costs a schema look-up and the
    // back end's set-up, and the level meter asks at every level while someone speaks.
    static const std::unique_ptr<GSettings, ObjectUnref> settings = [] {
        std::unique_ptr<GSettings, ObjectUnref> made;
        // Looking the schema up first: g_settings_new on a missing schema aborts the process.
        GSettingsSchemaSource *source = g_settings_schema_source_get_default();
        if (!source)
            return made;
        const std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
            g_settings_schema_source_lookup(source, schemaId, TRUE));
        if (schema && g_settings_schema_has_key(schema.get(), key))
            made.reset(g_settings_new_full(schema.get(), nullptr, nullptr));
        return made;
    }();
    return settings && !g_settings_get_boolean(settings.get(), key);
}

} // namespace GSettingsReduceMotion
