// The portable profile's device id file.
#include "synclib/startup/device-id-store.h"

#include "krfilesys/krtp/KrIdentities.h"
#include "platform/atomicfile.h"
#include "platform/errors.h"
#include "platform/osfacts.h"
#include "portable/formats/ner-stream-layers.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-pathvars.h"
#include "portable/system/ner-textconv.h"

namespace NER {

bool KrReadDeviceIdStore(CStringA& sIdA, CNerStream& s, DWORD& eErr, CStringW& sErr) {
    if (!s.GetTixObjectPrefix("DeviceIdStore", eErr, sErr))
        return false;
    for (;;) {
        CStringA token;
        bool quoted = false;
        if (!s.GetTixToken(token, quoted, eErr, sErr)) {
            if (eErr == kNerStreamEnd) {
                eErr = kNerErrKindGeneral;
                sErr = u"Unexpected EOF";
            }
            return false;
        }
        if (quoted) {
            eErr = kNerErrKindGeneral;
            sErr = u"string where token expected";
            return false;
        }
        if (token.IsEmpty()) {
            eErr = kNerErrKindGeneral;
            sErr = u"Unexpected EOF";
            return false;
        }
        if (token == "</DeviceIdStore>")
            return true;
        const bool ok = token == "DeviceId" ? s.GetTixStringA(sIdA, eErr, sErr)
                                            : s.SkipTixValue(token.GetString(), eErr, sErr);
        if (!ok)
            return false;
    }
}

bool KrWriteDeviceIdStore(const CStringA& sIdA, CNerStream& s, bool bWriteAll, int level, DWORD& eErr,
                          CStringW& sErr) {
    return s.PutString("<DeviceIdStore>\n", eErr, sErr) &&
           (!(bWriteAll || !sIdA.IsEmpty()) || s.PutTixStringA("DeviceId", level, sIdA, eErr, sErr)) &&
           s.PutString("</DeviceIdStore>\n", eErr, sErr);
}

bool KrLoadPortableDeviceId(const CStringW& sProfileFolder, DWORD& eErr, CStringW& sErr) {
    const CStringW path = sProfileFolder + u"/deviceid.tix";
    const bool admin = NerIsEffectiveRoot();
    CStringA id;
    CStringW note;
    {
        CNerStreamPtr stream;
        DWORD e = 0;
        CStringW s;
        if (!NerOpenReadStream(path, false, CStringA(), stream, e, s)) {
            NerMainLog().Printf(u"NerFileServer::LoadSettings: Open Err: %s\n", s);
            if (!admin && e == kNerErrKindAccess) {
                eErr = e;
                sErr = u"Cannot read DeviceID: " + s;
                return false;
            }
            note = u"Cannot Open deviceid.tix File: RESET TO DEFAULT; ";
        } else {
            const bool ok = KrReadDeviceIdStore(id, *stream, e, s);
            DWORD eClose = 0;
            CStringW sClose;
            stream->Close(eClose, sClose);
            if (!ok) {
                NerMainLog().Printf(u"NerFileServer::LoadSettings: Read Err: %s\n", s);
                if (!admin && e == kNerErrKindAccess) {
                    eErr = e;
                    sErr = u"Cannot read server settings: " + s;
                    return false;
                }
                id.Empty();
                note = u"Cannot Read deviceid.tix File: RESET TO DEFAULT; ";
            }
        }
    }
    if (g_sDeviceIdA.IsEmpty()) {
        g_sDeviceIdA = id;
        NerMainLog().Printf(u"ZovDeviceIdLoad: Loaded g_sDeviceIdA=%S\n", g_sDeviceIdA);
        if (g_sDeviceIdA.IsEmpty()) {
            CStringA made;
            KrGenerateDeviceId(made);
            id = "ZOV-" + made;
            g_sDeviceIdA = id;
            NerMainLog().Printf(u"ZovDeviceIdLoad: GENERATED g_sDeviceIdA=%S\n", g_sDeviceIdA);
            note += u"ZovDeviceIdLoad: Generated and Saved m_sDeviceIdA";
        }
    } else if (!(g_sDeviceIdA == id)) {
        NerMainLog().Printf(u"ZovDeviceIdLoad: Device IDs differ, Settings win !!! g_sDeviceIdA=%S "
                            u"m_Settings.m_sDeviceIdA=%S\n",
                            g_sDeviceIdA, id);
        g_sDeviceIdA = id;
    } else {
        NerMainLog().Printf(u"ZovDeviceIdLoad: Previosly Loaded g_sDeviceIdA=%S\n", g_sDeviceIdA);
    }
    g_sComputerIdA = NerWideToUtf8(NerGetComputerName());
    NerMainLog().Printf(u"ZovDeviceIdLoad: Got Local g_sComputerIdA=%S\n", g_sComputerIdA);
    if (note.IsEmpty())
        return true;
    CStringA text;
    CNerStreamPtr stream;
    NerOpenStringWriteStream(&text, stream);
    CStringW s;
    if (!KrWriteDeviceIdStore(id, *stream, true, 0, eErr, s) || !stream->Close(eErr, s)) {
        sErr = u"Cannot write deviceid.tix File: " + s;
        return false;
    }
    NerAtomicWriteOptions options;
    options.mode = 0600;
    const int err = NerWriteFileAtomic(NerPathToNative(path).GetString(), text.GetString(),
                                       static_cast<size_t>(text.GetLength()), options);
    if (err != 0) {
        sErr = u"ZovDeviceIdLoad: Cannot Open deviceid.tix File for write: ";
        sErr += NerGetErrorTextAndCode(NerErrnoToWin32(err, NerErrnoObject::File), eErr);
        return false;
    }
    return true;
}

} // namespace NER
