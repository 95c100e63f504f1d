// KrDiskQuotaManager: kr-server's bookkeeping of disk quotas, per user and home folder. The
// first question about a home measures the folder once (4096-byte units, links counted as one
// unit and never followed) and takes the quota from the user's account or, for an account that
// sets none, from the "DAVFSQuota" line of the home's ".htaccess"; afterwards every answer comes
// from memory and the home file system's reports of added and removed bytes keep it current.
// A home whose account sets no quota and whose ".htaccess" names none has no quota: its free
// bytes are unlimited (INT64_MAX less what it uses).
//
// The one object serves both sides that need it: the settings model registers account quotas
// (IKrDiskQuota) and the qhome:// file system asks and reports (KrServerQuota).
//
// Threads: shared by every connection of the server. The manager's lock guards only the map
// and is never held while a folder is measured or a file read; each entry has its own lock.
// Exactly one thread measures an entry; others needing it poll until it is loaded, bounded.
#pragma once

#include <cstdint>

#include "krfilesys/krtp/KrDiskQuota.h"
#include "krfilesys/wrap/HomeFileSys.h"
#include "portable/base/ner-string.h"
#include "portable/collections/ner-lock.h"
#include "portable/collections/ner-map.h"
#include "platform/types.h"

namespace NER {

// The bytes a home folder takes in 4096-byte units: every file its size rounded up (an empty
// file one unit), every folder one unit and its contents, every other item (link, device,
// socket) one unit, never followed. Only "file://" homes have a folder to walk here; others
// fail with "cannot convert to KRIO path: " and the URL.
bool KrMeasureHomeUsage(const CStringW& sHomeUrl, int64_t& nUsed, DWORD& eErr, CStringW& sErr);

// The quota of the home's ".htaccess" "DAVFSQuota <KiB>" line (the first one; keyword compared
// without regard to case), in bytes, saturated at INT64_MAX. bAbsent is set when the failure is
// that the file does not exist or names no quota, which the manager reads as "no quota".
bool KrReadHtaccessQuota(const CStringW& sHomeUrl, int64_t& nQuota, bool& bAbsent, DWORD& eErr,
                         CStringW& sErr);

struct KrDiskQuotaEntry {
    static constexpr uint8_t kLoaded = 1;      // used and quota are valid
    static constexpr uint8_t kLoading = 2;     // one thread is measuring
    static constexpr uint8_t kFromAccount = 4; // the quota comes from the account

    CNerCriticalSection m_lock;
    int64_t m_nQuota = 0;
    int64_t m_nUsed = 0;
    uint8_t m_nFlags = 0;
};

// A home is named by its "file://" URL or its folder path, the same entry either way.
class KrDiskQuotaManager : public IKrDiskQuota, public KrServerQuota {
public:
    // A Loading entry is polled nWaitTries times, nWaitStepMs apart, before the caller gives
    // up with "Access to disk quota timed out".
    explicit KrDiskQuotaManager(DWORD nWaitStepMs = 1000, int nWaitTries = 30);
    ~KrDiskQuotaManager() override;

    KrDiskQuotaManager(const KrDiskQuotaManager&) = delete;
    KrDiskQuotaManager& operator=(const KrDiskQuotaManager&) = delete;

    // Used bytes, and free bytes: the quota less the used bytes, 0 once it is reached.
    bool GetQuota(const CStringW& sUserID, const CStringW& sHomeUrl, int64_t& nUsed, int64_t& nFree,
                  DWORD& eErr, CStringW& sErr) override;
    bool GetUsage(const CStringW& sUserId, const CStringW& sHomeUrl, LONGLONG& nUsed, LONGLONG& nFree,
                  DWORD& eErr, CStringW& sErr) override {
        return GetQuota(sUserId, sHomeUrl, nUsed, nFree, eErr, sErr);
    }
    // Applies a signed byte count; the use never goes below 0.
    bool AddUsage(const CStringW& sUserID, const CStringW& sHomeUrl, int64_t nBytes, DWORD& eErr,
                  CStringW& sErr) override;
    // From now on the entry's quota is the account's; the ".htaccess" line is no longer read.
    void SetAccountQuota(const CStringW& sUserID, const CStringW& sHomeUrl, int64_t nQuota) override;

protected:
    // The walk of a home on its first use (KrMeasureHomeUsage); runs without any lock held.
    virtual bool MeasureHome(const CStringW& sHomeUrl, int64_t& nUsed, DWORD& eErr, CStringW& sErr) {
        return KrMeasureHomeUsage(sHomeUrl, nUsed, eErr, sErr);
    }

private:
    // The entry of user + home, made when absent, returned with its lock held.
    KrDiskQuotaEntry& LockEntry(const CStringW& sUserID, const CStringW& sHomeUrl);
    // Waits while another thread loads the entry; on success the entry is returned locked and
    // not Loading. Fails with the empty-user or time-out failure.
    KrDiskQuotaEntry* WaitEntry(const CStringW& sUserID, const CStringW& sHomeUrl, DWORD& eErr,
                                CStringW& sErr);
    // Measures and reads the quota of an entry that this thread marked Loading (no lock held);
    // the failure clears Loading. nDelta is applied to the measured bytes before they are stored.
    bool Load(KrDiskQuotaEntry& entry, const CStringW& sHomeUrl, int64_t nDelta, int64_t& nUsed,
              int64_t& nQuota, DWORD& eErr, CStringW& sErr);

    CNerCriticalSection m_lock;
    CNerMap<CStringW, KrDiskQuotaEntry*> m_entries; // owned
    DWORD m_nWaitStepMs;
    int m_nWaitTries;
};

} // namespace NER

using NER::KrDiskQuotaEntry;
using NER::KrDiskQuotaManager;
using NER::KrMeasureHomeUsage;
using NER::KrReadHtaccessQuota;
