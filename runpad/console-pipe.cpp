#include "runpad/console-pipe.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <vector>

#include "platform/pathcodec.h"

extern char** environ;

namespace KrRunpad {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The length of a sequence that starts with lead, 0 for a byte that cannot start one.
size_t SequenceLength(unsigned char lead) {
    if (lead < 0x80)
        return 1;
    if (lead >= 0xC2 && lead <= 0xDF)
        return 2;
    if (lead >= 0xE0 && lead <= 0xEF)
        return 3;
    if (lead >= 0xF0 && lead <= 0xF4)
        return 4;
    return 0;
}

// Whether b may follow lead as the sequence's second byte (no overlong forms, no surrogates,
// nothing above U+10FFFF).
bool SecondByteFits(unsigned char lead, unsigned char b) {
    if ((b & 0xC0) != 0x80)
        return false;
    if (lead == 0xE0)
        return b >= 0xA0;
    if (lead == 0xED)
        return b <= 0x9F;
    if (lead == 0xF0)
        return b >= 0x90;
    if (lead == 0xF4)
        return b <= 0x8F;
    return true;
}

void CloseFd(int& fd) {
    if (fd >= 0)
        ::close(fd);
    fd = -1;
}

} // namespace

std::u16string CUtf8Carry::Feed(std::string_view bytes) {
    m_pending.append(bytes);
    std::u16string out;
    size_t i = 0;
    const size_t n = m_pending.size();
    while (i < n) {
        auto lead = static_cast<unsigned char>(m_pending[i]);
        size_t len = SequenceLength(lead);
        if (len == 0) {
            out.push_back(kReplacement);
            ++i;
            continue;
        }
        // How many bytes of the sequence are here and fit.
        size_t good = 1;
        while (good < len && i + good < n) {
            auto b = static_cast<unsigned char>(m_pending[i + good]);
            if (good == 1 ? !SecondByteFits(lead, b) : (b & 0xC0) != 0x80)
                break;
            ++good;
        }
        if (good < len) {
            if (i + good == n)
                break; // cut by the end of the piece: the next piece may finish it
            out.push_back(kReplacement);
            i += good;
            continue;
        }
        uint32_t cp = len == 1 ? lead : lead & (0xFF >> (len + 1));
        for (size_t k = 1; k < len; ++k)
            cp = (cp << 6) | (static_cast<unsigned char>(m_pending[i + k]) & 0x3F);
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out.push_back(static_cast<char16_t>(0xD800 + (cp >> 10)));
            out.push_back(static_cast<char16_t>(0xDC00 + (cp & 0x3FF)));
        } else {
            out.push_back(static_cast<char16_t>(cp));
        }
        i += len;
    }
    m_pending.erase(0, i);
    return out;
}

std::u16string CUtf8Carry::Finish() {
    std::u16string out = m_pending.empty() ? u"" : std::u16string(1, kReplacement);
    m_pending.clear();
    return out;
}

std::u16string NormaliseLineEnds(std::u16string_view text) {
    std::u16string out;
    out.reserve(text.size() + text.size() / 8);
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            continue; // the LF after it makes the line end
        if (text[i] == u'\n')
            out.push_back(u'\r');
        out.push_back(text[i]);
    }
    return out;
}

void AppendToEdit(HWND edit, std::u16string_view text) {
    std::u16string lines = NormaliseLineEnds(text);
    auto length = static_cast<LRESULT>(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0));
    auto limit = static_cast<LRESULT>(SendMessageW(edit, EM_GETLIMITTEXT, 0, 0));
    if (length > limit - 255) {
        // The oldest 255 characters go, or as many more as a long batch needs to stay within
        // the limit.
        auto drop = std::max<LRESULT>(255, length + static_cast<LRESULT>(lines.size()) - limit);
        SendMessageW(edit, EM_SETSEL, 0, drop);
        SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(u""));
        // What is left: a shorter text went altogether.
        length = static_cast<LRESULT>(SendMessageW(edit, WM_GETTEXTLENGTH, 0, 0));
    }
    SendMessageW(edit, EM_SETSEL, static_cast<WPARAM>(length), length);
    SendMessageW(edit, EM_SCROLLCARET, 0, 0);
    SendMessageW(edit, EM_REPLACESEL, FALSE, reinterpret_cast<LPARAM>(lines.c_str()));
}

