// Reference counting of the objects behind handles, and the kind-checked lookup built on each
// backend's handle table: shared by both backends.
#include "platform/handle_table.h"

bool CPlatObject::TryAddRef()
{
    std::uint32_t dwRefs = m_dwRefs.load(std::memory_order_relaxed);
    while (dwRefs != 0) {
        if (m_dwRefs.compare_exchange_weak(dwRefs, dwRefs + 1, std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void CPlatObject::Release()
{
    if (m_dwRefs.fetch_sub(1, std::memory_order_acq_rel) == 1) {
        OnLastRelease();
    }
}

CPlatObjectRef& CPlatObjectRef::operator=(CPlatObjectRef&& other) noexcept
{
    if (this != &other) {
        Reset();
        m_pObject = other.m_pObject;
        other.m_pObject = nullptr;
    }
    return *this;
}

void CPlatObjectRef::Reset()
{
    if (m_pObject != nullptr) {
        CPlatObject* pObject = m_pObject;
        m_pObject = nullptr;
        pObject->Release();
    }
}

CPlatObjectRef PlatHandleReference(PLAT_HANDLE hObject, PLAT_OBJECT_KIND eKind)
{
    return PlatKeepIfKind(PlatHandleReference(hObject), eKind);
}
