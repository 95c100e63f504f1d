// The compact Tic form of a job's options: one key byte per field (bytes above 127 are written
// as that byte) followed by a typed value, nothing left out, in a fixed order; and its reader,
// which also reads the fields of older job files.

#include "krfilesys/core/KrConnectInfo.h"
#include "portable/formats/ner-stream.h"
#include "synclib/engine/job-options.h"
#include "synclib/engine/stored-forms.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

// ---- FileMask and Filters --------------------------------------------------------------------

bool CFileMask::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char key) {
        if (key != 'L')
            return NerTixKey::Unknown;
        // The mask is emptied only when its list is met, so a record without the key leaves the
        // old patterns in place. Patterns go straight into the mask: after a failure midway it
        // holds those read so far.
        RemoveAll();
        return NerTixRead(NerReadTicList(s, '<', '>', eErr, sErr, [&] {
            CStringW pattern;
            if (!s.GetTicStringW('L', pattern, eErr, sErr))
                return false;
            AddTail(pattern);
            return true;
        }));
    });
}

// Patterns are written from head to tail and the reader appends them, so their order survives. An
// empty mask still writes its empty list, which makes the reader clear what the mask held before.
bool CFileMask::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    if (!s.PutString("[L<", eErr, sErr))
        return false;
    for (POSITION pos = GetHeadPosition(); pos != nullptr;) {
        if (!s.PutTicStringW(GetNext(pos), eErr, sErr))
            return false;
    }
    return s.PutString(">]", eErr, sErr);
}

bool CJobFilters::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    // The keys may come in any order, and a field whose key is missing keeps its value. Unknown
    // tells the record reader that the key is not one of this record's; Failed tells it that a
    // known key's value could not be read.
    return NerReadTicRecord(s, eErr, sErr, [&](char key) {
        bool ok;
        if (key == 'H')
            ok = s.GetTicBool(key, ExcludeHidden, eErr, sErr);
        else if (key == 'S')
            ok = s.GetTicBool(key, ExcludeSystem, eErr, sErr);
        else if (key == 'm')
            ok = s.GetTicBool(key, ExcludeEmptyFolders, eErr, sErr);
        else if (key == 'i')
            ok = Included.GetTic(s, eErr, sErr);
        else if (key == 'x')
            ok = Excluded.GetTic(s, eErr, sErr);
        else
            return NerTixKey::Unknown;
        return ok ? NerTixKey::Done : NerTixKey::Failed;
    });
}

// The chain stops at the first write that fails, so eErr and sErr are those of that write. Each
// mask is a nested record with brackets of its own, hence the bare key character before it.
bool CJobFilters::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    return s.PutChar('[', eErr, sErr) && s.PutTicBool('H', ExcludeHidden, eErr, sErr) &&
           s.PutTicBool('S', ExcludeSystem, eErr, sErr) &&
           s.PutTicBool('m', ExcludeEmptyFolders, eErr, sErr) && s.PutChar('i', eErr, sErr) &&
           Included.PutTic(s, eErr, sErr) && s.PutChar('x', eErr, sErr) && Excluded.PutTic(s, eErr, sErr) &&
           s.PutChar(']', eErr, sErr);
}

// ---- Job -------------------------------------------------------------------------------------

