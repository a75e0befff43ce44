// alsa-lib's entry point for a pcm definition of type audcap: reads the definition's fields
// (BOARD, CHANNELS, VIRTUAL, VIRTUAL_BOARDS, QUIET, VERBOSE, EXACT) and opens the capture PCM.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "capture_pcm.h"
#include "plugin_args.h"

namespace {

// A field as PluginApplyField reads it.
PLUGIN_FIELD FieldOf(const char* pszId, snd_config_t* pNode)
{
    PLUGIN_FIELD field;
    field.strId = pszId;
    const char* pszValue = nullptr;
    long lValue = 0;
    if (snd_config_get_string(pNode, &pszValue) >= 0) {
        field.bText = true;
        field.strText = pszValue;
    } else if (snd_config_get_integer(pNode, &lValue) >= 0) {
        field.bText = true;
        field.strText = std::to_string(lValue);
    }
    // alsa-lib complains of a value that is no boolean: only a flag's is read as one.
    if (PluginIsFlag(field.strId)) {
        field.nBool = snd_config_get_bool(pNode);
    }
    return field;
}

}  // namespace

extern "C" {

SND_PCM_PLUGIN_DEFINE_FUNC(audcap)
{
    (void)root;
    if (stream != SND_PCM_STREAM_CAPTURE) {
        SNDERR("audcap: the card only captures");
        return -EINVAL;
    }
    PluginArgs args;
    try {
        snd_config_iterator_t i;
        snd_config_iterator_t next;
        snd_config_for_each(i, next, conf)
        {
            snd_config_t* pNode = snd_config_iterator_entry(i);
            const char* pszId = nullptr;
            if (snd_config_get_id(pNode, &pszId) < 0 || std::strcmp(pszId, "comment") == 0 ||
                std::strcmp(pszId, "type") == 0 || std::strcmp(pszId, "hint") == 0) {
                continue;
            }
            std::string strError;
            if (!PluginApplyField(FieldOf(pszId, pNode), args, strError)) {
                SNDERR("audcap: %s", strError.c_str());
                return -EINVAL;
            }
        }
    } catch (const std::bad_alloc&) {
        return -ENOMEM;
    }
    return CCapturePcm::Open(pcmp, name, args, mode);
}

SND_PCM_PLUGIN_SYMBOL(audcap);

}  // extern "C"
