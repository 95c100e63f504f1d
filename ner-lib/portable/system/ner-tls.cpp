#include "portable/system/ner-tls.h"

#include <cstdlib>

#include "portable/base/ner-base.h"

namespace NER {

namespace {

// A thread that ends without freeing its table would otherwise leave the block behind.
void FreeAtThreadEnd(void* table) {
    std::free(table);
}

} // namespace

CNerTlsSlots::CNerTlsSlots(int nSlots) : m_nSlots(nSlots > 0 ? nSlots : 0) {
    if (pthread_key_create(&m_key, &FreeAtThreadEnd) == 0)
        m_dwIx = 0;
    else
        NerAssertReport("ner-tls", __LINE__, 0, u"m_dwIx != TLS_OUT_OF_INDEXES", 1);
    if (HasIndex())
        GetTable();
}

CNerTlsSlots::~CNerTlsSlots() {
    if (!HasIndex())
        return;
    FreeThreadTable();
    if (pthread_key_delete(m_key) != 0)
        NerAssertReport("ner-tls", __LINE__, 0, u"bRes", 1);
    m_dwIx = TLS_OUT_OF_INDEXES;
}

INT_PTR* CNerTlsSlots::GetTable() {
    if (!HasIndex())
        return nullptr;
    auto* table = static_cast<INT_PTR*>(pthread_getspecific(m_key));
    if (table != nullptr)
        return table;
    table =
        static_cast<INT_PTR*>(std::calloc(m_nSlots > 0 ? static_cast<size_t>(m_nSlots) : 1, sizeof(INT_PTR)));
    if (table == nullptr) {
        NerAssertReport("ner-tls", __LINE__, 0, u"pArray", 1);
        return nullptr;
    }
    if (pthread_setspecific(m_key, table) != 0) {
        NerAssertReport("ner-tls", __LINE__, 0, u"bRes", 1);
        std::free(table);
        return nullptr;
    }
    return table;
}

void CNerTlsSlots::FreeThreadTable() {
    if (!HasIndex())
        return;
    void* table = pthread_getspecific(m_key);
    if (table == nullptr)
        return;
    std::free(table);
    if (pthread_setspecific(m_key, nullptr) != 0)
        NerAssertReport("ner-tls", __LINE__, 0, u"bRes", 1);
}

INT_PTR* CNerTlsSlots::Slot(int index) {
    if (!HasIndex()) {
        NerAssertReport("ner-tls", __LINE__, 0, u"m_dwIx != TLS_OUT_OF_INDEXES", 1);
        return nullptr;
    }
    if (index < 0 || index >= m_nSlots) {
        NerAssertReport("ner-tls", __LINE__, index, u"index < slot count", 1);
        return nullptr;
    }
    INT_PTR* table = GetTable();
    if (table == nullptr) {
        NerAssertReport("ner-tls", __LINE__, 0, u"0", 1);
        return nullptr;
    }
    return table + index;
}

INT_PTR CNerTlsSlots::Get(int index) {
    INT_PTR* slot = Slot(index);
    return slot != nullptr ? *slot : 0;
}

void CNerTlsSlots::Set(int index, INT_PTR value) {
    if (INT_PTR* slot = Slot(index))
        *slot = value;
}

CNerTlsSlots& NerProcessTlsSlots() {
    // Made on first use, so that a static initialiser elsewhere may already call it.
    static CNerTlsSlots s_slots(kNerTlsProcessSlots);
    return s_slots;
}

INT_PTR NerTlsGet(int index) {
    return NerProcessTlsSlots().Get(index);
}

void NerTlsSet(int index, INT_PTR value) {
    NerProcessTlsSlots().Set(index, value);
}

void NerTlsFreeThread() {
    NerProcessTlsSlots().FreeThreadTable();
}

} // namespace NER
