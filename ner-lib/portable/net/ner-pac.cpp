// The proxy auto-config evaluator: the site's child process with its duktape heap, the helper
// functions, the shell-pattern engine, and the framed talk between parent and child.
#include "portable/net/ner-pac.h"

#include <arpa/inet.h>
#include <duktape.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "portable/net/ner-address.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-textconv.h"

namespace NER {

namespace {

std::atomic<uint32_t> g_timeLimitMs{5000};
constexpr size_t kHeapLimit = 64u << 20;
constexpr size_t kMaxFrame = 16u << 20;

// ---- frames: a type byte, a 32-bit length, the bytes ----------------------------------------------

bool WriteAll(int fd, const void* p, size_t n) {
    const char* at = static_cast<const char*>(p);
    while (n > 0) {
        const ssize_t done = ::send(fd, at, n, MSG_NOSIGNAL);
        if (done < 0 && errno == EINTR)
            continue;
        if (done <= 0)
            return false;
        at += done;
        n -= static_cast<size_t>(done);
    }
    return true;
}

bool WriteFrame(int fd, char type, const std::string& payload) {
    char head[5];
    head[0] = type;
    const uint32_t length = static_cast<uint32_t>(payload.size());
    std::memcpy(head + 1, &length, 4);
    return WriteAll(fd, head, 5) && WriteAll(fd, payload.data(), payload.size());
}

// Reads exactly n bytes; a deadline of 0 waits for ever (the child's side). 1 done, 0 the other
// side closed, -1 the time ran out or the read failed.
int ReadAll(int fd, void* p, size_t n, const timespec* pDeadline) {
    char* at = static_cast<char*>(p);
    while (n > 0) {
        if (pDeadline != nullptr) {
            timespec now{};
            clock_gettime(CLOCK_MONOTONIC, &now);
            const long long left =
                (pDeadline->tv_sec - now.tv_sec) * 1000LL + (pDeadline->tv_nsec - now.tv_nsec) / 1000000;
            if (left <= 0)
                return -1;
            pollfd one{fd, POLLIN, 0};
            const int rc = ::poll(&one, 1, static_cast<int>(left));
            if (rc < 0 && errno == EINTR)
                continue;
            if (rc <= 0)
                return -1;
        }
        const ssize_t got = ::recv(fd, at, n, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got == 0)
            return 0;
        if (got < 0)
            return -1;
        at += got;
        n -= static_cast<size_t>(got);
    }
    return 1;
}

int ReadFrame(int fd, char& type, std::string& payload, const timespec* pDeadline) {
    char head[5];
    int rc = ReadAll(fd, head, 5, pDeadline);
    if (rc != 1)
        return rc;
    type = head[0];
    uint32_t length = 0;
    std::memcpy(&length, head + 1, 4);
    if (length > kMaxFrame)
        return -1;
    payload.assign(length, '\0');
    return length == 0 ? 1 : ReadAll(fd, payload.data(), length, pDeadline);
}

// ---- the helpers -----------------------------------------------------------------------------------

int g_childFd = -1; // in the child: the way back to the parent

std::string Arg(duk_context* ctx, duk_idx_t i) {
    duk_size_t length = 0;
    const char* p = duk_to_lstring(ctx, i, &length);
    return std::string(p, length);
}

void CheckArgs(duk_context* ctx, duk_idx_t low, duk_idx_t high, const char* name) {
    const duk_idx_t n = duk_get_top(ctx);
    if (n < low || n > high)
        (void)duk_error(ctx, DUK_ERR_TYPE_ERROR, "%s: wrong number of arguments (%d)", name,
                        static_cast<int>(n));
}

// The host's IPv4 address text when it fits into room bytes with its terminator; a numeric
// host (IPv4 or IPv6) is answered unchanged.
bool ResolveHost(const std::string& name, size_t room, std::string& out) {
    if (name.empty())
        return false;
    if (NerIsNumericHost(name.c_str())) {
        if (name.size() + 1 > room)
            return false;
        out = name;
        return true;
    }
    std::vector<NerResolvedAddress> found;
    int err = 0;
    if (NerResolveHost(name.c_str(), "0", AF_INET, found, err) != 0)
        return false;
    for (const NerResolvedAddress& one : found) {
        if (one.m_address.GetFamily() != AF_INET)
            continue;
        const CStringA text = NerSocketAddressToText(one.m_address, false);
        if (static_cast<size_t>(text.GetLength()) + 1 > room)
            return false;
        out = text.GetString();
        return true;
    }
    return false;
}

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t i = 0; i < a.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
            return false;
    return true;
}

duk_ret_t JsIsPlainHostName(duk_context* ctx) {
    CheckArgs(ctx, 1, 1, "isPlainHostName");
    duk_push_boolean(ctx, Arg(ctx, 0).find('.') == std::string::npos);
    return 1;
}

duk_ret_t JsDnsDomainIs(duk_context* ctx) {
    CheckArgs(ctx, 2, 2, "dnsDomainIs");
    duk_push_boolean(ctx, Arg(ctx, 0).find(Arg(ctx, 1)) != std::string::npos);
    return 1;
}

duk_ret_t JsLocalHostOrDomainIs(duk_context* ctx) {
    CheckArgs(ctx, 2, 2, "localHostOrDomainIs");
    const std::string host = Arg(ctx, 0);
    duk_push_boolean(ctx, host.find('.') == std::string::npos || EqualNoCase(host, Arg(ctx, 1)));
    return 1;
}

duk_ret_t JsIsResolvable(duk_context* ctx) {
    CheckArgs(ctx, 1, 1, "isResolvable");
    std::string address;
    duk_push_boolean(ctx, ResolveHost(Arg(ctx, 0), 254, address));
    return 1;
}

duk_ret_t JsDnsResolve(duk_context* ctx) {
    CheckArgs(ctx, 1, 1, "dnsResolve");
    std::string address;
    if (ResolveHost(Arg(ctx, 0), 16, address))
        duk_push_lstring(ctx, address.data(), address.size());
    else
        duk_push_false(ctx);
    return 1;
}

duk_ret_t JsMyIpAddress(duk_context* ctx) {
    char name[256] = {};
    std::string address;
    if (::gethostname(name, sizeof name) == 0) {
        name[254] = 0;
        if (ResolveHost(name, 16, address)) {
            duk_push_lstring(ctx, address.data(), address.size());
            return 1;
        }
    }
    duk_push_false(ctx);
    return 1;
}

duk_ret_t JsIsInNet(duk_context* ctx) {
    CheckArgs(ctx, 3, 3, "isInNet");
    std::string address;
    if (!ResolveHost(Arg(ctx, 0), 16, address)) {
        duk_push_false(ctx);
        return 1;
    }
    const in_addr_t host = ::inet_addr(address.c_str());
    const in_addr_t pattern = ::inet_addr(Arg(ctx, 1).c_str());
    // The mask is not checked: one that is no address reads as all ones.
    const in_addr_t mask = ::inet_addr(Arg(ctx, 2).c_str());
    duk_push_boolean(ctx, host != INADDR_NONE && pattern != INADDR_NONE && (host & mask) == pattern);
    return 1;
}

duk_ret_t JsDnsDomainLevels(duk_context* ctx) {
    CheckArgs(ctx, 1, 1, "dnsDomainLevels");
    const std::string host = Arg(ctx, 0);
    duk_push_int(ctx, static_cast<duk_int_t>(std::count(host.begin(), host.end(), '.')));
    return 1;
}

duk_ret_t JsShExpMatch(duk_context* ctx) {
    CheckArgs(ctx, 2, 2, "shExpMatch");
    duk_push_boolean(ctx, NerShExpMatch(Arg(ctx, 0).c_str(), Arg(ctx, 1).c_str()));
    return 1;
}

// The English names, whatever the system's language.
const char* const kDays[7] = {"SUN", "MON", "TUE", "WED", "THU", "FRI", "SAT"};

int DayIndex(const std::string& name) {
    for (int i = 0; i < 7; ++i)
        if (name == kDays[i])
            return i;
    return -1;
}

duk_ret_t JsWeekdayRange(duk_context* ctx) {
    CheckArgs(ctx, 1, 3, "weekdayRange");
    const duk_idx_t n = duk_get_top(ctx);
    const std::string wd1 = Arg(ctx, 0);
    std::string wd2;
    bool gmt = false;
    if (n == 2) {
        const std::string second = Arg(ctx, 1);
        if (!second.empty() && (second[0] == 'G' || second[0] == 'g'))
            gmt = true;
        else
            wd2 = second;
    } else if (n == 3) {
        wd2 = Arg(ctx, 1);
        gmt = true;
    }
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    if (gmt)
        ::gmtime_r(&now, &parts);
    else
        ::localtime_r(&now, &parts);
    const int today = parts.tm_wday;
    if (wd2.empty()) {
        duk_push_boolean(ctx, wd1 == kDays[today]);
        return 1;
    }
    const int d1 = DayIndex(wd1), d2 = DayIndex(wd2);
    if (d1 < 0 || d2 < 0)
        return duk_error(ctx, DUK_ERR_TYPE_ERROR, "weekdayRange: unknown day name");
    bool in;
    if (d1 < d2)
        in = d1 <= today && today <= d2;
    else if (d1 == d2)
        in = today == d1;
    else
        in = today >= d1 || today <= d2;
    duk_push_boolean(ctx, in);
    return 1;
}

// Named, and answering nothing: a script sees undefined.
duk_ret_t JsNothing(duk_context*) {
    return 0;
}

duk_ret_t JsAlert(duk_context* ctx) {
    CheckArgs(ctx, 1, 1, "alert");
    WriteFrame(g_childFd, 'A', Arg(ctx, 0));
    duk_push_true(ctx);
    return 1;
}

// ---- the child ---------------------------------------------------------------------------------------

// The heap's allocator, each block prefixed by its size: the heap cannot grow past the limit.
struct HeapBudget {
    size_t used = 0;
};

constexpr size_t kBlockHead = 16;

void* HeapAlloc(void* udata, duk_size_t size) {
    auto* pBudget = static_cast<HeapBudget*>(udata);
    if (size == 0 || pBudget->used + size > kHeapLimit)
        return nullptr;
    auto* p = static_cast<char*>(std::malloc(size + kBlockHead));
    if (p == nullptr)
        return nullptr;
    std::memcpy(p, &size, sizeof size);
    pBudget->used += size;
    return p + kBlockHead;
}

void HeapFree(void* udata, void* ptr) {
    if (ptr == nullptr)
        return;
    auto* p = static_cast<char*>(ptr) - kBlockHead;
    size_t size = 0;
    std::memcpy(&size, p, sizeof size);
    static_cast<HeapBudget*>(udata)->used -= size;
    std::free(p);
}

void* HeapRealloc(void* udata, void* ptr, duk_size_t size) {
    if (ptr == nullptr)
        return HeapAlloc(udata, size);
    if (size == 0) {
        HeapFree(udata, ptr);
        return nullptr;
    }
    auto* pBudget = static_cast<HeapBudget*>(udata);
    auto* p = static_cast<char*>(ptr) - kBlockHead;
    size_t old = 0;
    std::memcpy(&old, p, sizeof old);
    if (size > old && pBudget->used + (size - old) > kHeapLimit)
        return nullptr;
    auto* q = static_cast<char*>(std::realloc(p, size + kBlockHead));
    if (q == nullptr)
        return nullptr;
    std::memcpy(q, &size, sizeof size);
    pBudget->used = pBudget->used - old + size;
    return q + kBlockHead;
}

void OnFatal(void*, const char* msg) {
    WriteFrame(g_childFd, 'E', std::string("engine failure: ") + (msg != nullptr ? msg : "?"));
    ::_exit(3);
}

void AddHelper(duk_context* ctx, const char* name, duk_c_function fn) {
    duk_push_c_function(ctx, fn, DUK_VARARGS);
    duk_put_global_string(ctx, name);
}

std::string ErrorText(duk_context* ctx) {
    duk_size_t length = 0;
    const char* p = duk_safe_to_lstring(ctx, -1, &length);
    return std::string(p, length);
}

// The answer's text: a string as it is, undefined and null empty, anything else its text form.
std::string AnswerText(duk_context* ctx) {
    if (duk_is_undefined(ctx, -1) || duk_is_null(ctx, -1))
        return std::string();
    duk_size_t length = 0;
    const char* p = duk_safe_to_lstring(ctx, -1, &length);
    return std::string(p, length);
}

[[noreturn]] void ChildMain(int fd, const std::string& script) {
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The script's process holds nothing of the program's: no socket, file or listener but the
    // way back to the parent (and the standard streams).
    if (fd != 3) {
        ::dup2(fd, 3);
        fd = 3;
    }
    ::close_range(4, ~0U, 0);
    // A backstop for a parent that cannot kill: no child outlives a few limits.
    ::alarm(std::max<unsigned>(10, 4 * (g_timeLimitMs.load() / 1000 + 1)));
    g_childFd = fd;
    HeapBudget budget;
    duk_context* ctx = duk_create_heap(HeapAlloc, HeapRealloc, HeapFree, &budget, OnFatal);
    if (ctx == nullptr) {
        WriteFrame(fd, 'E', "no memory for the script engine");
        ::_exit(2);
    }
    // Only the language and the helpers: the engine's own object goes.
    duk_push_global_object(ctx);
    duk_del_prop_string(ctx, -1, "Duktape");
    duk_pop(ctx);
    AddHelper(ctx, "isPlainHostName", JsIsPlainHostName);
    AddHelper(ctx, "dnsDomainIs", JsDnsDomainIs);
    AddHelper(ctx, "localHostOrDomainIs", JsLocalHostOrDomainIs);
    AddHelper(ctx, "isResolvable", JsIsResolvable);
    AddHelper(ctx, "isInNet", JsIsInNet);
    AddHelper(ctx, "dnsResolve", JsDnsResolve);
    AddHelper(ctx, "myIpAddress", JsMyIpAddress);
    AddHelper(ctx, "dnsDomainLevels", JsDnsDomainLevels);
    AddHelper(ctx, "shExpMatch", JsShExpMatch);
    AddHelper(ctx, "weekdayRange", JsWeekdayRange);
    AddHelper(ctx, "dateRange", JsNothing);
    AddHelper(ctx, "timeRange", JsNothing);
    AddHelper(ctx, "alert", JsAlert);

    if (duk_peval_lstring(ctx, script.data(), script.size()) != 0) {
        WriteFrame(fd, 'E', ErrorText(ctx));
        ::_exit(1);
    }
    duk_pop(ctx);
    duk_get_global_string(ctx, "FindProxyForURL");
    const bool found = duk_is_function(ctx, -1);
    duk_pop(ctx);
    if (!found) {
        WriteFrame(fd, 'E', "the script has no function FindProxyForURL");
        ::_exit(1);
    }
    WriteFrame(fd, 'O', std::string());
    for (;;) {
        char type = 0;
        std::string request;
        if (ReadFrame(fd, type, request, nullptr) != 1 || type != 'Q')
            ::_exit(0);
        const size_t zero = request.find('\0');
        const std::string url = request.substr(0, zero);
        const std::string host = zero == std::string::npos ? std::string() : request.substr(zero + 1);
        duk_get_global_string(ctx, "FindProxyForURL");
        duk_push_lstring(ctx, url.data(), url.size());
        duk_push_lstring(ctx, host.data(), host.size());
        if (duk_pcall(ctx, 2) != 0)
            WriteFrame(fd, 'E', ErrorText(ctx));
        else
            WriteFrame(fd, 'O', AnswerText(ctx));
        duk_pop(ctx);
    }
}

// ---- the parent ----------------------------------------------------------------------------------------

void EndChild(NerPacSite& site) {
    if (site.fd >= 0)
        ::close(site.fd);
    site.fd = -1;
    if (site.pid > 0) {
        ::kill(site.pid, SIGKILL);
        int status = 0;
        while (::waitpid(site.pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    site.pid = -1;
    site.live = false;
}

// The child's answer to the last request: its alerts logged, then the result. A child past its
// time is killed and the site is dead.
bool Answer(NerPacSite& site, std::string& result, CStringW& sErr) {
    const uint32_t limit = g_timeLimitMs.load();
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += limit / 1000;
    deadline.tv_nsec += static_cast<long>(limit % 1000) * 1000000L;
    if (deadline.tv_nsec >= 1000000000L) {
        ++deadline.tv_sec;
        deadline.tv_nsec -= 1000000000L;
    }
    for (;;) {
        char type = 0;
        std::string payload;
        const int rc = ReadFrame(site.fd, type, payload, &deadline);
        if (rc == -1) {
            EndChild(site);
            sErr.Format(u"the script ran longer than %d ms and was stopped", static_cast<int>(limit));
            return false;
        }
        if (rc == 0) {
            EndChild(site);
            sErr = u"the script's engine ended unexpectedly";
            return false;
        }
        if (type == 'A') {
            NerMainLog().Printf(u"proxy auto-config script: alert: %s\n",
                                NerUtf8ToWide(NerEscapeNonPrintableA(CStringA(payload.c_str()))));
            continue;
        }
        if (type == 'O') {
            result = payload;
            return true;
        }
        sErr = NerUtf8ToWide(CStringA(payload.c_str()));
        if (!site.live)
            EndChild(site);
        return false;
    }
}

// ---- the shell-pattern engine --------------------------------------------------------------------------

enum Token : int {
    kStart = -1,
    kEnd = -2,
    kAnySeq = -3,
    kAnyOne = -4,
    kDotOrEnd = -5,
    kOptNonDot = -6,
    kOneNonDot = -7
};

constexpr size_t kMaxTokens = 2084;

bool Compile(const char* pattern, std::vector<int>& tokens) {
    tokens.clear();
    tokens.push_back(kStart);
    for (const char* p = pattern; *p != 0; ++p) {
        int token;
        if (*p == '*') {
            token = kAnySeq;
        } else if (*p == '?') {
            token = kAnyOne;
        } else if (*p == '^') {
            ++p;
            if (*p == '.')
                token = kDotOrEnd;
            else if (*p == '?')
                token = kOptNonDot;
            else if (*p == '*')
                token = kOneNonDot;
            else
                return false;
        } else {
            token = static_cast<unsigned char>(*p);
        }
        if (tokens.size() + 1 >= kMaxTokens) // room for END
            return false;
        tokens.push_back(token);
    }
    tokens.push_back(kEnd);
    return true;
}

} // namespace

bool NerShExpMatch(const char* pszText, const char* pszPattern) {
    std::vector<int> tokens;
    if (pszText == nullptr || pszPattern == nullptr || !Compile(pszPattern, tokens))
        return false;
    const size_t length = std::strlen(pszText);
    if (length >= kMaxTokens)
        return false;
    std::vector<size_t> pos(tokens.size(), 0);
    size_t i = 1;
    while (i < tokens.size()) {
        const size_t at = pos[i - 1];
        const int token = tokens[i];
        bool ok = true;
        size_t next = at;
        switch (token) {
        case kEnd:
            ok = at == length;
            break;
        case kAnySeq:
            next = length;
            break;
        case kAnyOne:
            ok = at < length;
            next = at + 1;
            break;
        case kDotOrEnd:
            if (at < length && pszText[at] == '.')
                next = at + 1;
            else
                ok = at == length;
            break;
        case kOptNonDot:
            if (at < length && pszText[at] != '.')
                next = at + 1;
            break;
        case kOneNonDot:
            ok = at < length && pszText[at] != '.';
            next = at + 1;
            break;
        default:
            ok = at < length && static_cast<unsigned char>(pszText[at]) == token;
            next = at + 1;
        }
        if (ok) {
            if (token == kEnd)
                return true;
            pos[i] = next;
            ++i;
            continue;
        }
        // Back to the nearest entry that can give a character back.
        size_t j = i - 1;
        for (; j >= 1; --j)
            if ((tokens[j] == kAnySeq || tokens[j] == kOptNonDot) && pos[j] > pos[j - 1])
                break;
        if (j == 0)
            return false;
        --pos[j];
        i = j + 1;
    }
    return false;
}

void NerPacSetTimeLimit(uint32_t nMilliseconds) {
    g_timeLimitMs.store(nMilliseconds == 0 ? 1 : nMilliseconds);
}

uint32_t NerPacGetTimeLimit() {
    return g_timeLimitMs.load();
}

bool NerPacCreate(NerPacSite*& pHolder, const CStringA& sScript, CStringW& sErr) {
    NerPacRelease(pHolder);
    pHolder = new NerPacSite;
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) != 0) {
        sErr = u"cannot init: no socket pair for the script's engine";
        return false;
    }
    const std::string script(sScript.GetString(), static_cast<size_t>(sScript.GetLength()));
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(fds[0]);
        ChildMain(fds[1], script);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        sErr = u"cannot init: cannot start the script's engine";
        return false;
    }
    pHolder->pid = pid;
    pHolder->fd = fds[0];
    std::string unused;
    if (!Answer(*pHolder, unused, sErr)) {
        sErr.Insert(0, u"cannot init: ");
        EndChild(*pHolder);
        return false;
    }
    pHolder->live = true;
    return true;
}

bool NerPacEvaluate(NerPacSite*& pHolder, const CStringA& sHost, const CStringA& sUrl, CStringA& sAnswer,
                    CStringW& sErr) {
    sAnswer.Empty();
    if (pHolder == nullptr || !pHolder->live) {
        sErr = u"not initialized";
        return false;
    }
    std::string request(sUrl.GetString(), static_cast<size_t>(sUrl.GetLength()));
    request += '\0';
    request.append(sHost.GetString(), static_cast<size_t>(sHost.GetLength()));
    std::string answer;
    if (!WriteFrame(pHolder->fd, 'Q', request)) {
        EndChild(*pHolder);
        sErr = u"cannot translate: the script's engine ended unexpectedly";
        return false;
    }
    if (!Answer(*pHolder, answer, sErr)) {
        sErr.Insert(0, u"cannot translate: ");
        return false;
    }
    sAnswer = CStringA(answer.data(), static_cast<int>(answer.size()));
    return true;
}

void NerPacRelease(NerPacSite*& pHolder) {
    if (pHolder == nullptr)
        return;
    EndChild(*pHolder);
    delete pHolder;
    pHolder = nullptr;
}

} // namespace NER