bool CConsolePipe::SendLine(const std::u16string& command) {
    std::string line = NerPathToBytes(command) + "\n";
    // A shell that has gone away must give a failed write, not a SIGPIPE for the whole program:
    // the signal is held back on this thread and taken away again if the write raised it.
    sigset_t pipeSignal, before;
    sigemptyset(&pipeSignal);
    sigaddset(&pipeSignal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
    bool ok = true;
    for (size_t done = 0; done < line.size();) {
        ssize_t n = ::write(m_childInput, line.data() + done, line.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            if (errno == EPIPE) {
                timespec now{0, 0};
                sigtimedwait(&pipeSignal, nullptr, &now);
            }
            break;
        }
        done += static_cast<size_t>(n);
    }
    pthread_sigmask(SIG_SETMASK, &before, nullptr);
    return ok;
}

CConsolePipe::CConsolePipe(HWND output, uint32_t options) : m_output(output), m_options(options) {}

CConsolePipe::~CConsolePipe() {
    Close();
}

int CConsolePipe::Start(const std::u16string& command) {
    if (m_reader.joinable()) {
        if ((m_options & kPersistent) == 0 || m_childInput < 0)
            return kBusyOrFailed;
        return SendLine(command) ? kStarted : kBusyOrFailed;
    }
    if (command.empty())
        return kNotStarted;

    // Every end is close-on-exec; the spawn gives the child its copies as 0, 1 and 2 only.
    int out[2], in[2];
    if (::pipe2(out, O_CLOEXEC) != 0)
        return kBusyOrFailed;
    if (::pipe2(in, O_CLOEXEC) != 0) {
        ::close(out[0]);
        ::close(out[1]);
        return kBusyOrFailed;
    }
    m_childOutput = out[0];
    m_childInput = in[1];
    if (::pipe2(m_wake, O_CLOEXEC) != 0) {
        ::close(out[1]);
        ::close(in[0]);
        Close();
        return kBusyOrFailed;
    }

    std::vector<std::string> args{m_shell};
    if ((m_options & kPersistent) == 0) {
        args.push_back("-c");
        args.push_back(NerPathToBytes(command));
    }
    std::vector<char*> argv;
    for (std::string& a : args)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attr;
    posix_spawn_file_actions_init(&actions);
    posix_spawnattr_init(&attr);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    // A group of its own, so that Close reaches whatever the command starts; the signals as a
    // fresh program expects them, whatever the window thread blocks or ignores.
    sigset_t none, defaults;
    sigemptyset(&none);
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGPIPE);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGQUIT);
    posix_spawnattr_setsigmask(&attr, &none);
    posix_spawnattr_setsigdefault(&attr, &defaults);
    posix_spawnattr_setpgroup(&attr, 0);
    posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    int rc = ::posix_spawn(&pid, m_shell.c_str(), &actions, &attr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attr);
    // The child's ends go here, so the output breaks when the child and all it started end.
    ::close(out[1]);
    ::close(in[0]);
    if (rc != 0) {
        Close();
        return kNotStarted;
    }
    m_pid = pid;
    // The persistent shell reads its first command like every later one.
    if ((m_options & kPersistent) != 0 && !SendLine(command)) {
        Close();
        return kBusyOrFailed;
    }
    m_ended = false;
    m_stop = false;
    try {
        m_reader = std::thread([this] { ReadLoop(); });
    } catch (...) {
        Close();
        return kBusyOrFailed;
    }
    return kStarted;
}

