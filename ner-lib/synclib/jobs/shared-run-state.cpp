#include "synclib/jobs/shared-run-state.h"

#include <atomic>
#include <cstring>
#include <memory>

#include "krfilesys/core/AccountManager.h"
#include "krfilesys/core/AccountStoreLock.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-chartraits.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"
#include "platform/namedobj.h"
#include "ssh/hash/sha256.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/jobs/program-state.h"
#include "windows/system/SafeRegKey.h"

namespace NER {

namespace {

constexpr const char* kSource = "KrSharedRunState";
constexpr int kRecordNameRoom = kKrRunStateNameBytes - 1; // 99 bytes of text
constexpr int kLongNameCut = kRecordNameRoom - 9;         // room left for "~" and 8 digits

// The UTF-8 text cut to at most n bytes, never inside a character.
CStringA CutUtf8(const CStringA& text, int n) {
    if (text.GetLength() <= n)
        return text;
    int end = n;
    // A continuation byte (10xxxxxx) belongs to the character that began before it.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return text.Left(end);
}

// One record of the table, copied out so that a writer in another program cannot change it
// while it is read; the texts are always terminated.
struct Record {
    char name[kKrRunStateNameBytes];
    uint8_t state;
    uint8_t result;
    int32_t percent;
    int32_t errors;
    int32_t conflicts;
    char text[kKrRunStateTextBytes];
};

int32_t ReadInt(const uint8_t* p) {
    return static_cast<int32_t>(static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 |
                                static_cast<uint32_t>(p[2]) << 16 | static_cast<uint32_t>(p[3]) << 24);
}

void WriteInt(uint8_t* p, int32_t v) {
    const auto u = static_cast<uint32_t>(v);
    p[0] = static_cast<uint8_t>(u);
    p[1] = static_cast<uint8_t>(u >> 8);
    p[2] = static_cast<uint8_t>(u >> 16);
    p[3] = static_cast<uint8_t>(u >> 24);
}

Record ReadRecord(const uint8_t* p) {
    Record r{};
    std::memcpy(r.name, p, kKrRunStateNameBytes);
    r.name[kRecordNameRoom] = '\0';
    r.state = p[100];
    r.result = p[101];
    r.percent = ReadInt(p + 102);
    r.errors = ReadInt(p + 106);
    r.conflicts = ReadInt(p + 110);
    std::memcpy(r.text, p + kKrRunStateTextOffset, kKrRunStateTextBytes);
    r.text[kKrRunStateTextBytes - 1] = '\0';
    return r;
}

void WriteText(uint8_t* p, int room, const CStringA& text) {
    const CStringA cut = CutUtf8(text, room - 1);
    std::memset(p, 0, static_cast<size_t>(room));
    std::memcpy(p, cut.GetString(), static_cast<size_t>(cut.GetLength()));
}

// The program's connection to the table: held for the program's life by a runner, opened when
// needed by the window program.
struct TableConnection {
    CNerCriticalSection cs;
    CSharedMemory memory;
    bool held = false;