namespace {

// Selects both the stream call and the member used for a key. Side1, Side2, Filters and Schedule
// are nested records that are named directly in the switches, not reached through a member
// pointer.
enum class TicKind { Bool, Int, Text, Side1, Side2, Filters, Schedule };

// Of the three member pointers only the one that fits the kind is set, and a nested record has
// none. The kind must therefore be checked before a pointer is used. The key is a BYTE so that
// keys above 127, such as 0xC2, compare equal whether or not char is signed.
struct TicKey {
    BYTE key;
    TicKind kind;
    bool CJobOptions::*b;
    int32_t CJobOptions::*i;
    CStringW CJobOptions::*s;
};

// The macros tie the kind to the member's type: an int32_t field listed with KR_BOOL does not
// compile. A new key must differ from the others in the table, as the first match wins, and from
// '0', '1', '%', 'H', 'S' and 'm', which CJobOptions::GetTic takes for old fields before it looks
// here.
#define KR_BOOL(k, name)                                                                                     \
    { k, TicKind::Bool, &CJobOptions::name, nullptr, nullptr }
#define KR_INT(k, name)                                                                                      \
    { k, TicKind::Int, nullptr, &CJobOptions::name, nullptr }
#define KR_TEXT(k, name)                                                                                     \
    { k, TicKind::Text, nullptr, nullptr, &CJobOptions::name }
#define KR_RECORD(k, kind)                                                                                   \
    { k, kind, nullptr, nullptr, nullptr }

// The order written.
const TicKey kTicKeys[] = {
    KR_TEXT('n', Name),
    KR_BOOL('2', ShutdownAfterRun),
    KR_INT('3', MaxTimeToRun),
    KR_BOOL('4', LimitRunTime),
    KR_RECORD('8', TicKind::Side1),
    KR_RECORD('9', TicKind::Side2),
    KR_RECORD('F', TicKind::Filters),
    KR_INT('d', TimerIntervalHours),
    KR_INT('e', TimerIntervalMinutes),
    KR_BOOL('f', SavePreviousVersion),
    KR_BOOL('u', EstimateRequiredSpace),
    KR_INT('v', AutoResolveConflicts),
    KR_INT('j', ShowBalloon),
    KR_INT('=', LimitChangesPercent),
    KR_INT('q', OnFolderConnectAction),
    KR_INT('w', OnStartAction),
    KR_INT('z', OnTimerAction),
    KR_INT('y', OnLogoutAction),
    KR_INT('o', Direction),
    KR_BOOL('p', PropagateDeletions),
    KR_BOOL('L', CopyLockedFiles),
    KR_TEXT('M', PostSyncScriptOrEmail),
    KR_INT('U', SpeedLimit),
    KR_TEXT('B', PostAnalyzeScriptOrEmail),
    KR_TEXT('J', PreAnalyzeScriptOrEmail),
    KR_BOOL('i', AutoClearTree),
    KR_BOOL('^', SavePastVersions),
    KR_INT('!', AutoStartDelay),
    KR_INT('D', OnFileChangeAction),
    KR_INT('c', SaveDaysPreviousVersion),
    KR_INT('X', SaveDaysPastVersions),
    KR_BOOL('b', CleanupPreviousVersion),
    KR_BOOL('Y', CleanupPastVersions),
    KR_BOOL('/', CompareMD5crc),
    KR_BOOL('#', WaitForLocks),
    KR_BOOL('.', CopyCreateTime),
    KR_BOOL(0xC2, FastStop),
    KR_BOOL(0xC4, RenameLosingFile),
    KR_BOOL(0xC5, ConflictOnDiffItemsNoCommonHistory),
    KR_BOOL(0xC7, DetectMovesAndRenames),
    KR_INT(0xCB, OnFileChangeDelay),
    KR_INT(0xCD, WorkerThreads),
    KR_INT(0xCE, WaitForLocksMinutes),
    KR_BOOL(0xD0, DeleteSourceAfterCopy),
    KR_BOOL(0xD1, DeleteEmptyFoldersMove),
    KR_BOOL(0xD2, SyncParallelThreads),
    KR_BOOL(0xD3, UberUnlockedUpload),
    KR_BOOL(0xD4, CopyAttrs),
    KR_BOOL(0xD5, CopyExtendedAttrs),
    KR_BOOL(0xD6, CopyOwner),
    KR_BOOL('$', CopyACL),
    KR_INT(0xD7, LinksOption),
    KR_INT(0xD9, ReconnectSeconds),
    KR_BOOL(0xDA, AutoUnattended),
    KR_INT(0xFA, OnScheduleAction),
    KR_RECORD(0xF8, TicKind::Schedule),
    KR_BOOL(0xA5, LimitChanges),
    KR_BOOL(0xE1, CopyOriginalFsNames),
    KR_BOOL(0xF7, CreateFolderIfNotFound),
};

#undef KR_BOOL
#undef KR_INT
#undef KR_TEXT
#undef KR_RECORD

} // namespace

// Walks the table once, so the table alone decides what is written and in which order; a field
// without an entry is neither saved nor read. The old keys that GetTic still accepts are not
// written at this level.
bool CJobOptions::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    if (!s.PutChar('[', eErr, sErr))
        return false;
    for (const TicKey& k : kTicKeys) {
        const char key = static_cast<char>(k.key);
        bool ok;
        switch (k.kind) {
        case TicKind::Bool:
            ok = s.PutTicBool(key, this->*k.b, eErr, sErr);
            break;
        case TicKind::Int:
            ok = s.PutTicInt32(key, this->*k.i, eErr, sErr);
            break;
        case TicKind::Text:
            ok = KrPutTicText(s, key, this->*k.s, eErr, sErr);
            break;
        case TicKind::Side1:
            // The key byte goes out first, because the nested PutTic writes only its own record
            // and does not know under which key it stands.
            ok = s.PutChar(k.key, eErr, sErr) && Side1.PutTic(s, eErr, sErr);
            break;
        case TicKind::Side2:
            ok = s.PutChar(k.key, eErr, sErr) && Side2.PutTic(s, eErr, sErr);
            break;
        case TicKind::Filters:
            ok = s.PutChar(k.key, eErr, sErr) && Filters.PutTic(s, eErr, sErr);
            break;
        case TicKind::Schedule:
        // Shares its branch with default so that ok has a value on every path.
        default:
            ok = s.PutChar(k.key, eErr, sErr) && Schedule.PutTic(s, eErr, sErr);
            break;
        }
        if (!ok)
            return false;
    }
    return s.PutChar(']', eErr, sErr);
}

