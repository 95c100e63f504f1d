/*
 * Turns a map of stored-file records into a compressed database file and back. On saving, the map
 * writer calls the record writer for each live record, and the text passes through the gzip stream
 * into a string in memory that goes to disk only when it is complete. Loading nests the same way:
 * the map reader calls the record reader for each list element. Every step reports failure by
 * returning false with eErr and sErr filled, and the && chains stop at the first one.
 */
#include "synclib/engine/saved-items-db.h"

#include "platform/atomicfile.h"
#include "platform/errors.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/formats/ner-stream.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/stored-forms.h"
#include "portable/formats/ner-tix-object.h"

namespace NER {

bool KrRecycledItemInfo::PutTic(CNerStream& s, DWORD& eErr, CStringW& sErr) const {
    return s.PutChar('[', eErr, sErr) && KrPutTicText(s, 'o', m_sSourcePath, eErr, sErr) &&
           KrPutTicText(s, 's', m_sStoredPath, eErr, sErr) && s.PutTicUInt32('t', m_time, eErr, sErr) &&
           s.PutChar(']', eErr, sErr);
}

bool KrRecycledItemInfo::GetTic(CNerStream& s, DWORD& eErr, CStringW& sErr) {
    // Fields are chosen by their key letter. A key that does not occur leaves its field as it was,
    // so the caller must pass a fresh record.
    return NerReadTicRecord(s, eErr, sErr, [&](char key) {
        bool ok;
        if (key == 'o')
            ok = s.GetTicStringW(key, m_sSourcePath, eErr, sErr);
        else if (key == 's')
            ok = s.GetTicStringW(key, m_sStoredPath, eErr, sErr);
        else if (key == 't')
            ok = s.GetTicUInt32(key, m_time, eErr, sErr);
        else
            return NerTixKey::Unknown;
        return ok ? NerTixKey::Done : NerTixKey::Failed;
    });
}

bool KrRecycledDB::PutTic(const KrRecycledItemMap& map, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    // An empty map, or one with only removed records, gives "[m()]", which is still a complete
    // database.
    if (!s.PutString("[m(", eErr, sErr))
        return false;
    // GetNextValue moves pos on before the record is tested, so skipping a removed record cannot
    // loop on it. Removed records stay in the map and are missing only from the output.
    for (POSITION pos = map.GetStartPosition(); pos != nullptr;) {
        const KrRecycledItemInfo& item = map.GetNextValue(pos);
        if (item.m_bRemoved)
            continue;
        if (!s.PutChar('\n', eErr, sErr) || !item.PutTic(s, eErr, sErr))
            return false;
    }
    return s.PutString(")]", eErr, sErr);
}

bool KrRecycledDB::GetTic(KrRecycledItemMap& map, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    return NerReadTicRecord(s, eErr, sErr, [&](char key) {
        if (key != 'm')
            return NerTixKey::Unknown;
        return NerTixRead(NerReadTicList(s, '(', ')', eErr, sErr, [&] {
            KrRecycledItemInfo item;
            if (!item.GetTic(s, eErr, sErr))
                return false;
            // The test also sees records that were in the map before the call. Records entered
            // before a failure stay there, so after false the map may be partly filled.
            if (map.Lookup(item.m_sStoredPath) != nullptr) {
                eErr = 6;
                sErr = u"key already in Key Map: KrRecycledItemInfo: ";
                sErr += item.m_sStoredPath;
                return false;
            }
            map.SetAt(item.m_sStoredPath, item);
            return true;
        }));
    });
}

bool KrRecycledDB::Save(const KrRecycledItemMap& map, const CStringW& path, DWORD& eErr, CStringW& sErr) {
    // The compressed bytes are made in memory and then replace the file in one step.
    CStringA bytes;
    bool ok = false;
    {
        // The inner stream writes to bytes through a pointer, so the block ends both streams
        // before bytes is used below.
        auto* gzip = new CNerGzipStream();
        gzip->SetInner(new CNerStringStream(&bytes));
        CNerStreamPtr stream(gzip);
        ok = gzip->GetInner()->Open(false, eErr, sErr) && gzip->Open(false, eErr, sErr) &&
             PutTic(map, *gzip, eErr, sErr);
        DWORD eClose = 0;
        CStringW sClose;
        // Close runs even after a failure, and before the file is written, because gzip data is
        // complete only with its trailer. Its error counts only when nothing failed earlier, so
        // the first cause is the one reported.
        if (!gzip->Close(eClose, sClose) && ok) {
            ok = false;
            eErr = eClose;
            sErr = sClose;
        }
    }
    if (ok) {
        // The length is passed along because compressed data can contain zero bytes.
        const int err = NerWriteFileAtomic(NerPathToNative(path).GetString(), bytes.GetString(),
                                           static_cast<size_t>(bytes.GetLength()));
        if (err != 0) {
            sErr = u"Cannot write file ";
            sErr += path;
            sErr += u": ";
            sErr += NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), eErr);
            ok = false;
        }
    }
    if (!ok)
        NerMainLog().Printf(u"KrRecycledDB: err=%s\n", sErr);
    return ok;
}

bool KrRecycledDB::Load(KrRecycledItemMap& map, const CStringW& path, DWORD& eErr, CStringW& sErr) {
    CNerStreamPtr stream;
    CStringW sOpen;
    if (!NerOpenReadStream(path, true, CStringA(), stream, eErr, sOpen)) {
        sErr = u"Cannot open file: ";
        sErr += path;
        sErr += u": ";
        sErr += sOpen;
        return false;
    }
    // The result is that of the parsing alone. Close gets its own error variables so that it
    // cannot overwrite the parser's message.
    bool ok = GetTic(map, *stream, eErr, sErr);
    DWORD eClose = 0;
    CStringW sClose;
    stream->Close(eClose, sClose);
    return ok;
}

} // namespace NER
