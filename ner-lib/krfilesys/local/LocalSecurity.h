// Owners, POSIX ACLs and extended attributes of local items, in the text forms the local file
// system hands out and takes back.
//
// - Owner: "user:group" by name; a number stands where the account has no name. A text to set
//   may be "user", "user:group" or ":group", names or numbers, and a "DOMAIN\" in front of the
//   user (an account of another store) is dropped. The change is lchown: root may give any
//   owner; another user may change the group to one of its own groups.
// - ACL: the POSIX ACL text of libacl, one entry a line ("user::rw-", "user:bob:r--",
//   "mask::r-x"); a folder's default ACL follows with each line prefixed "default:". Lines
//   starting with "#" are comments. Applying a text replaces the access ACL and, for a folder,
//   the default ACL (a text without "default:" lines removes it).
// - Owner and ACL together: the owner line, a line feed, then the ACL text.
// - Extended attributes: only the "user." namespace. "system.posix_acl_*" is the ACL above and
//   "security.*" belongs to the system's security modules; both are left alone.
//
// Every call addresses the item through its parent's descriptor (CKrLocalItem) and never
// follows a link in the item's name: a link has an owner but no ACL and no user attributes of
// its own. Failures give the Win32 number of the system error and its text.
//
// Threads: no state; any thread.
#pragma once

#include <sys/types.h>

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "krfilesys/local/LocalItem.h"
#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

bool KrReadOwner(const CKrLocalItem& item, CStringW& owner, DWORD& win32, CStringW& sErr);
// The owner texts of KrReadOwner by account numbers, each user and group named once: the items
// of a folder mostly share an owner or two, and naming one reads the account files.
class KrOwnerTexts {
public:
    CStringW Of(uid_t uid, gid_t gid);

private:
    std::map<uid_t, CStringW> m_users;
    std::map<gid_t, CStringW> m_groups;
    // The texts given so far: a folder's entries share a few, each then one shared text.
    std::map<std::pair<uid_t, gid_t>, CStringW> m_owners;
};
// (uid_t)-1 and (gid_t)-1 stand for "leave unchanged". A name that is no account fails with
// code 6 and "User not found: " or "Group not found: ".
bool KrParseOwner(const CStringW& text, uid_t& uid, gid_t& gid, DWORD& eErr, CStringW& sErr);
bool KrWriteOwner(const CKrLocalItem& item, uid_t uid, gid_t gid, DWORD& win32, CStringW& sErr);

bool KrReadAcl(const CKrLocalItem& item, CStringW& text, DWORD& win32, CStringW& sErr);
// A text libacl cannot read fails with ERROR_INVALID_PARAMETER and a sentence naming the line.
bool KrWriteAcl(const CKrLocalItem& item, const CStringW& text, DWORD& win32, CStringW& sErr);

struct KrXattr {
    CStringA m_sName; // with its namespace: "user.comment"
    std::string m_value;
};

// The item's "user." attributes in the order the system lists them.
bool KrReadUserXattrs(const CKrLocalItem& item, std::vector<KrXattr>& attrs, DWORD& win32, CStringW& sErr);
// Makes the item's "user." attributes exactly these: missing ones are removed, the others set.
// Names outside "user." are skipped.
bool KrWriteUserXattrs(const CKrLocalItem& item, const std::vector<KrXattr>& attrs, DWORD& win32,
                       CStringW& sErr);

} // namespace NER

using NER::KrParseOwner;
using NER::KrReadAcl;
using NER::KrReadOwner;
using NER::KrReadUserXattrs;
using NER::KrWriteAcl;
using NER::KrWriteOwner;
using NER::KrWriteUserXattrs;
using NER::KrXattr;