    uint8_t* View() const { return static_cast<uint8_t*>(memory.GetView()); }
    uint8_t* RecordAt(int i) const { return View() + static_cast<size_t>(i) * kKrRunStateRecordSize; }
};

TableConnection& Table() {
    static TableConnection table;
    return table;
}

bool TableExists(const CStringW& name) {
    HANDLE h =
        NerOpenSharedMemory(std::u16string_view(name.GetString(), static_cast<size_t>(name.GetLength())));
    if (h == nullptr)
        return false;
    NerCloseSharedMemory(h);
    return true;
}

// Opens the table when it is not connected yet: the one the window program looks for, by the
// registry's word on where the local runner runs. While no table exists under either name (a
// run without the window program publishes at each of its steps) none can be opened whatever
// the word is, and the registry is not read.
bool EnsureOpen(TableConnection& t) {
    if (t.memory.IsConnected())
        return t.memory.GetView() != nullptr && t.memory.GetSize() >= kKrRunStateTableSize;
    const CStringW global = KrSharedRunStateName(true);
    const CStringW local = KrSharedRunStateName(false);
    if (!TableExists(global) && !TableExists(local))
        return false;
    DWORD localRunner = 0;
    NerRegReadDword(localRunner, HKEY_LOCAL_MACHINE, u"Software\\Nerin Systems\\Korvelan", u"LocalRunner");
    DWORD eErr = 0;
    CStringW sErr;
    if (!t.memory.ConnectCreatorOnly(localRunner == 0 ? global : local, kKrRunStateTableSize, true, eErr,
                                     sErr)) {
        t.memory.Disconnect();
        return false;
    }
    return true;
}

bool NameMatches(const char* recordName, const CStringA& key) {
    return recordName[0] != '\0' &&
           NerUtf8ToWide(recordName).CompareNoCase(NerUtf8ToWide(key).GetString()) == 0;
}

// A record's name against a job's record name (and its wide form), without regard to case.
// Names of ASCII letters alone compare byte by byte, folding ASCII case; any other byte on
// either side takes the wide comparison. The table is searched record by record for every
// publication, so a job list larger than the table would otherwise convert 255 names per job.
bool RecordNameMatches(const uint8_t* record, const CStringA& key, const CStringW& keyW, bool bKeyAscii) {
    const auto* name = reinterpret_cast<const char*>(record);
    if (name[0] == '\0')
        return false;
    const int n = key.GetLength();
    bool bAscii = bKeyAscii;
    int i = 0;
    for (; bAscii && i < kRecordNameRoom && name[i] != '\0'; ++i) {
        const auto c = static_cast<unsigned char>(name[i]);
        if (c >= 0x80) {
            bAscii = false;
            break;
        }
        if (i >= n)
            return false;
        const auto k = static_cast<unsigned char>(key[i]);
        const auto lc = c >= 'A' && c <= 'Z' ? c + 32 : c;
        const auto lk = k >= 'A' && k <= 'Z' ? k + 32 : k;
        if (lc != lk)
            return false;
    }
    if (bAscii)
        return i == n;
    char copy[kKrRunStateNameBytes];
    std::memcpy(copy, name, kKrRunStateNameBytes);
    copy[kRecordNameRoom] = '\0';
    return NerUtf8ToWide(copy).CompareNoCase(keyW.GetString()) == 0;
}

// The record of the job: its remembered slot when that still holds it, else the first record
// of its name, else (found false) the first free record, 255 when none is free.
int FindRecord(TableConnection& t, CSyncJobFromList* pJob, bool& bFound) {
    const CStringA key = KrRunStateRecordName(pJob->m_options.Name);
    const CStringW keyW = NerUtf8ToWide(key);
    bool bKeyAscii = true;
    for (int i = 0; i < key.GetLength() && bKeyAscii; ++i)
        bKeyAscii = static_cast<unsigned char>(key[i]) < 0x80;
    const int slot = pJob->m_nRunStateSlot.load();
    if (slot >= 0 && slot < kKrRunStateRecords && RecordNameMatches(t.RecordAt(slot), key, keyW, bKeyAscii)) {
        bFound = true;
        return slot;
    }
    for (int i = 0; i < kKrRunStateRecords; ++i) {
        const uint8_t* record = t.RecordAt(i);
        if (record[0] == 0) {
            bFound = false;
            return i;
        }
        if (RecordNameMatches(record, key, keyW, bKeyAscii)) {
            bFound = true;
            return i;
        }
    }
    bFound = false;
    return kKrRunStateRecords;
}

bool RunByThisProgram(const CSyncJobFromList* pJob) {
    return pJob->m_bUnderRunner.load() == g_bUnattendedRunner.load();
}

int32_t SinkPercent(CSyncJobFromList* pJob) {
    CNerLockGuard hold(&pJob->GetJobLock());
    return pJob->GetProgress()->m_nLastPercent;
}

// The settings storage lock, taken with the store's bounded wait.
std::unique_ptr<KrAccountStoreFileLock> TakeStorageLock() {
    auto lock = std::make_unique<KrAccountStoreFileLock>();
    DWORD eErr = 0;
    CStringW sErr;
    if (!lock->Take(KrAccountsStorePathForProfile(g_sProfileFolder), eErr, sErr)) {
        NerMainLog().Printf(u"KrPollSharedRunState: %s\n", sErr);
        return nullptr;
    }
    return lock;
}

} // namespace

// ---- names ---------------------------------------------------------------------------------------

CStringW KrProfileObjectTag() {
    if (g_sProfileFolder.IsEmpty())
        NerAssertReport(kSource, 40, 0, u"!g_sProfileFolder.IsEmpty()", 1);
    const CStringA path = NerWideToUtf8(g_sProfileFolder);
    // The SSH layer's own SHA-256 (the same digest): every run names these objects, and asking
    // OpenSSL would start it, its configuration and providers, in runs that hash nothing else.
    unsigned char digest[32];
    sha256_digest(path.GetString(), static_cast<size_t>(path.GetLength()), digest);
    return NerUtf8ToWide(NerHexEncode(digest, 16));
}

CStringW KrSharedRunStateName(bool bGlobal) {
    return CStringW(bGlobal ? u"Global\\KrSharedJobRunState-" : u"KrSharedJobRunState-") +
           KrProfileObjectTag();
}

CStringW KrRunnerInstanceName(bool bJobServerRunner) {
    return CStringW(bJobServerRunner ? u"Global\\{B26B00DA-2E5D-4CF2-83C5-911198C0F000}-"
                                     : u"Global\\{B26B00DA-2E5D-4CF2-83C5-911198C0F001}-") +
           KrProfileObjectTag();
}

CStringW KrProgramInstanceName(bool bPortable) {
    return bPortable ? u"{B26B00DA-2E5D-4CF2-83C5-911198C0F00A}" : u"{B26B00DA-2E5D-4CF2-83C5-911198C0F009}";
}

CStringW KrProgramInstanceMutexName(bool bPortable) {
    return u"Local\\" + KrProgramInstanceName(bPortable);
}

CStringW KrShutDownSignalName() {
    return u"Global\\WwXffxCznd-7P6V-18Z3-073579R3B444-" + KrProfileObjectTag();
}

CStringW KrRunJobCountName() {
    return u"Global\\KrRunJobCount-2E5D-83C5-911198C0F009-" + KrProfileObjectTag();
}

CStringW KrRunJobCountMutexName() {
    return u"Global\\KrRunJobCnt-" + KrProfileObjectTag();
}

CStringA KrRunStateRecordName(const CStringW& sJobName) {
    const CStringA utf8 = NerWideToUtf8(sJobName);
    if (utf8.GetLength() <= kRecordNameRoom)
        return utf8;
    // The hash of the folded name, so that the record still matches without regard to case.
    CStringW folded = sJobName;
    for (int i = 0; i < folded.GetLength(); ++i)
        folded.SetAt(i, NerCharLower(folded[i]));
    CStringA name = CutUtf8(utf8, kLongNameCut);
    name.AppendFormat("~%08x", NerCrc32(NerWideToUtf8(folded)));
    return name;
}

// ---- the counter and the signal --------------------------------------------------------------

int32_t KrSharedCounter::Get() {
    if (!m_memory.IsConnected()) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!m_memory.ConnectCreatorOnly(m_sName, 4, true, eErr, sErr)) {
            m_memory.Disconnect();
            return 0;
        }
    }
    if (m_memory.GetView() == nullptr)
        return 0;
    return std::atomic_ref<int32_t>(*static_cast<int32_t*>(m_memory.GetView())).load();
}

