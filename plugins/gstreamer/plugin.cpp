// The GStreamer plugin "audcap": registers the element audcapsrc.
#include <gst/gst.h>

#include "audcap_src.h"

namespace {

gboolean PluginInit(GstPlugin* pPlugin)
{
    return gst_element_register(pPlugin, "audcapsrc", GST_RANK_NONE, GST_TYPE_AUDCAP_SRC);
}

}  // namespace

GST_PLUGIN_DEFINE(GST_VERSION_MAJOR, GST_VERSION_MINOR, audcap, "Capture from the audcap card", PluginInit,
                  AUDCAP_VERSION, GST_LICENSE_UNKNOWN, "audcap", "audcap")
