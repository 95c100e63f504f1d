// The Tic records of items: the item-info record (read and written), the protocol's extended
// record, attribute map, changed-item record and name list.
#include "krfilesys/core/NerFileInfoTic.h"

#include "krfilesys/local/NerFileInfoEx.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

bool GetStrictText(CNerStream& stream, char tag, CStringW& text, DWORD& eErr, CStringW& sErr);

// A wide text of a record: through the file-name codec (the container's own copy) or strict
// UTF-8 (a server's record).
bool GetText(CNerStream& stream, char tag, bool strict, CStringW& text, DWORD& eErr, CStringW& sErr) {
    return strict ? GetStrictText(stream, tag, text, eErr, sErr)
                  : NerGetTicName(stream, tag, text, eErr, sErr);
}

bool ReadFileInfo(CNerStream& stream, NerFileInfo& info, bool strict, DWORD& eErr, CStringW& sErr);

// The end of the data inside a record is malformed input, not the end of a list.
bool Truncated(CNerStream& stream, DWORD& eErr, CStringW& sErr) {
    eErr = kNerStreamErr;
    sErr.Format(u"Posn %d: Truncated data", stream.GetPosition());
    return false;
}

// A zero byte ends the text for the UTF-8 decoder; the caller must see it instead, so that "a",
// NUL, "b" is refused as a name rather than read as "a".
bool GetStrictText(CNerStream& stream, char tag, CStringW& text, DWORD& eErr, CStringW& sErr) {
    CStringA bytes;
    if (!stream.GetTicStringA(tag, bytes, eErr, sErr))
        return false;
    text.Empty();
    int start = 0;
    for (;;) {
        const int nul = bytes.FindChar('\0', start);
        const CStringA piece = nul < 0 ? bytes.Mid(start) : bytes.Mid(start, nul - start);
        CStringW decoded;
        if (!NerUtf8ToWideChecked(piece, decoded, sErr)) {
            eErr = kNerStreamErr;
            return false;
        }
        text += decoded;
        if (nul < 0)
            return true;
        text.AppendChar(u'\0');
        start = nul + 1;
    }
}

} // namespace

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
    return ReadFileInfo(stream, info, false, eErr, sErr);
}

bool GetTicFileInfo(CNerStream& stream, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return ReadFileInfo(stream, info, true, eErr, sErr);
}

