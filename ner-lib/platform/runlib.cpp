/*
 * Opens a system library by name and looks up calls in it, keeping the first failure as the text
 * that Error() returns.
 */
#include "platform/runlib.h"

#include <dlfcn.h>

namespace NER {

NerRunLib::NerRunLib(const char* soname) : m_soname(soname) {
    ::dlerror();
    m_handle = ::dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* why = ::dlerror();
        m_error = m_soname + " cannot be loaded: " + (why != nullptr ? why : "not found");
    }
}

void* NerRunLib::Symbol(const char* name) {
    // After a failed open, m_error already holds the reason.
    if (m_handle == nullptr)
        return nullptr;
    void* p = ::dlsym(m_handle, name);
    if (p == nullptr && m_error.empty())
        m_error = m_soname + " lacks " + name;
    return p;
}

} // namespace NER
