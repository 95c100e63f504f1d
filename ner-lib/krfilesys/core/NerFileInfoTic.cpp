// The reader of the Tic form of a file-information record, and the text values it shares with
// its writers.
#include "krfilesys/core/NerFileInfoTic.h"

#include "portable/system/ner-path.h"

namespace NER {

bool NerPutTicName(CNerStream& stream, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    return stream.PutTicStringA(NerPathToNative(text), eErr, sErr);
}

bool NerGetTicName(CNerStream& stream, char tag, CStringW& text, DWORD& eErr, CStringW& sErr) {
    CStringA bytes;
    if (!stream.GetTicStringA(tag, bytes, eErr, sErr))
        return false;
    text = NerPathFromNative(bytes.GetString(), bytes.GetLength());
    return true;
}

bool NerFileInfoTicReader(CNerStream& stream, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    info.Clear();
    info.m_nAttrs = kNerAttrInvalid;
    if (!stream.GetTicPrefix('[', eErr, sErr))
        return false;
    bool haveWin = false;
    bool haveStored = false;
    DWORD win = 0;
    for (;;) {
        BYTE key = 0;
        if (!stream.GetCharNoEof(key, eErr, sErr))
            return false;
        if (key == ']')
            break;
        const char tag = static_cast<char>(key);
        bool ok = true;
        switch (key) {
        case 'n':
            ok = NerGetTicName(stream, tag, info.m_sName, eErr, sErr);
            break;
        case 'a':
            ok = stream.GetTicUInt32(tag, win, eErr, sErr);
            haveWin = true;
            break;
        case 'A':
            ok = stream.GetTicUInt32(tag, info.m_nAttrs, eErr, sErr);
            haveStored = true;
            break;
        case 'b':
            ok = stream.GetTicUInt32(tag, info.m_nVolFlags, eErr, sErr);
            break;
        case 'c':
            ok = stream.GetTicUInt32(tag, info.m_nCreTime, eErr, sErr);
            break;
        case 'm':
            ok = stream.GetTicUInt32(tag, info.m_nModTime, eErr, sErr);
            break;
        case 's': {
            int64_t size = 0;
            ok = stream.GetTicInt64(tag, size, eErr, sErr);
            info.m_nSize = size;
            break;
        }
        case 'd':
            ok = NerGetTicName(stream, tag, info.m_sDisplay, eErr, sErr);
            break;
        case 'e':
            ok = NerGetTicName(stream, tag, info.m_sComment, eErr, sErr);
            break;
        case 'f':
            ok = stream.GetTicBool(tag, info.m_bFile, eErr, sErr);
            break;
        case 'F':
            ok = stream.GetTicBool(tag, info.m_bFolder, eErr, sErr);
            break;
        case 'L':
            ok = stream.GetTicBool(tag, info.m_bLink, eErr, sErr);
            break;
        case 'r':
            ok = stream.GetTicBool(tag, info.m_bValid, eErr, sErr);
            break;
        case 'i': {
            uint64_t id = 0;
            ok = stream.GetTicUInt64(tag, id, eErr, sErr);
            info.m_nValue1 = id;
            break;
        }
        case 'y': {
            uint32_t kind = 0;
            ok = stream.GetTicUInt32(tag, kind, eErr, sErr);
            if (ok && kind > 255) {
                sErr.Format(u"Posn %d: @%c: checksum kind %u is not one byte", stream.GetPosition(), tag,
                            kind);
                eErr = kNerStreamErr;
                return false;
            }
            info.m_nCkType = static_cast<BYTE>(kind);
            break;
        }
        case 'z':
            ok = stream.GetTicStringA(tag, info.m_sCkSumA, eErr, sErr);
            break;
        default:
            // A key of a later writer: its value is skipped whatever its form.
            ok = stream.SkipTicValue(tag, eErr, sErr);
            break;
        }
        if (!ok)
            return false;
    }
    if (haveWin && !haveStored) {
        info.m_bFolder = (win & kNerWinAttrDirectory) != 0;
        info.m_bLink = (win & kNerWinAttrReparsePoint) != 0;
        info.m_bFile = !info.m_bFolder && !info.m_bLink;
        DWORD attrs = win & 0x0FFFFFFF;
        NerAttrsFromWindows(attrs);
        info.m_nAttrs = attrs;
    }
    return true;
}

} // namespace NER
