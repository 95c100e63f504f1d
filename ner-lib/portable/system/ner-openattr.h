// The security record that lets every user of the computer use a named object, kept in the
// shape the callers hand to object creation: a record of length 24 with the inherit flag set,
// whose descriptor carries the Linux rule (the object's file and memory are usable by all, and
// only its creator or root may change or remove it). An object made without it is its
// creator's alone.
//
// A record belongs to the object that made it; the record may be read from any thread.
#pragma once

#include "platform/namedobj.h"

namespace NER {

class CNerOpenSecurityAttributes {
public:
    // Builds the record; when memory runs out it holds null, or a zero-filled record without
    // descriptor.
    CNerOpenSecurityAttributes();
    ~CNerOpenSecurityAttributes();
    CNerOpenSecurityAttributes(const CNerOpenSecurityAttributes&) = delete;
    CNerOpenSecurityAttributes& operator=(const CNerOpenSecurityAttributes&) = delete;

    SECURITY_ATTRIBUTES* Get() const { return m_pAttributes; }
    // The rule the record carries, or null when it was not set up completely.
    const NerNamedObjectRule* Rule() const { return NerNamedObjectRuleOf(m_pAttributes); }

private:
    SECURITY_ATTRIBUTES* m_pAttributes = nullptr;
};

} // namespace NER

using NER::CNerOpenSecurityAttributes;