bool KrSharedCounter::ConnectForChange(DWORD& eErr, CStringW& sErr) {
    if (m_memory.IsConnected() && m_memory.GetView() != nullptr)
        return true;
    m_memory.Disconnect();
    if (m_memory.ConnectCreatorOnly(m_sName, 4, false, eErr, sErr))
        return true;
    m_memory.Disconnect();
    return false;
}

bool KrSharedCounter::Increment(int32_t& nNew, DWORD& eErr, CStringW& sErr) {
    nNew = -1;
    if (!ConnectForChange(eErr, sErr))
        return false;
    std::atomic_ref<int32_t> value(*static_cast<int32_t*>(m_memory.GetView()));
    nNew = value.load() + 1;
    value.store(nNew);
    return true;
}

bool KrSharedCounter::Decrement(int32_t& nNew, DWORD& eErr, CStringW& sErr) {
    nNew = -1;
    if (!ConnectForChange(eErr, sErr))
        return false;
    std::atomic_ref<int32_t> value(*static_cast<int32_t*>(m_memory.GetView()));
    nNew = value.load() - 1;
    value.store(nNew);
    return true;
}

bool KrSharedCounter::Set(int32_t v, DWORD& eErr, CStringW& sErr) {
    if (!ConnectForChange(eErr, sErr))
        return false;
    std::atomic_ref<int32_t>(*static_cast<int32_t*>(m_memory.GetView())).store(v);
    return true;
}

