// audcapsrc: the card as a live GStreamer source that provides the card's clock.
#pragma once

#include <gst/base/gstpushsrc.h>

G_BEGIN_DECLS

#define GST_TYPE_AUDCAP_SRC (gst_audcap_src_get_type())
G_DECLARE_FINAL_TYPE(GstAudcapSrc, gst_audcap_src, GST, AUDCAP_SRC, GstPushSrc)

G_END_DECLS
