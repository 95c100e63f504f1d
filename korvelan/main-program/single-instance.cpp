#include "korvelan/main-program/single-instance.h"

#include <cstdlib>
#include <cstring>

#include "platform/hexdigit.h"
#include "platform/namedobj.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-log.h"
#include "windows-gui/gui/NerGui.h"
#include "windows-gui/gui/NerShellUtil.h"

namespace NER {

namespace {

// The GUID's 16 bytes as Windows lays them out: the first three groups little-endian, the
// last eight bytes as written.
void GuidBytes(const char16_t* text, BYTE out[16]) {
    BYTE raw[16] = {};
    int n = 0;
    for (const char16_t* p = text; *p != 0 && n < 32; ++p) {
        const int v = NerHexDigitValue(*p);
        if (v < 0)
            continue;
        raw[n / 2] = static_cast<BYTE>(raw[n / 2] << 4 | v);
        ++n;
    }
    const int order[16] = {3, 2, 1, 0, 5, 4, 7, 6, 8, 9, 10, 11, 12, 13, 14, 15};
    for (int i = 0; i < 16; ++i)
        out[i] = raw[order[i]];
}

void AppendText(std::vector<BYTE>& block, const CStringW& text) {
    const size_t bytes = (static_cast<size_t>(text.GetLength()) + 1) * sizeof(char16_t);
    const size_t at = block.size();
    block.resize(at + bytes);
    std::memcpy(block.data() + at, text.GetString(), bytes - sizeof(char16_t));
    block[at + bytes - 2] = 0;
    block[at + bytes - 1] = 0;
}

// One zero-terminated UTF-16 text from the block at the offset; false when no zero follows.
bool ReadText(const BYTE* data, size_t size, size_t& offset, CStringW& text) {
    std::u16string out;
    for (; offset + 1 < size; offset += 2) {
        char16_t c;
        std::memcpy(&c, data + offset, 2);
        if (c == 0) {
            offset += 2;
            text = CStringW(out.c_str());
            return true;
        }
        out += c;
    }
    return false;
}

bool NeedsQuotes(const CStringW& word) {
    if (word.IsEmpty())
        return true;
    for (int i = 0; i < word.GetLength(); ++i) {
        const char16_t c = word[i];
        if (c == u' ' || c == u'\t' || c == u'"')
            return true;
    }
    return false;
}

CStringW QuoteWord(const CStringW& word) {
    if (!NeedsQuotes(word))
        return word;
    CStringW out(u"\"");
    int slashes = 0;
    for (int i = 0; i < word.GetLength(); ++i) {
        const char16_t c = word[i];
        if (c == u'\\') {
            ++slashes;
            continue;
        }
        if (c == u'"') {
            // Backslashes before a quote are doubled and the quote itself escaped.
            out += CStringW(u'\\', slashes * 2 + 1);
            out += u'"';
        } else {
            out += CStringW(u'\\', slashes);
            out += c;
        }
        slashes = 0;
    }
    // Backslashes before the closing quote would escape it.
    out += CStringW(u'\\', slashes * 2);
    out += u'"';
    return out;
}

bool LeavesWindowAlone(const KrInstanceRequest& r) {
    return r.current == u"/min" || r.current == u"/tray" || r.current == u"/forcetray" || r.forceTray ||
           r.current == u"/miniwin" || r.current == u"/forceminiwin" || r.forceMiniMode;
}

} // namespace

CStringW KrMainWindowClassName(bool portable) {
    return CStringW(portable ? kKrPortableInstanceGuidText : kKrInstanceGuidText);
}

CStringW KrInstanceLockName(bool portable) {
    return u"Local\\" + KrMainWindowClassName(portable);
}

DWORD KrHandOffTimeoutMs() {
    if (const char* text = std::getenv("KR_HANDOFF_TIMEOUT_MS"); text != nullptr && *text != 0) {
        char* end = nullptr;
        const long ms = std::strtol(text, &end, 10);
        if (*end == 0 && ms >= 1 && ms <= static_cast<long>(kKrHandOffTimeoutMs))
            return static_cast<DWORD>(ms);
    }
    return kKrHandOffTimeoutMs;
}

CStringW KrJoinCmdLineArgs(const NerCmdLineArgs& args) {
    CStringW out;
    for (uint32_t i = 0; i < args.m_args.GetCount(); ++i) {
        if (i > 0)
            out += u' ';
        out += QuoteWord(args.m_args[i]);
    }
    return out;
}

std::vector<BYTE> KrBuildHandOffBlock(const CStringW& cmdLine, const CStringW& profileFolder) {
    std::vector<BYTE> block(16);
    GuidBytes(kKrInstanceGuidText, block.data());
    AppendText(block, cmdLine);
    AppendText(block, profileFolder);
    return block;
}

bool KrReadHandOffBlock(const void* data, size_t size, CStringW& cmdLine, CStringW& profileFolder) {
    bool hasProfile = false;
    return KrParseHandOffBlock(data, size, cmdLine, profileFolder, hasProfile) == KrHandOffParse::Ok &&
           hasProfile;
}

KrHandOffParse KrParseHandOffBlock(const void* data, size_t size, CStringW& cmdLine, CStringW& profileFolder,
                                   bool& hasProfile) {
    const auto* bytes = static_cast<const BYTE*>(data);
    hasProfile = false;
    cmdLine.Empty();
    profileFolder.Empty();
    if (bytes == nullptr || size < 16)
        return KrHandOffParse::TooShort;
    BYTE guid[16];
    GuidBytes(kKrInstanceGuidText, guid);
    if (std::memcmp(bytes, guid, 16) != 0)
        return KrHandOffParse::WrongGuid;
    if (size % 2 != 0)
        return KrHandOffParse::OddLength;
    size_t offset = 16;
    if (!ReadText(bytes, size, offset, cmdLine)) {
        cmdLine.Empty();
        return KrHandOffParse::Unterminated;
    }
    if (offset == size)
        return KrHandOffParse::Ok;
    hasProfile = true;
    if (!ReadText(bytes, size, offset, profileFolder)) {
        cmdLine.Empty();
        profileFolder.Empty();
        hasProfile = false;
        return KrHandOffParse::Unterminated;
    }
    return KrHandOffParse::Ok;
}

bool CKrInstanceLock::TryTake(const CStringW& name) {
    Release();
    bool existed = false;
    m_handle =
        NerCreateNamedMutex(std::u16string_view(name.GetString(), name.GetLength()), nullptr, &existed);
    if (m_handle == nullptr)
        return false;
    const DWORD r = NerWaitForNamedMutex(m_handle, 0);
    m_held = r == WAIT_OBJECT_0 || r == WAIT_ABANDONED;
    return m_held;
}

void CKrInstanceLock::Release() {
    if (m_handle == nullptr)
        return;
    if (m_held)
        NerReleaseNamedMutex(m_handle);
    NerCloseNamedMutex(m_handle);
    m_handle = nullptr;
    m_held = false;
}

HWND KrFindRunningInstanceWindow(bool portable) {
    const CStringW cls = KrMainWindowClassName(portable);
    if (HWND main = FindWindowW(cls.GetString(), nullptr); main != nullptr)
        return main;
    return NerFindDialogByMarker(CStringW(kKrDialogMarker));
}

bool KrEnsureSingleInstance(const KrInstanceRequest& request, const KrInstanceHooks& hooks,
                            CKrInstanceLock& lock, int& exitCode) {
    const CStringW lockName = KrInstanceLockName(request.portable);
    int failedSearches = 0;
    HWND running = nullptr;
    for (;;) {
        const bool taken = lock.TryTake(lockName);
        NerMainLog().Printf(u"=== bRunningAlready=%d InstanceName=%s ===\n", taken ? 0 : 1, lockName);
        if (taken)
            return true;
        running = KrFindRunningInstanceWindow(request.portable);
        if (running != nullptr)
            break;
        NerMainLog().Printf(u"RunningAlready: Korvelan window is not found\n");
        if (hooks.waitOneSecond)
            hooks.waitOneSecond();
        if (++failedSearches >= kKrInstanceSearchLimit) {
            lock.Release();
            if (hooks.showError)
                hooks.showError(CStringW(u"Korvelan is already running and we cannot find its window:\n"));
            exitCode = 1;
            return false;
        }
        lock.Release();
    }
    lock.Release();

    const DWORD timeout = KrHandOffTimeoutMs();
    if (!request.cmdLine.IsEmpty()) {
        std::vector<BYTE> block = KrBuildHandOffBlock(request.cmdLine, request.profileFolder);
        COPYDATASTRUCT cds{0, static_cast<DWORD>(block.size()), block.data()};
        DWORD_PTR answer = 0;
        if (!SendMessageTimeoutW(running, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                                 timeout, &answer)) {
            if (hooks.showError)
                hooks.showError(u"Cannot send command line to the running instance of Korvelan:\n" +
                                request.cmdLine);
            exitCode = 1;
            return false;
        }
        // A password handed over stays out of the log.
        NerMainLog().Printf(u"Command line sent to Korvelan: %s\n", request.cmdLineForLog);
    }
    if (!LeavesWindowAlone(request)) {
        if (IsIconic(running) || !IsWindowVisible(running)) {
            DWORD_PTR answer = 0;
            if (!SendMessageTimeoutW(running, WM_COMMAND, kKrCmdFullMode, 0, SMTO_ABORTIFHUNG, timeout,
                                     &answer)) {
                if (hooks.showError)
                    hooks.showError(u"Cannot wakeup running instance of Korvelan:\n" + NerGetLastErrorText());
                exitCode = 1;
                return false;
            }
            NerMainLog().Printf(u"Sent ID_VIEW_FULL_WINDOW Korvelan.\n");
        }
        NerForceForegroundWindow(running);
    }
    exitCode = 0;
    return false;
}

} // namespace NER
