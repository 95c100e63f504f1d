// The access ACL of a file read straight through libacl, for tests that check what the system
// library left on a file without asking the library itself.
#pragma once

#include <acl/libacl.h>
#include <sys/acl.h>

#include <string>

namespace acltest {

// "user::rw-,user:2001:r-x,group::r--,mask::rwx,other::---" with numeric ids; empty when the
// list cannot be read.
inline std::string AclText(const std::string& path) {
    acl_t acl = acl_get_file(path.c_str(), ACL_TYPE_ACCESS);
    if (acl == nullptr)
        return "";
    char* text = acl_to_any_text(acl, nullptr, ',', TEXT_NUMERIC_IDS);
    std::string out = text ? text : "";
    acl_free(text);
    acl_free(acl);
    return out;
}

// Sets the access ACL from its text; false when the text is bad or the file system holds no
// POSIX ACLs.
inline bool SetAcl(const std::string& path, const char* text) {
    acl_t acl = acl_from_text(text);
    if (acl == nullptr)
        return false;
    const bool ok = acl_set_file(path.c_str(), ACL_TYPE_ACCESS, acl) == 0;
    acl_free(acl);
    return ok;
}

} // namespace acltest
