// The trace scope of an exported function or a dispatched command.
#include "errors/trace_scope.h"

#include "errors/error_manager.h"

CTraceScope::CTraceScope(CErrorManagerBase* pManager, const char* pszFunction, std::int32_t bClear)
    : m_pManager(pManager)
{
    if (m_pManager == nullptr) {
        return;
    }
    if (bClear != 0) {
        m_pManager->Clear();
    }
    m_pManager->SetCurrentFunction(pszFunction);
}

CTraceScope::~CTraceScope()
{
    if (m_pManager != nullptr) {
        m_pManager->SetCurrentFunction(nullptr);
    }
}