bool KrMustShutDown() {
    KrSharedCounter signal(KrShutDownSignalName());
    if (signal.Get() == 0)
        return false;
    NerMainLog().Printf(u"=== KrMustShutDown: SHUTDOWN signal received\n");
    return true;
}

bool KrRaiseShutDownSignal(KrSharedCounter& signal, DWORD& eErr, CStringW& sErr) {
    return signal.Set(1, eErr, sErr);
}

// ---- the table -----------------------------------------------------------------------------------

bool KrCreateSharedRunState(bool bGlobal, DWORD& eErr, CStringW& sErr) {
    TableConnection& t = Table();
    CNerLockGuard hold(&t.cs);
    t.memory.Disconnect();
    if (!t.memory.ConnectCreatorOnly(KrSharedRunStateName(bGlobal), kKrRunStateTableSize, false, eErr,
                                     sErr)) {
        t.memory.Disconnect();
        t.held = false;
        return false;
    }
    t.held = true;
    return true;
}

void KrCloseSharedRunState() {
    TableConnection& t = Table();
    CNerLockGuard hold(&t.cs);
    t.memory.Disconnect();
    t.held = false;
}

bool KrSharedRunStateReachable() {
    TableConnection& t = Table();
    CNerLockGuard hold(&t.cs);
    return t.memory.IsConnected() || TableExists(KrSharedRunStateName(true)) ||
           TableExists(KrSharedRunStateName(false));
}

void KrPublishRunState(CSyncJobFromList* pJob, bool bKeepText, bool bWithText) {
    if (pJob == nullptr || g_bJobServerRunner.load())
        return;
    TableConnection& t = Table();
    CNerLockGuard hold(&t.cs);
    if (!EnsureOpen(t))
        return;
    bool bFound = false;
    const int i = FindRecord(t, pJob, bFound);
    const CStringA key = KrRunStateRecordName(pJob->m_options.Name);
    if (!bFound) {
        if (i >= kKrRunStateRecords) {
            NerAssertReport(kSource, 120, 0, u"nFreeRec < KR_MAX_SHARED_JOBS", 1);
            return;
        }
        WriteText(t.RecordAt(i), kKrRunStateNameBytes, key);
        // The table stays terminated: for the last record this is the first spare byte.
        t.View()[static_cast<size_t>(i + 1) * kKrRunStateRecordSize] = 0;
    }
    pJob->m_nRunStateSlot = i;
    uint8_t* p = t.RecordAt(i);
    if (RunByThisProgram(pJob)) {
        WriteText(p, kKrRunStateNameBytes, key);
        const Record r = ReadRecord(p);
        const int32_t state = pJob->GetRunState();
        const int32_t result = pJob->GetRunResult();
        const int32_t percent = SinkPercent(pJob);
        if (r.state != static_cast<uint8_t>(state) || r.result != static_cast<uint8_t>(result) ||
            r.percent != percent) {
            p[100] = static_cast<uint8_t>(state);
            p[101] = static_cast<uint8_t>(result);
            WriteInt(p + 102, percent);
            int32_t errors = 0, conflicts = 0;
            if (state == RUN_state_analyze_done || state == RUN_state_sync_done) {
                errors = static_cast<int32_t>(pJob->m_nErrors.load());
                conflicts = static_cast<int32_t>(pJob->m_nConflicts.load());
            }
            WriteInt(p + 106, errors);
            WriteInt(p + 110, conflicts);
        }
        if (bWithText) {
            CStringW sLog;
            {
                CNerLockGuard job(&pJob->GetJobLock());
                sLog = pJob->m_sLastJobLogName;
            }
            WriteText(p + kKrRunStateTextOffset, kKrRunStateTextBytes, NerWideToUtf8(sLog));
        }
        return;
    }
    const Record r = ReadRecord(p);
    pJob->m_nErrors = static_cast<uint32_t>(r.errors);
    pJob->m_nConflicts = static_cast<uint32_t>(r.conflicts);
    if (!bKeepText && r.text[0] != '\0') {
        CNerLockGuard job(&pJob->GetJobLock());
        pJob->m_sLastJobLogName = NerUtf8ToWide(r.text);
        p[kKrRunStateTextOffset] = 0;
        pJob->GetProgress()->OnJobEvent(0, 0);
    }
    pJob->LoadLastRunTime(true);
}

