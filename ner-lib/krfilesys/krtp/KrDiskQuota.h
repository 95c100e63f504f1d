// The disk-quota manager as the server's settings and its home file system see it: per user and
// home folder, how many bytes are used and how many are free, reports of bytes added or removed,
// and the quotas that the user accounts set. The manager itself (measuring home folders, reading
// their ".htaccess" quota lines) comes with the server's file verbs; the settings model only
// registers the accounts' quotas through this interface.
//
// Threads: an implementation serves many server threads at once and guards itself.
#pragma once

#include <cstdint>

#include "portable/base/ner-string.h"
#include "platform/types.h"

namespace NER {

class IKrDiskQuota {
public:
    virtual ~IKrDiskQuota() = default;

    // The bytes the user's home folder takes and the bytes still free under its quota.
    virtual bool GetQuota(const CStringW& sUserID, const CStringW& sHomeUrl, int64_t& nUsed, int64_t& nFree,
                          DWORD& eErr, CStringW& sErr) = 0;
    // The home folder grew (positive) or shrank (negative) by that many bytes.
    virtual bool AddUsage(const CStringW& sUserID, const CStringW& sHomeUrl, int64_t nBytes, DWORD& eErr,
                          CStringW& sErr) = 0;
    // The quota an account sets for its home folder, in bytes; it replaces the ".htaccess" quota.
    virtual void SetAccountQuota(const CStringW& sUserID, const CStringW& sHomeUrl, int64_t nQuota) = 0;
};

} // namespace NER

using NER::IKrDiskQuota;
