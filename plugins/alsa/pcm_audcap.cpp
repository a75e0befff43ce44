// alsa-lib's entry point for a pcm definition of type audcap: reads the definition's fields
// (BOARD, CHANNELS, VIRTUAL, VIRTUAL_BOARDS, QUIET, VERBOSE) and opens the capture PCM.
#include <alsa/asoundlib.h>
#include <alsa/pcm_external.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <string>

#include "capture_pcm.h"
#include "plugin_args.h"

namespace {

// A field as text: a string, or an integer written in decimal.
bool FieldText(snd_config_t* pNode, std::string& strText)
{
    const char* pszValue = nullptr;
    long lValue = 0;
    if (snd_config_get_string(pNode, &pszValue) >= 0) {
        strText = pszValue;
        return true;
    }
    if (snd_config_get_integer(pNode, &lValue) >= 0) {
        strText = std::to_string(lValue);
        return true;
    }
    return false;
}

// Applies one field of the definition; false with the reason in strError.
bool ApplyField(const char* pszId, snd_config_t* pNode, PluginArgs& args, std::string& strError)
{
    bool* const pbFlag = std::strcmp(pszId, "VIRTUAL") == 0 ? &args.bForceVirtual
                         : std::strcmp(pszId, "QUIET") == 0 ? &args.bQuiet
                         : std::strcmp(pszId, "VERBOSE") == 0 ? &args.bVerbose
                                                              : nullptr;
    if (pbFlag != nullptr) {
        const int nValue = snd_config_get_bool(pNode);
        if (nValue < 0) {
            strError = std::string(pszId) + " is not a boolean (0 or 1)";
            return false;
        }
        *pbFlag = nValue != 0;
        return true;
    }
    std::string strText;
    const bool bText = FieldText(pNode, strText);
    if (std::strcmp(pszId, "BOARD") == 0) {
        return bText && ParseIndexList(strText, AUD_BOARDS_MAX, "board", args.Boards, strError);
    }
    if (std::strcmp(pszId, "CHANNELS") == 0) {
        return bText && ParseIndexList(strText, AUD_CHANNELS_PER_BOARD, "channel", args.Channels, strError);
    }
    if (std::strcmp(pszId, "VIRTUAL_BOARDS") == 0) {
        // Empty or 0: not given here.
        if (bText && (strText.empty() || strText == "0")) {
            args.dwVirtualBoards = 0;
            return true;
        }
        if (bText && !ParseVirtualBoards(strText, args.dwVirtualBoards, strError)) {
            strError = "VIRTUAL_BOARDS: " + strError;
            return false;
        }
        return bText;
    }
    strError = std::string("unknown field ") + pszId;
    return false;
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
            if (!ApplyField(pszId, pNode, args, strError)) {
                SNDERR("audcap: %s", strError.empty() ? (std::string(pszId) + " has a value of the wrong type").c_str()
                                                      : strError.c_str());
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
