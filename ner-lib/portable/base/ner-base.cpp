#include "portable/base/ner-base.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "portable/system/ner-time.h"
#include "portable/system/ner-utf8.h"
#include "portable/system/ner-thread.h"
#include "platform/clock.h"

namespace NER {

namespace {

std::atomic<NerAssertHook> g_hook{nullptr};

// The trace lock and its mark. Both are constant-initialised, so a report made by another
// static initialiser or after static teardown finds a defined state: before set-up and after
// teardown the mark is clear and the sink touches nothing.
pthread_mutex_t g_csTraceMutex = PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP;
constinit std::atomic<bool> g_csTraceReady{false};

struct TraceLockLifetime {
    TraceLockLifetime() { g_csTraceReady.store(true); }
    ~TraceLockLifetime() { g_csTraceReady.store(false); }
} g_csTraceLifetime;

// KR_TRACE_FILE: the diagnosis destination, opened once at the first line that needs it.
int g_traceFd = -1;
bool g_traceFdChecked = false;

void WriteTraceFile(const char16_t* line) {
    if (!g_traceFdChecked) {
        g_traceFdChecked = true;
        const char* path = std::getenv("KR_TRACE_FILE");
        if (path && *path)
            g_traceFd = ::open(path, O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    }
    if (g_traceFd < 0)
        return;
    // A full line is 64,001 units, at most 3 bytes each: no heap on the report path.
    static char utf8[3 * (kNerTraceLineChars + 2) + 1];
    // Lenient: a lone surrogate becomes U+FFFD rather than losing the line.
    int written = NerUtf16ToUtf8(line, -1, utf8, static_cast<int>(sizeof utf8), nullptr, nullptr);
    size_t n = written > 0 ? static_cast<size_t>(written) : 0;
    size_t done = 0;
    while (done < n) {
        ssize_t w = ::write(g_traceFd, utf8 + done, n - done);
        if (w <= 0)
            break;
        done += static_cast<size_t>(w);
    }
}

} // namespace

std::atomic<bool> g_bTraceEnabled{true};
std::atomic<uint32_t> g_nTraceOptions{0};

int NerAssertReport(const char* file, int line, int err, const char16_t* expr, int level) {
    if (NerAssertHook hook = g_hook.load()) {
        if (hook(file, line, err, expr, level) != 0)
            return 0;
    }
    NerTrace(u"!!!ASSERT: %S(%d): err=%d, l=%d: %s\n\n", file ? file : "", line, err, level,
             expr ? expr : u"");
    return 0;
}

int AtlThrow(HRESULT code, const char* file, int line) {
    return NerAssertReport(file, line, static_cast<int>(code), u"AtlThrow", 0);
}

void NerSetAssertHook(NerAssertHook hook) {
    g_hook.store(hook);
}

int NerTraceLinePrefix(void* buffer, bool wide, int size) {
    if (size <= 0 || !buffer)
        return 0;
    DWORD tid = NerGetCurrentThreadId();
    int n;
    auto put = [&](auto fmtA, auto fmtW, const auto&... a) {
        return wide ? NerSnprintfW(static_cast<char16_t*>(buffer), size, fmtW, a...)
                    : NerSnprintfA(static_cast<char*>(buffer), size, fmtA, a...);
    };
    if (g_nTraceOptions.load(std::memory_order_relaxed) & 1) {
        NerPlatformTimeOfDay now{};
        if (!NerPlatformLocalTimeOfDay(&now)) {
            n = put("(bad time)", u"(bad time)");
        } else {
            n = put("%02d%02d%02d.%03d t=%0x: ", u"%02d%02d%02d.%03d t=%0x: ", now.hour, now.minute,
                    now.second, now.millisecond, tid);
        }
    } else {
        struct tm tm;
        if (!NerTimeToTm(NerPlatformNow(), &tm)) {
            n = put("(bad time)", u"(bad time)");
        } else {
            n = put("%04d%02d%02d-%02d%02d%02d: t=%0x: ", u"%04d%02d%02d-%02d%02d%02d: t=%0x: ",
                    tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, tid);
        }
    }
    // A prefix that did not fit (or failed) is cut: never write outside the buffer.
    if (n < 0)
        n = 0;
    if (n >= size)
        n = size - 1;
    if (wide)
        static_cast<char16_t*>(buffer)[n] = 0;
    else
        static_cast<char*>(buffer)[n] = 0;
    return n;
}

int NerTraceLinePrefixW(char16_t* buffer, int size) {
    return NerTraceLinePrefix(buffer, true, size);
}

void NerTraceV(const char16_t* format, NerArgList args) {
    // Without a destination no line is made: the SSH layer alone traces every packet. Asked
    // only once the sink is ready, so a line from another static initialiser decides nothing.
    if (!g_csTraceReady.load())
        return;
    static const bool s_bWanted = [] {
        const char* path = std::getenv("KR_TRACE_FILE");
        return path != nullptr && *path != 0;
    }();
    if (!s_bWanted)
        return;
    constexpr int kRoom = kNerTraceLineChars;
    char16_t buf[kRoom + 2];
    buf[0] = 0;
    int p = NerTraceLinePrefixW(buf, kRoom);
    buf[p] = 0;
    int room = kRoom - p;
    const char16_t* stop = nullptr;
    int r = NerVsnprintfW(buf + p, room, format ? format : u"", args, &stop);
    if (r < 0) {
        static const char16_t kBad[] = u"!!!badfmt:";
        int pos = p;
        for (const char16_t* s = kBad; *s && pos < kRoom - 1; ++s)
            buf[pos++] = *s;
        for (const char16_t* s = format; s && *s && pos < kRoom - 1; ++s)
            buf[pos++] = *s;
        buf[kRoom] = 0;
        buf[pos] = u'\n';
        buf[pos + 1] = 0;
    } else if (r >= room || stop != nullptr) {
        buf[kRoom - 1] = u'\n';
        buf[kRoom] = u'|';
        buf[kRoom + 1] = 0;
    }
    NerTraceOutput(buf);
}

void NerTraceOutput(const char16_t* line) {
    if (!g_csTraceReady.load())
        return;
    pthread_mutex_lock(&g_csTraceMutex);
    WriteTraceFile(line);
    pthread_mutex_unlock(&g_csTraceMutex);
}

} // namespace NER
