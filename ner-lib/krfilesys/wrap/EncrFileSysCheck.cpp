// EncryptedFileSys's password check: the folder's check file, and for a folder written before it
// had one, what the folder holds read back until a wrong password could have passed by chance
// less than once in 2^64 tries.
#include <algorithm>
#include <cstring>
#include <vector>

#include "krfilesys/wrap/EncrFileSys.h"
#include "portable/system/ner-error.h"

namespace NER {

namespace {

constexpr const char16_t* kNoReadBack =
    u"Wrong encryption password, or a folder not written encrypted: cannot read back ";
// The check file: its text under the folder's password, at the top of the folder under a plain
// name that begins with a dot, as no stored name does. 32 bytes, so its last block is padding
// alone: a wrong password would have to hit 16 bytes of padding and 32 of text.
constexpr const char16_t* kCheckPath = u"/.korvelan-encryption-check";
constexpr char kCheckText[] = "Korvelan encrypted folder check\n";
constexpr ULONGLONG kCheckLength = sizeof kCheckText - 1;
// A body of the folder that reads back tells the password by its last block's padding, whose
// length its recorded plain length fixes (16 - L mod 16 bytes, each of which a wrong key hits
// once in 256); a name by its padding and its check byte, two bytes at least. Eight bytes make
// the chance of a wrong password's passing 2^-64.
constexpr int kBytesWanted = 8;
constexpr int kBytesPerName = 2;
// What the check of a folder without a check file looks at: at most this many listings and read
// backs, and no file larger than this.
constexpr int kCheckListings = 32;
constexpr int kCheckReads = 16;
constexpr LONGLONG kCheckMaxSize = 16ll << 20;

bool Fail(DWORD code, const CStringW& text, DWORD& eErr, CStringW& sErr) {
    eErr = code;
    sErr = text;
    return false;
}

// The bytes of a body's last block that a wrong key would have to hit by chance.
int PaddingBytes(ULONGLONG nPlainLength) {
    return 16 - static_cast<int>(nPlainLength % 16);
}

} // namespace

bool EncryptedFileSys::IsCheckFileName(const CStringW& sFolder, const CStringW& sName) {
    return (sFolder.IsEmpty() || sFolder == u"/") && u"/" + sName == kCheckPath;
}

bool EncryptedFileSys::CheckPassword(DWORD& eErr, CStringW& sErr) {
    if (!NeedTarget(u"CheckPassword", eErr, sErr))
        return false;
    if (!m_bEncryptPaths && !m_bEncryptFiles)
        return true;
    bool found = false;
    if (!ReadCheckFile(found, eErr, sErr))
        return false;
    if (found)
        return true;
    if (!CheckStoredItems(eErr, sErr))
        return false;
    // What the folder holds told this password (or it holds nothing written with any): from now
    // on its check file tells it, also once the state folder and every file are gone. A store
    // that refuses the write is checked by what it holds again next time.
    DWORD eWrite = 0;
    CStringW sWrite;
    WriteCheckFile(eWrite, sWrite);
    return true;
}

bool EncryptedFileSys::ReadCheckFile(bool& bFound, DWORD& eErr, CStringW& sErr) {
    bFound = false;
    NerFileInfo info;
    DWORD e = 0;
    CStringW t;
    if (!m_pTarget->GetInfo(kCheckPath, info, e, t))
        return e == kNerErrKindNotFound || Fail(e, t, eErr, sErr);
    bFound = true;
    const CStringW shown = m_pTarget->MakeTargetPath(kCheckPath);
    if (!info.m_bFile || info.m_bLink ||
        info.m_nSize != static_cast<LONGLONG>(kCheckLength) + kKrEncrOverhead)
        return Fail(6, kNoReadBack + shown + u": it is not the folder's check file", eErr, sErr);
    CKrEncrCipher cipher;
    CKrEncrBodyReader reader;
    if (!reader.Open(m_pTarget.Get(), cipher, kCheckPath, kCheckLength, m_sPassword, e, t))
        return Fail(6, kNoReadBack + shown + u": " + t, eErr, sErr);
    char plain[kCheckLength + 16];
    DWORD have = 0;
    for (;;) {
        DWORD got = 0;
        if (!reader.Read(plain + have, static_cast<DWORD>(sizeof plain) - have, got, e, t)) {
            reader.Abandon();
            return Fail(6, kNoReadBack + shown + u": " + t, eErr, sErr);
        }
        if (got == 0)
            break;
        have += got;
        if (have == sizeof plain)
            break;
    }
    DWORD eClose = 0;
    CStringW sClose;
    reader.Close(true, eClose, sClose);
    if (have != kCheckLength || std::memcmp(plain, kCheckText, kCheckLength) != 0)
        return Fail(6, kNoReadBack + shown + u": it holds another text under this password", eErr, sErr);
    return true;
}

bool EncryptedFileSys::WriteCheckFile(DWORD& eErr, CStringW& sErr) {
    CKrEncrCipher cipher;
    CKrEncrBodyWriter writer;
    if (!writer.Open(m_pTarget.Get(), cipher, kCheckPath, kCheckLength, m_sPassword, eErr, sErr))
        return false;
    if (!writer.Write(kCheckText, static_cast<DWORD>(kCheckLength), eErr, sErr)) {
        writer.Abandon();
        return false;
    }
    return writer.Close(true, eErr, sErr);
}

bool EncryptedFileSys::CheckStoredItems(DWORD& eErr, CStringW& sErr) {
    struct Body {
        CStringW stored;
        LONGLONG size;
    };
    std::vector<Body> bodies;
    int checked = 0;   // bytes that a wrong password would have had to hit by chance
    int names = 0;     // stored names seen, with names encrypted
    int namesRead = 0; // of which read back
    bool more = false; // something written encrypted that is not looked at
    CStringW why;
    CNerList<CStringW> folders;
    folders.AddTail(CStringW());
    for (int listings = 0; !folders.IsEmpty(); ++listings) {
        if (listings == kCheckListings) {
            more = true;
            break;
        }
        const CStringW folder = folders.RemoveHead();
        CNerList<NerFileInfo> listed;
        if (!m_pTarget->ListDir(folder, listed, eErr, sErr))
            return false;
        for (POSITION pos = listed.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& item = listed.GetNext(pos);
            // A dot begins no stored name: the target's own items, ".DS_Store" and the check
            // file tell nothing.
            if (item.m_sName.IsEmpty() || item.m_sName[0] == u'.')
                continue;
            if (m_bEncryptPaths) {
                // A name that does not read back is another program's item: neither it nor what it
                // holds is this folder's to tell by.
                ++names;
                CStringW name;
                if (!ReadStoredName(item.m_sName, name, why))
                    continue;
                ++namesRead;
                checked += kBytesPerName;
            }
            if (item.m_bLink)
                continue;
            if (item.m_bFolder) {
                folders.AddTail(folder + u"/" + item.m_sName);
            } else if (item.m_bFile && m_bEncryptFiles) {
                if (item.m_nSize >= 0 && item.m_nSize <= kCheckMaxSize)
                    bodies.push_back({folder + u"/" + item.m_sName, item.m_nSize});
                else
                    more = true;
            }
        }
    }
    if (names > 0 && namesRead == 0)
        return Fail(6, kNoReadBack + CStringW(u"the names in ") + MakeTargetPath(CStringW()) + u": " + why,
                    eErr, sErr);
    // The smallest bodies first: each tells its padding bytes for little reading.
    std::stable_sort(bodies.begin(), bodies.end(),
                     [](const Body& a, const Body& b) { return a.size < b.size; });
    size_t read = 0;
    for (; read < bodies.size() && checked < kBytesWanted; ++read) {
        if (read == static_cast<size_t>(kCheckReads)) {
            more = true;
            break;
        }
        const Body& body = bodies[read];
        const ULONGLONG plain = body.size >= kKrEncrOverhead ? body.size - kKrEncrOverhead : 0;
        CNerMd5Stream md5;
        if (!ReadBackBody(body.stored, plain, md5, eErr, sErr))
            return Fail(6, kNoReadBack + m_pTarget->MakeTargetPath(body.stored) + u": " + sErr, eErr, sErr);
        checked += PaddingBytes(plain);
    }
    if (checked >= kBytesWanted)
        return true;
    // Nothing written with any password yet: the first one to write gives the folder its own.
    if (names == 0 && bodies.empty() && !more)
        return true;
    CStringW text;
    text.Format(
        u"Cannot tell whether the encryption password is right: %s holds too little written encrypted "
        u"to tell, and no check file of its password (%d of the %d bytes needed read back). A "
        u"sync with another password would write a second tree beside the first, so none is taken",
        MakeTargetPath(CStringW()), checked, kBytesWanted);
    return Fail(6, text, eErr, sErr);
}

} // namespace NER