namespace {

bool ReadFileInfo(CNerStream& stream, NerFileInfo& info, bool strict, DWORD& eErr, CStringW& sErr) {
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
            ok = GetText(stream, tag, strict, info.m_sName, eErr, sErr);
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
        case 'u': {
            uint32_t ns = 0;
            ok = stream.GetTicUInt32(tag, ns, eErr, sErr);
            info.m_nModTimeNs = ns < 1000000000u ? ns : kNerNoSubsecond;
            break;
        }
        case 's': {
            int64_t size = 0;
            ok = stream.GetTicInt64(tag, size, eErr, sErr);
            info.m_nSize = size;
            break;
        }
        case 'd':
            ok = GetText(stream, tag, strict, info.m_sDisplay, eErr, sErr);
            break;
        case 'e':
            ok = GetText(stream, tag, strict, info.m_sComment, eErr, sErr);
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

} // namespace

bool NerFileInfoTicWriter(CNerStream& s, const NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return s.PutChar('[', eErr, sErr) && s.PutChar('n', eErr, sErr) &&
           NerPutTicName(s, info.m_sName, eErr, sErr) &&
           s.PutTicUInt32('a', NerFileInfoToWindowsAttrs(info), eErr, sErr) &&
           s.PutTicUInt32('A', info.m_nAttrs, eErr, sErr) &&
           s.PutTicUInt32('b', info.m_nVolFlags, eErr, sErr) &&
           s.PutTicUInt32('c', info.m_nCreTime, eErr, sErr) &&
           s.PutTicUInt32('m', info.m_nModTime, eErr, sErr) &&
           (info.m_nModTimeNs >= 1000000000u || s.PutTicUInt32('u', info.m_nModTimeNs, eErr, sErr)) &&
           s.PutTicInt64('s', info.m_nSize, eErr, sErr) && s.PutChar('d', eErr, sErr) &&
           NerPutTicName(s, info.m_sDisplay, eErr, sErr) && s.PutChar('e', eErr, sErr) &&
           NerPutTicName(s, info.m_sComment, eErr, sErr) && s.PutTicBool('f', info.m_bFile, eErr, sErr) &&
           s.PutTicBool('F', info.m_bFolder, eErr, sErr) && s.PutTicBool('L', info.m_bLink, eErr, sErr) &&
           s.PutTicBool('r', info.m_bValid, eErr, sErr) && s.PutTicUInt64('i', info.m_nValue1, eErr, sErr) &&
           s.PutTicUInt32('y', info.m_nCkType, eErr, sErr) && s.PutChar('z', eErr, sErr) &&
           s.PutTicStringA(info.m_sCkSumA, eErr, sErr) && s.PutChar(']', eErr, sErr);
}

// --- the extended record -------------------------------------------------------------------------

namespace {

// One record: "[", fields until "]". field(tag, handled) reads the value of a letter it knows and
// sets handled; any other letter's value is skipped.
template <typename Field>
bool ReadFields(CNerStream& stream, Field field, DWORD& eErr, CStringW& sErr) {
    if (!stream.GetTicPrefix('[', eErr, sErr))
        return false;
    for (;;) {
        BYTE key = 0;
        if (!stream.GetCharNoEof(key, eErr, sErr))
            return false;
        if (key == ']')
            return true;
        const char tag = static_cast<char>(key);
        bool handled = true;
        if (!field(tag, handled) || (!handled && !stream.SkipTicValue(tag, eErr, sErr)))
            return false;
    }
}

// The elements of a bracketed list up to its closing byte; item() reads one. A line feed
// before an element is allowed.
template <typename Item>
bool ReadElements(CNerStream& stream, char open, char close, Item item, DWORD& eErr, CStringW& sErr) {
    if (!stream.GetTicPrefix(open, eErr, sErr))
        return false;
    for (;;) {
        BYTE next = 0;
        if (!stream.PeekChar(next, eErr, sErr))
            return Truncated(stream, eErr, sErr);
        if (next == static_cast<BYTE>(close) || next == '\n') {
            stream.GetCharNoEof(next, eErr, sErr);
            if (next == static_cast<BYTE>(close))
                return true;
            continue;
        }
        if (!item())
            return false;
    }
}

} // namespace

bool GetTicFileInfoEx(CNerStream& stream, NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) {
    info = NerFileInfoEx();
    return ReadFields(
        stream,
        [&](char tag, bool& handled) {
            switch (tag) {
            case 'a': {
                // The embedded record's error text travels in a field of its own, which may
                // come before it; it survives the record's read.
                const CStringW error = info.m_sError;
                const bool ok = GetTicFileInfo(stream, info, eErr, sErr);
                info.m_sError = error;
                return ok;
            }
            case 'b': {
                uint32_t bundle = 0;
                const bool ok = stream.GetTicUInt32(tag, bundle, eErr, sErr);
                info.m_bBundle = static_cast<int32_t>(bundle);
                return ok;
            }
            case 'c':
                return GetTicAttrMap(stream, info.m_ExtAttrs, eErr, sErr);
            case 'd':
                return GetStrictText(stream, tag, info.m_sError, eErr, sErr);
            case 'e': {
                int32_t code = 0;
                const bool ok = stream.GetTicInt32(tag, code, eErr, sErr);
                info.m_nErr = static_cast<DWORD>(code);
                return ok;
            }
            case 'f':
                return GetStrictText(stream, tag, info.m_sLinkTarget, eErr, sErr);
            case 'g': {
                bool drill = false;
                const bool ok = stream.GetTicBool(tag, drill, eErr, sErr);
                info.m_nLinkKind = drill ? 1 : 0;
                return ok;
            }
            case 'h':
                return GetStrictText(stream, tag, info.m_sOwner, eErr, sErr);
            case 'i':
                return GetStrictText(stream, tag, info.m_sACL, eErr, sErr);
            default:
                handled = false;
                return true;
            }
        },
        eErr, sErr);
}

bool PutTicFileInfoEx(CNerStream& s, const NerFileInfoEx& info, DWORD& eErr, CStringW& sErr) {
    return s.PutChar('[', eErr, sErr) && s.PutChar('a', eErr, sErr) &&
           NerFileInfoTicWriter(s, info, eErr, sErr) &&
           s.PutTicUInt32('b', static_cast<uint32_t>(info.m_bBundle), eErr, sErr) &&
           s.PutChar('c', eErr, sErr) && PutTicAttrMap(s, info.m_ExtAttrs, eErr, sErr) &&
           s.PutChar('d', eErr, sErr) && s.PutTicStringW(info.m_sError, eErr, sErr) &&
           s.PutTicInt32('e', static_cast<int32_t>(info.m_nErr), eErr, sErr) && s.PutChar('f', eErr, sErr) &&
           s.PutTicStringW(info.m_sLinkTarget, eErr, sErr) &&
           s.PutTicBool('g', info.m_nLinkKind != 0, eErr, sErr) && s.PutChar('h', eErr, sErr) &&
           s.PutTicStringW(info.m_sOwner, eErr, sErr) && s.PutChar('i', eErr, sErr) &&
           s.PutTicStringW(info.m_sACL, eErr, sErr) && s.PutChar(']', eErr, sErr);
}

// --- the attribute map ---------------------------------------------------------------------------

bool GetTicAttrMap(CNerStream& stream, KrExtAttrMap& map, DWORD& eErr, CStringW& sErr) {
    return ReadFields(
        stream,
        [&](char tag, bool& handled) {
            if (tag != 'm') {
                handled = false;
                return true;
            }
            map.RemoveAll();
            return ReadElements(
                stream, '(', ')',
                [&] {
                    CStringA name;
                    CNerBlob value;
                    if (!stream.GetTicStringA('m', name, eErr, sErr) || !value.GetTic(stream, eErr, sErr))
                        return false;
                    if (map.Lookup(name)) {
                        eErr = kNerStreamErr;
                        sErr = CStringW(u"key already in StrA RbMap: ") + NerUtf8ToWide(name);
                        return false;
                    }
                    map.SetAt(name, CStringA(reinterpret_cast<const char*>(value.GetData()),
                                             static_cast<int>(value.GetCount())));
                    return true;
                },
                eErr, sErr);
        },
        eErr, sErr);
}

bool PutTicAttrMap(CNerStream& s, const KrExtAttrMap& map, DWORD& eErr, CStringW& sErr) {
    if (!s.PutString("[m(", eErr, sErr))
        return false;
    for (POSITION pos = map.GetHeadPosition(); pos;) {
        CStringA name, value;
        map.GetNextAssoc(pos, name, value);
        const CNerBlob blob(value.GetString(), static_cast<uint32_t>(value.GetLength()));
        if (!s.PutChar('\n', eErr, sErr) || !s.PutTicStringA(name, eErr, sErr) || !blob.PutTic(s, eErr, sErr))
            return false;
    }
    return s.PutString(")]", eErr, sErr);
}

// --- the changed-item record and the name list ---------------------------------------------------

bool GetTicChangedItem(CNerStream& stream, ChangedItem& item, DWORD& eErr, CStringW& sErr) {
    return ReadFields(
        stream,
        [&](char tag, bool& handled) {
            if (tag == 'n')
                return GetStrictText(stream, tag, item.m_sPath, eErr, sErr);
            if (tag == 't')
                return stream.GetTicInt32(tag, item.m_nKind, eErr, sErr);
            handled = false;
            return true;
        },
        eErr, sErr);
}

bool PutTicChangedItem(CNerStream& s, const ChangedItem& item, DWORD& eErr, CStringW& sErr) {
    return s.PutChar('[', eErr, sErr) && s.PutChar('n', eErr, sErr) &&
           s.PutTicStringW(item.m_sPath, eErr, sErr) && s.PutTicInt32('t', item.m_nKind, eErr, sErr) &&
           s.PutChar(']', eErr, sErr);
}

bool PutTicNameList(CStringA& body, const CNerList<CStringW>& names, DWORD& eErr, CStringW& sErr) {
    CNerStreamPtr out;
    NerOpenStringWriteStream(&body, out);
    if (!out->PutString("[a<", eErr, sErr))
        return false;
    for (POSITION pos = names.GetHeadPosition(); pos;)
        if (!out->PutTicStringW(names.GetNext(pos), eErr, sErr))
            return false;
    return out->PutString(">]", eErr, sErr);
}

bool GetTicNameList(CNerStream& stream, CNerList<CStringW>& names, DWORD& eErr, CStringW& sErr) {
    names.RemoveAll();
    return ReadFields(
        stream,
        [&](char tag, bool& handled) {
            if (tag != 'a') {
                handled = false;
                return true;
            }
            return ReadElements(
                stream, '<', '>',
                [&] {
                    CStringW name;
                    if (!GetStrictText(stream, 'a', name, eErr, sErr))
                        return false;
                    names.AddTail(name);
                    return true;
                },
                eErr, sErr);
        },
        eErr, sErr);
}

} // namespace NER
