// Random bytes, numbers in a range, salts and session ids. Every value comes from OpenSSL's
// generator (the kernel's for NerSystemRandomBytes and NerUniqueNameHex), never from the C
// library's rand(): salts and session ids must not be guessable from the clock.
#include <sys/random.h>

#include <openssl/rand.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <vector>

#include "portable/formats/ner-crypt-internal.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "platform/clock.h"
#include "platform/errors.h"
#include "platform/thread.h"

namespace NER {

namespace {

std::atomic<NerRandomSource> g_testSource{nullptr};
std::atomic<uint32_t> g_sessionCounter{0};

// A range is refused after this many draws that all fell into the incomplete top stretch. Each
// such draw has a chance below one half, so only a broken generator gets here.
constexpr int kMaxRangeDraws = 64;

bool DrawKernel(void* buffer, int count, int& err) {
    auto* p = static_cast<unsigned char*>(buffer);
    size_t got = 0;
    while (got < static_cast<size_t>(count)) {
        const ssize_t r = ::getrandom(p + got, static_cast<size_t>(count) - got, 0);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            err = r < 0 ? errno : EIO;
            return false;
        }
        got += static_cast<size_t>(r);
    }
    return true;
}

bool DrawSystem(void* buffer, int count, int& err) {
    if (NerRandomSource source = g_testSource.load(std::memory_order_acquire)) {
        err = EIO;
        return source(buffer, count);
    }
    return DrawKernel(buffer, count, err);
}

void AppendHex32(CStringA& text, uint32_t v) {
    const BYTE le[4] = {static_cast<BYTE>(v), static_cast<BYTE>(v >> 8), static_cast<BYTE>(v >> 16),
                        static_cast<BYTE>(v >> 24)};
    text += NerHexEncode(le, 4);
}

} // namespace

bool NerCryptDraw(void* buffer, int count) {
    if (count == 0)
        return true;
    if (NerRandomSource source = g_testSource.load(std::memory_order_acquire))
        return source(buffer, count);
    return RAND_bytes(static_cast<unsigned char*>(buffer), count) == 1;
}

NerRandomSource NerSetRandomSourceForTest(NerRandomSource source) {
    return g_testSource.exchange(source, std::memory_order_acq_rel);
}

bool NerRandBytes(void* buffer, int count) {
    if (!buffer || count < 0) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerRandBytes: no buffer", 1);
        return false;
    }
    if (!NerCryptDraw(buffer, count)) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerRandBytes: the random generator failed", 1);
        return false;
    }
    return true;
}

CStringA NerRandomBytes(int count) {
    CStringA out;
    if (count <= 0)
        return out;
    char* p = out.GetBuffer(count);
    if (!p || !NerRandBytes(p, count))
        return CStringA();
    out.ReleaseBuffer(count);
    return out;
}

bool NerRandomInRange(uint32_t range, uint32_t& value) {
    if (range == 0) {
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerRandomInRange: range 0", 1);
        return false;
    }
    const int n = range < 0x100u ? 1 : range < 0x10000u ? 2 : range < 0x1000000u ? 3 : 4;
    const uint64_t space = uint64_t{1} << (8 * n);
    // Draws from limit upwards would make the low values more likely: they are drawn again.
    const uint64_t limit = space - space % range;
    for (int attempt = 0; attempt < kMaxRangeDraws; ++attempt) {
        BYTE b[4] = {0, 0, 0, 0};
        if (!NerCryptDraw(b, n)) {
            NerAssertReport("ner-crypt", __LINE__, 0, u"NerRandomInRange: the random generator failed", 1);
            return false;
        }
        const uint64_t x =
            uint64_t{b[0]} | (uint64_t{b[1]} << 8) | (uint64_t{b[2]} << 16) | (uint64_t{b[3]} << 24);
        if (x < limit) {
            value = static_cast<uint32_t>(x % range);
            return true;
        }
    }
    NerAssertReport("ner-crypt", __LINE__, 0,
                    u"NerRandomInRange: the random generator gives no usable values", 1);
    return false;
}

