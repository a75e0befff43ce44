/* The error ring's end test and record text of audcap.h compiled as C11, as a C application
   uses them; the C++ tests compare their results with the C++ compilation's. */
#include "audcap/audcap.h"

uint32_t AudcapRecordTextFromC(const ERROR_RECORD* pRecord, char* pszText, uint32_t dwSize);
int AudcapEndOfQueueFromC(uint32_t dwCode);

uint32_t AudcapRecordTextFromC(const ERROR_RECORD* pRecord, char* pszText, uint32_t dwSize)
{
    return AudErrorRecordText(pRecord, pszText, dwSize);
}

int AudcapEndOfQueueFromC(uint32_t dwCode) { return AudIsEndOfErrorQueue(dwCode); }
