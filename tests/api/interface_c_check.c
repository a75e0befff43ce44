/* The interface object seen from C: created with Cmn5CreateInstance and used only through its
   function table, as a C application does. Compiled as C11; the C++ tests call it. */
#include <stdio.h>
#include <string.h>

#include "audcap/audcap.h"

/* Walks the interface object through its life from C: creation, sharing, counting, interface
   queries, a run of methods and the final release. Each call goes through lpVtbl with the object
   passed explicitly, so a slot out of place in the C table shows up as a wrong result. The checks
   build on each other, because the expected counts and the order of the driver requests depend on
   the calls before them. The result is 1 when all checks hold, and otherwise 0 with the failed
   condition in pszFailure. */
int AudcapCheckInterfaceFromC(char* pszFailure, size_t nSize);

/* Returns from the enclosing function at the first failure, so it needs pszFailure and nSize in
   scope. snprintf cuts the text to nSize. */
#define CHECK(cond)                                                         \
    do {                                                                    \
        if (!(cond)) {                                                      \
            snprintf(pszFailure, nSize, "line %d: %s", __LINE__, #cond);    \
            return 0;                                                       \
        }                                                                   \
    } while (0)

int AudcapCheckInterfaceFromC(char* pszFailure, size_t nSize)
{
    static const AUDCAP_GUID iidOther = {0x12345678u, 0x1234u, 0x5678u, {1, 2, 3, 4, 5, 6, 7, 8}};
    /* Compared as raw bytes, so both the field values and their layout in memory must match. */
    static const uint8_t abIid[16] = {0x04, 0xBF, 0x08, 0x24, 0xA9, 0xFB, 0xF7, 0x45,
                                      0xB6, 0xD8, 0x26, 0xA6, 0x4F, 0x73, 0x36, 0x11};
    IAud5Api* pApi = NULL;
    IAud5Api* pSame = NULL;
    void* pObject = NULL;
    uint32_t dwValue = 0;
    AUD5_AUDIO_COMMAND items[2];

    CHECK(memcmp(&IID_IAud5Api, abIid, sizeof(abIid)) == 0);
    CHECK(Cmn5CreateInstance(&pApi) == 1);
    CHECK(pApi != NULL && pApi->lpVtbl != NULL);
    CHECK(Cmn5CreateInstance(&pSame) == 1);
    CHECK(pSame == pApi);
    /* The two creations gave two references to one object. This drops the second, and the pair
       below goes up to 2 and back to 1. */
    CHECK(pApi->lpVtbl->Release(pApi) == 1);
    CHECK(pApi->lpVtbl->AddRef(pApi) == 2);
    CHECK(pApi->lpVtbl->Release(pApi) == 1);

    CHECK(pApi->lpVtbl->QueryInterface(pApi, &IID_IAud5Api, &pObject) == AUD5_S_OK);
    CHECK(pObject == pApi);
    /* Gives back the reference that the successful query added. */
    CHECK(pApi->lpVtbl->Release(pApi) == 1);
    /* A non-null start shows that the refused query writes null. */
    pObject = pApi;
    CHECK(pApi->lpVtbl->QueryInterface(pApi, &iidOther, &pObject) == AUD5_E_NOINTERFACE);
    CHECK(pObject == NULL);

    /* Methods far into the table reach the right functions. */
    CHECK(pApi->lpVtbl->Setup(pApi) != 0);
    CHECK(pApi->lpVtbl->SetAudioProperty(pApi, 0, 2, AUD5_PROPERTY_SAMPLE_FREQ, 32000, 0, 0, 0) != 0);
    CHECK(pApi->lpVtbl->GetAudioAdjust(pApi, 0, 2, AUD5_ADJUST_GAIN, &dwValue, 0, 0, 0) != 0);
    memset(items, 0, sizeof(items));
    items[0].dwCommand = AUD5_PROPERTY_BITS_PER_SAMPLE;
    /* An unknown command beside a valid one: the call as a whole still answers 1, and dwResult
       tells the items apart. */
    items[1].dwCommand = 0x77;
    CHECK(pApi->lpVtbl->SetMultiAudioProperties(pApi, 2, items) == 1);
    CHECK(items[0].dwResult == 1 && items[1].dwResult == 0);
    CHECK(pApi->lpVtbl->QueryData(pApi, 0, 0) == 0);
    CHECK(pApi->lpVtbl->ReleaseData(pApi, 0) == 1);
    CHECK(pApi->lpVtbl->ReadSpecialIOData(pApi, 0, 0) == 1);
    CHECK(pApi->lpVtbl->SetNotificationPeriod(pApi, 0, 50) != 0);
    CHECK(pApi->lpVtbl->Endup(pApi) != 0);

    /* The last reference goes here, so the object is gone before the calling fixture checks for
       leaks. */
    CHECK(pApi->lpVtbl->Release(pApi) == 0);
    return 1;
}
