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
    // Looking the schema up first: g_settings_new on a missing schema aborts the process.
    GSettingsSchemaSource *source = g_settings_schema_source_get_default();
    if (!source)
        return false;
    const std::unique_ptr<GSettingsSchema, SchemaUnref> schema(
        g_settings_schema_source_lookup(source, schemaId, TRUE));
    if (!schema || !g_settings_schema_has_key(schema.get(), key))
        return false;
    const std::unique_ptr<GSettings, ObjectUnref> settings(
        g_settings_new_full(schema.get(), nullptr, nullptr));
    return !g_settings_get_boolean(settings.get(), key);
}

} // namespace GSettingsReduceMotion
