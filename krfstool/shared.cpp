// krfstool's shared pieces: password masking, the name check, the local current folder and
// times, and the texts of times and sizes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "krfstool/krfstool.h"
#include "platform/errors.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-time.h"
#include "windows/system/NerSysInfo.h"

namespace NER {

namespace {

bool Errno(const char16_t* what, const CStringW& path, DWORD& eErr, CStringW& sErr) {
    const int e = errno;
    const DWORD code = NerErrnoToWin32(e);
    const CStringW text = NerGetErrorTextAndCode(code, eErr);
    sErr.Format(u"%s '%s': %s", what, path, text);
    return false;
}

struct Pins {
    CStringA cert;
    CStringA hostKey;
};

// Set once at start, before any connection is made.
Pins& GivenPins() {
    static Pins pins;
    return pins;
}

} // namespace

void KrfstoolTakePins(KrfstoolWords& words) {
    KrfstoolWords kept;
    for (uint32_t i = 0; i < words.GetCount(); ++i) {
        CStringW name, value;
        NerSplitAtChar(CStringW(words[i]), name, value, u'=');
        if (name.CompareNoCase(u"/certpin") == 0)
            GivenPins().cert = KrfstoolNarrow(value);
        else if (name.CompareNoCase(u"/hostkey") == 0)
            GivenPins().hostKey = KrfstoolNarrow(value);
        else
            kept.Add(CStringW(words[i]));
    }
    words = kept;
}

void KrfstoolApplyPins(KrConnectInfo& conn) {
    if (!GivenPins().cert.IsEmpty())
        conn.m_sCertPinA = GivenPins().cert;
    if (!GivenPins().hostKey.IsEmpty())
        conn.m_sHostKeyPinA = GivenPins().hostKey;
}

CStringW KrfstoolMaskLine(const CStringW& line) {
    KrfstoolWords words;
    NerSplitCommandLine(words, line.GetString());
    const bool open = words.GetCount() > 0 && CStringW(words[0]).CompareNoCase(u"open") == 0;
    // The words are joined again as typed when nothing in them needs masking.
    bool changed = false;
    CStringW out;
    for (uint32_t i = 0; i < words.GetCount(); ++i) {
        CStringW word = words[i];
        CStringW shown = NerMaskUrlPasswords(word);
        if (open && i == 3)
            shown = u"***";
        if (!(shown == word))
            changed = true;
        if (i > 0)
            out += u" ";
        out += shown.Find(u" ") >= 0 ? u"\"" + shown + u"\"" : shown;
    }
    return changed ? out : line;
}

bool KrfstoolCheckName(const CStringW& name, DWORD& eErr, CStringW& sErr) {
    return KrCheckListedName(name, eErr, sErr);
}

bool KrfstoolGetCurrentFolder(CStringW& sFolder, DWORD& eErr, CStringW& sErr) {
    char buffer[8192];
    if (::getcwd(buffer, sizeof buffer) == nullptr)
        return Errno(u"Cannot read the current folder", CStringW(u"."), eErr, sErr);
    sFolder = NerPathFromNative(buffer);
    return true;
}

bool KrfstoolSetCurrentFolder(const CStringW& sFolder, DWORD& eErr, CStringW& sErr) {
    CStringA native;
    if (!NerPathToNative(sFolder, native, eErr, sErr))
        return false;
    if (::chdir(native.GetString()) != 0)
        return Errno(u"Cannot change to", sFolder, eErr, sErr);
    return true;
}

bool KrfstoolSetLocalModTime(const CStringW& path, int64_t nModTime, DWORD& eErr, CStringW& sErr) {
    CStringA native;
    if (!NerPathToNative(path, native, eErr, sErr))
        return false;
    struct timespec times[2];
    times[0].tv_sec = 0;
    times[0].tv_nsec = UTIME_OMIT;
    times[1].tv_sec = static_cast<time_t>(nModTime);
    times[1].tv_nsec = 0;
    if (::utimensat(AT_FDCWD, native.GetString(), times, AT_SYMLINK_NOFOLLOW) != 0)
        return Errno(u"Cannot set the time of", path, eErr, sErr);
    return true;
}

CStringW KrfstoolTimeText(int64_t t, bool bLocal) {
    // An item without a time (a folder of a store that keeps none, any creation time here) has
    // nothing to show.
    if (t == 0)
        return CStringW(u"-");
    CStringW s;
    NerTimeToString(s, t, u"%Y-%m-%d %H:%M:%S", bLocal);
    return s;
}

CStringW KrfstoolSizeShort(LONGLONG n) {
    CStringW s;
    if (n < 1024)
        s.Format(u"%lld B", n);
    else if (n <= 1048575)
        s.Format(u"%.1f KB", static_cast<double>(n) / 1024.0);
    else if (n <= 1073741823)
        s.Format(u"%.1f MB", static_cast<double>(n) / 1048576.0);
    else
        s.Format(u"%.1f GB", static_cast<double>(n) / 1073741824.0);
    return s;
}

CStringA KrfstoolNarrow(const CStringW& text) {
    CStringA out;
    for (int i = 0; i < text.GetLength(); ++i) {
        const char16_t c = text[i];
        out.AppendChar(c > 255 ? '?' : static_cast<char>(c));
    }
    return out;
}

uint32_t KrfstoolPauseMs(const char* variable, uint32_t ms) {
    if (const char* text = std::getenv(variable); text != nullptr && *text != 0) {
        char* end = nullptr;
        const long shorter = std::strtol(text, &end, 10);
        if (*end == 0 && shorter >= 0 && static_cast<unsigned long>(shorter) <= ms)
            return static_cast<uint32_t>(shorter);
    }
    return ms;
}

uint32_t KrfstoolTicks() {
    struct timespec ts {};
    ::clock_gettime(CLOCK_MONOTONIC, &ts);
    static const int64_t start = static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
    return static_cast<uint32_t>(static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000 - start);
}

namespace {

class ConsoleSink : public ICopyProgress {
public:
    bool OnProgress(LONGLONG, int, DWORD&, CStringW&) override { return true; }
    void Message(int level, const CStringW& text) override {
        if (level <= 2)
            NerConsolePrintf(u"%s\n", NerMaskUrlPasswords(text));
    }
};

} // namespace

ICopyProgress* KrfstoolProgress() {
    static ConsoleSink sink;
    return &sink;
}

} // namespace NER