void KrRemoveFromSharedRunState(CSyncJobFromList* pJob) {
    if (pJob == nullptr)
        return;
    TableConnection& t = Table();
    CNerLockGuard hold(&t.cs);
    if (!EnsureOpen(t))
        return;
    bool bFound = false;
    int i = FindRecord(t, pJob, bFound);
    if (!bFound)
        return;
    while (i + 1 < kKrRunStateRecords && t.RecordAt(i + 1)[0] != 0) {
        std::memcpy(t.RecordAt(i), t.RecordAt(i + 1), kKrRunStateRecordSize);
        ++i;
    }
    t.RecordAt(i)[0] = 0;
    pJob->m_nRunStateSlot = -1;
}

void KrPollSharedRunState(CKorvelanSettings& settings) {
    std::unique_ptr<KrAccountStoreFileLock> storage = TakeStorageLock();
    if (!storage)
        return;
    TableConnection& t = Table();
    t.cs.Lock();
    if (!EnsureOpen(t)) {
        t.cs.Unlock();
        storage.reset();
        for (int32_t j = 0; j < settings.GetJobCount(); ++j) {
            CSyncJobFromList* pJob = settings.GetJobAt(j);
            if (!pJob->m_bUnderRunner.load())
                continue;
            settings.SetJobRunState(pJob, RUN_state_not_analyzed, RUN_result_null);
            CNerLockGuard hold(&pJob->GetJobLock());
            pJob->GetProgress()->m_nLastPercent = -1;
        }
        return;
    }
    for (int i = 0; i < kKrRunStateRecords; ++i) {
        if (!t.memory.IsConnected())
            break;
        const Record r = ReadRecord(t.RecordAt(i));
        if (r.name[0] == '\0')
            break;
        CSyncJobFromList* pJob = nullptr;
        for (int32_t j = 0; j < settings.GetJobCount() && pJob == nullptr; ++j) {
            CSyncJobFromList* pCandidate = settings.GetJobAt(j);
            if (NameMatches(r.name, KrRunStateRecordName(pCandidate->m_options.Name)))
                pJob = pCandidate;
        }
        if (pJob == nullptr)
            continue;
        pJob->m_nRunStateSlot = i;
        if (pJob->m_bUnderRunner.load() != pJob->m_options.AutoUnattended)
            pJob->m_bUnderRunner = pJob->m_options.AutoUnattended;
        KrPublishRunState(pJob, false, false);
        if (RunByThisProgram(pJob))
            continue;
        const Record now = ReadRecord(t.RecordAt(i));
        // The listeners run without the locks: they may look into the table themselves.
        t.cs.Unlock();
        storage.reset();
        settings.SetJobRunState(pJob, now.state, now.result);
        bool bChanged = false;
        {
            CNerLockGuard hold(&pJob->GetJobLock());
            CbJobProgress* sink = pJob->GetProgress();
            if (sink->m_nLastPercent != now.percent) {
                sink->m_nLastPercent = now.percent;
                bChanged = true;
            }
        }
        if (bChanged)
            settings.GetSignal().Notify(&IJobStorageListener::OnJobProgressChanged, pJob, now.percent,
                                        CStringW());
        storage = TakeStorageLock();
        if (!storage)
            return;
        t.cs.Lock();
        if (!EnsureOpen(t))
            break;
    }
    if (!t.held)
        t.memory.Disconnect();
    t.cs.Unlock();
}

} // namespace NER