void CConsolePipe::ReadLoop() {
    CUtf8Carry carry;
    char buf[kReadSize];
    while (!m_stop.load()) {
        pollfd fds[2] = {{m_childOutput, POLLIN, 0}, {m_wake[0], POLLIN, 0}};
        int r = ::poll(fds, 2, -1);
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0 || (fds[1].revents != 0))
            break;
        // The pieces that are ready now make one batch: every change of the output costs the
        // window thread in proportion to what the output holds, so a fast command must not
        // change it once per piece.
        std::string batch;
        bool ended = false;
        while (batch.size() < kBatchSize) {
            ssize_t n = ::read(m_childOutput, buf, sizeof buf);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0) {
                ended = true;
                break;
            }
            batch.append(buf, static_cast<size_t>(n));
            pollfd more{m_childOutput, POLLIN, 0};
            if (::poll(&more, 1, 0) <= 0 || (more.revents & POLLIN) == 0)
                break;
        }
        std::u16string text = carry.Feed(batch);
        if (!text.empty() && !m_stop.load())
            OnOutput(text.c_str());
        if (ended)
            break;
    }
    std::u16string rest = carry.Finish();
    if (!rest.empty() && !m_stop.load())
        OnOutput(rest.c_str());
    m_ended = true;
    if (!m_stop.load())
        OnOutput(nullptr);
}

void CConsolePipe::Close() {
    if (m_reader.joinable()) {
        m_stop = true;
        if (m_wake[1] >= 0) {
            char b = 1;
            (void)!::write(m_wake[1], &b, 1);
        }
        if (m_pid > 0)
            ::killpg(m_pid, SIGKILL);
        // The reader may be inside a send to the output window, which this thread owns: serve
        // those sends until it has left its loop.
        while (!m_ended.load()) {
            MSG msg;
            PeekMessageW(&msg, nullptr, 0, 0, PM_NOREMOVE);
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        m_reader.join();
    } else if (m_pid > 0) {
        ::killpg(m_pid, SIGKILL);
    }
    if (m_pid > 0) {
        int status = 0;
        while (::waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
        }
        m_pid = -1;
    }
    CloseFd(m_childOutput);
    CloseFd(m_childInput);
    CloseFd(m_wake[0]);
    CloseFd(m_wake[1]);
}

void CConsolePipe::OnOutput(const char16_t* text) {
    if (text == nullptr || !IsWindow(m_output))
        return;
    if ((m_options & kPrefixLines) == 0) {
        AppendToEdit(m_output, text);
        return;
    }
    char prefixBytes[32];
    snprintf(prefixBytes, sizeof prefixBytes,
             "PIPE %lx: ", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(this)));
    std::u16string prefix(prefixBytes, prefixBytes + strlen(prefixBytes));
    std::u16string lines = NormaliseLineEnds(text);
    bool finalEnd = lines.size() >= 2 && lines.compare(lines.size() - 2, 2, u"\r\n") == 0;
    if (finalEnd)
        lines.resize(lines.size() - 2);
    std::u16string body;
    for (size_t i = 0; i < lines.size(); ++i) {
        body.push_back(lines[i]);
        if (lines[i] == u'\n' && i > 0 && lines[i - 1] == u'\r')
            body += prefix;
    }
    if (finalEnd)
        body += u"\r\n";
    auto length = static_cast<LRESULT>(SendMessageW(m_output, WM_GETTEXTLENGTH, 0, 0));
    std::u16string all(static_cast<size_t>(length) + 1, u'\0');
    GetWindowTextW(m_output, all.data(), static_cast<int>(all.size()));
    all.resize(static_cast<size_t>(length));
    if (all.empty() || all.back() == u'\n')
        body = prefix + body;
    AppendToEdit(m_output, body);
}

void CKrConsolePipe::OnOutput(const char16_t* text) {
    if (text == nullptr)
        PostMessageW(GetParent(m_output), WM_RUNPAD_PIPE_ENDED, reinterpret_cast<WPARAM>(this), 0);
    CConsolePipe::OnOutput(text);
}

} // namespace KrRunpad