uint32_t NerRandomInRange(uint32_t range) {
    uint32_t value = 0;
    return NerRandomInRange(range, value) ? value : 0;
}

bool NerSystemRandomBytes(int length, CNerArray<BYTE>& bytes, DWORD& eErr, CStringW& sErr) {
    if (length < 4) {
        eErr = kNerErrKindGeneral;
        sErr = u"NerSystemRandomBytes: at least 4 bytes must be asked for";
        bytes.SetCount(0);
        return false;
    }
    if (!bytes.SetCount(static_cast<size_t>(length))) {
        eErr = NerWin32ErrorKind(ERROR_NOT_ENOUGH_MEMORY);
        sErr = NerGetWin32ErrorText(ERROR_NOT_ENOUGH_MEMORY);
        return false;
    }
    int err = 0;
    if (!DrawSystem(bytes.GetData(), length, err)) {
        bytes.SetCount(0);
        const DWORD code = NerErrnoToWin32(err);
        eErr = NerWin32ErrorKind(code);
        sErr = u"NerSystemRandomBytes: the system random generator failed: ";
        sErr += NerUtf8ToWide(NerSystemErrorText(code, err).c_str());
        return false;
    }
    const DWORD pid = NerPlatformProcessId();
    BYTE* tail = bytes.GetData() + length - 4;
    tail[0] = static_cast<BYTE>(pid);
    tail[1] = static_cast<BYTE>(pid >> 8);
    tail[2] = static_cast<BYTE>(pid >> 16);
    tail[3] = static_cast<BYTE>(pid >> 24);
    return true;
}

CStringA NerUniqueNameHex(int count) {
    if (count <= 0)
        return CStringA();
    std::vector<BYTE> bytes(static_cast<size_t>(count));
    int err = 0;
    if (!DrawKernel(bytes.data(), count, err)) {
        // Without the kernel's generator (a kernel older than getrandom): the process id, a
        // counter and the clock, spread over the bytes by a 64-bit mix.
        static std::atomic<uint64_t> counter{0};
        timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        uint64_t x = (uint64_t{NerPlatformProcessId()} << 40) ^ (counter.fetch_add(1) << 20) ^
                     static_cast<uint64_t>(now.tv_sec) * 1000000000ull ^ static_cast<uint64_t>(now.tv_nsec);
        for (BYTE& b : bytes) {
            x += 0x9E3779B97F4A7C15ull;
            uint64_t z = x;
            z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
            z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
            b = static_cast<BYTE>(z ^ (z >> 31));
        }
    }
    return NerHexEncode(bytes.data(), count);
}

bool NerMakeSalt(BYTE salt[8]) {
    if (!NerCryptDraw(salt, 8)) {
        std::memset(salt, 0, 8);
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerMakeSalt: the random generator failed", 1);
        return false;
    }
    return true;
}

bool NerMakeSessionId(const CStringA& seed, CStringA& id) {
    BYTE noise[64];
    if (!NerCryptDraw(noise, sizeof noise)) {
        id.Empty();
        NerAssertReport("ner-crypt", __LINE__, 0, u"NerMakeSessionId: the random generator failed", 1);
        return false;
    }
    const DWORD tid = NerPlatformThreadId();
    const uint32_t counter = g_sessionCounter.fetch_add(1, std::memory_order_relaxed) + 1;
    struct tm tm;
    if (!NerTimeToTm(NerPlatformNow(), &tm))
        std::memset(&tm, 0, sizeof tm);
    CStringA text = seed;
    text += ":";
    AppendHex32(text, tid);
    text.AppendFormat("%02d%02d%02d_%02d%02d%02d-%x-%x-%06ld", tm.tm_year + 1900 - 2000, tm.tm_mon + 1,
                      tm.tm_mday, tm.tm_hour, tm.tm_min, tm.tm_sec, NerPlatformProcessId(), tid,
                      static_cast<long>(counter));
    AppendHex32(text, NerClock());
    text += NerHexEncode(noise, sizeof noise);
    id = NerMd5Hex(text);
    return id.GetLength() == 32;
}

} // namespace NER
