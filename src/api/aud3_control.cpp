// The library's single command entry.
#include "audcap/audcap.h"
#include "module/globals.h"

extern "C" AUDCAP_EXPORT int32_t AUDCAP_STDCALL Aud3Control(uint32_t dwCommand, const void* pIn,
                                                            uint32_t dwInSize, void* pOut,
                                                            uint32_t dwOutSize,
                                                            uint32_t* pdwReturned)
{
    return g_DvrAud.Control(dwCommand, pIn, dwInSize, pOut, dwOutSize, pdwReturned);
}