// Reads straight into this object: a field whose key is missing keeps the value it had, and after
// a failure the fields read before it stay changed. Old fields wait in locals until the whole
// record is read, because what becomes of them depends on keys that may come later, such as the
// side records or Direction.
bool CJobOptions::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    // What older job files kept in other places, folded in at the end.
    KrConnectInfo oldLeft;
    KrConnectInfo oldRight;
    // -1 means that the key was not met; 0 is a limit that can really be stored.
    int32_t nOldChangeLimit = -1;
    bool bOldExcludeHidden = false;
    bool bOldExcludeSystem = false;
    bool bOldExcludeEmpty = false;

    const bool ok = NerReadTicRecord(s, eErr, sErr, [&](char key) {
        bool read;
        // Without the cast a key above 127 could be negative as a char and would not match the
        // table's BYTE keys.
        switch (static_cast<BYTE>(key)) {
        case '0':
            read = oldLeft.GetTic(s, eErr, sErr);
            break;
        case '1':
            read = oldRight.GetTic(s, eErr, sErr);
            break;
        case '%':
            read = s.GetTicInt32(key, nOldChangeLimit, eErr, sErr);
            break;
        // At this level 'H', 'S' and 'm' are the old places of the filter flags. The same letters
        // inside the filters record are read by CJobFilters::GetTic and do not come through here.
        case 'H':
            read = s.GetTicBool(key, bOldExcludeHidden, eErr, sErr);
            break;
        case 'S':
            read = s.GetTicBool(key, bOldExcludeSystem, eErr, sErr);
            break;
        case 'm':
            read = s.GetTicBool(key, bOldExcludeEmpty, eErr, sErr);
            break;
        default: {
            const TicKey* found = nullptr;
            for (const TicKey& k : kTicKeys) {
                if (k.key == static_cast<BYTE>(key)) {
                    found = &k;
                    break;
                }
            }
            if (found == nullptr)
                return NerTixKey::Unknown;
            switch (found->kind) {
            case TicKind::Bool:
                read = s.GetTicBool(key, this->*found->b, eErr, sErr);
                break;
            case TicKind::Int:
                read = s.GetTicInt32(key, this->*found->i, eErr, sErr);
                break;
            case TicKind::Text:
                read = s.GetTicStringW(key, this->*found->s, eErr, sErr);
                break;
            case TicKind::Side1:
                read = Side1.GetTic(s, eErr, sErr);
                break;
            case TicKind::Side2:
                read = Side2.GetTic(s, eErr, sErr);
                break;
            case TicKind::Filters:
                read = Filters.GetTic(s, eErr, sErr);
                break;
            case TicKind::Schedule:
            default:
                read = Schedule.GetTic(s, eErr, sErr);
                break;
            }
        }
        }
        return read ? NerTixKey::Done : NerTixKey::Failed;
    });
    // A failed read returns before any old value is folded in.
    if (!ok)
        return false;
    // An old connection counts only if it has a URL and the side record brought none, so the newer
    // form wins when both are stored.
    if (!oldLeft.m_sUrl.IsEmpty() && Side1.m_Eff_Conn.m_sUrl.IsEmpty())
        Side1.m_Eff_Conn = oldLeft;
    if (!oldRight.m_sUrl.IsEmpty() && Side2.m_Eff_Conn.m_sUrl.IsEmpty())
        Side2.m_Eff_Conn = oldRight;
    // An old limit replaces whatever the newer keys gave. With 30 stored and Direction 0 the
    // percentage becomes 30 and LimitChanges stays as read; with Direction 1 or 2 the percentage
    // becomes 100 and the limit is switched off. Direction has its final value only now, after the
    // whole record.
    if (nOldChangeLimit >= 0) {
        if (Direction == 1 || Direction == 2) {
            LimitChangesPercent = 100;
            LimitChanges = false;
        } else {
            LimitChangesPercent = nOldChangeLimit;
        }
    }
    // The old flags can only switch an exclusion on: a stored false, or no key at all, leaves what
    // the filters record said.
    if (bOldExcludeHidden)
        Filters.ExcludeHidden = true;
    if (bOldExcludeSystem)
        Filters.ExcludeSystem = true;
    if (bOldExcludeEmpty)
        Filters.ExcludeEmptyFolders = true;
    return true;
}

} // namespace NER
