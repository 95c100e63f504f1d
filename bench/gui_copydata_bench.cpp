// 1 MiB of WM_COPYDATA from one program of the layer to another's window over the per-user
// socket, answer included, against its peer in the same run: a plain Unix-socket connection to
// the same second program that writes the same bytes and reads a small answer. Each transfer
// connects anew, as a second start's hand-off does. The goal: within 1.5x of the peer.
// The two take turns, one transfer each, and each is reported by the median of its transfers,
// so that the load of a shared machine falls on both alike.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "platform-gui/api/win32.h"
#include "platform-gui/backend/layer.h"
#include "platform-gui/headless/headless-backend.h"
#include "platform-gui/shell/peer-windows.h"

using namespace NER::gui;

namespace {

// Runs as two processes: main forks and executes the same binary again with --receive, and that
// child owns both the target window and a thread serving the plain socket. The parent waits until
// both can be reached, then times transfers to each in turn. Both sides answer with the byte count
// plus the last byte, which the sender checks. The size must therefore be at least 1, and at most
// 16 MiB, because ServePlain closes the connection on anything longer without answering.
const size_t kBytes =
    std::getenv("KR_BENCH_BYTES") ? std::strtoul(std::getenv("KR_BENCH_BYTES"), nullptr, 10) : (1u << 20);
constexpr int kTransfers = 300;
using Clock = std::chrono::steady_clock;

// The answer depends on the length and the final byte, so a shortened transfer shows up. For 1 MiB
// the last byte is 244 and the answer is 1,048,576 + 244 = 1,048,820.
LRESULT ReceiverProc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    if (m == WM_COPYDATA) {
        const auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lp);
        const auto* p = static_cast<const unsigned char*>(cds->lpData);
        return cds->cbData + p[cds->cbData - 1];
    }
    if (m == WM_DESTROY)
        PostQuitMessage(0);
    return DefWindowProcW(h, m, wp, lp);
}

// A stream read may return fewer bytes than asked for, so this loops until n have arrived. End of
// stream and an error both return false; n = 0 succeeds without reading.
bool ReadAll(int fd, char* p, size_t n) {
    while (n > 0) {
        ssize_t r = ::read(fd, p, n);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

bool WriteAll(int fd, const char* p, size_t n) {
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w <= 0)
            return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

sockaddr_un AddressOf(const std::string& path) {
    sockaddr_un a{};
    a.sun_family = AF_UNIX;
    // Copying one byte less than the array leaves the zeroed last byte as the terminator.
    std::strncpy(a.sun_path, path.c_str(), sizeof a.sun_path - 1);
    return a;
}

// The plain peer's server: a length, the bytes, an eight-byte answer.
void ServePlain(int listenFd) {
    // Kept outside the loop so that its storage is reused; with equal sizes only the first
    // connection has to allocate.
    std::string buf;
    for (;;) {
        int fd = ::accept(listenFd, nullptr, nullptr);
        if (fd < 0)
            return;
        uint32_t n = 0;
        // The length travels in native byte order, which works because both ends are the same
        // program on one machine.
        if (ReadAll(fd, reinterpret_cast<char*>(&n), 4) && n <= (16u << 20)) {
            buf.resize(n);
            if (ReadAll(fd, buf.data(), n)) {
                uint64_t answer = n + static_cast<unsigned char>(buf[n - 1]);
                WriteAll(fd, reinterpret_cast<char*>(&answer), 8);
            }
        }
        ::close(fd);
    }
}

// The plain socket is bound and listening before the window is created, so a parent that has found
// the window can also connect to the socket. The process leaves through _exit, because the
// detached server thread is still blocked in accept; no destructors run then, so the layer is shut
// down explicitly first.
int Receiver(const std::string& plainPath) {
    CNerHeadlessBackend backend;
    NerGuiInitialize(&backend);
    NerGuiListenForPeers(true);
    int lfd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un a = AddressOf(plainPath);
    ::bind(lfd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(lfd, 16);
    std::thread(ServePlain, lfd).detach();
    WNDCLASSEXW wc{sizeof wc, 0,       &ReceiverProc,  0,      0, nullptr, nullptr, nullptr,
                   nullptr,   nullptr, u"KrCopyBench", nullptr};
    RegisterClassExW(&wc);
    CreateWindowExW(0, u"KrCopyBench", u"receiver", WS_OVERLAPPED, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                    nullptr);
    MSG msg;
    // GetMessageW gives 0 for WM_QUIT and -1 for an error; both end the loop.
    while (GetMessageW(&msg, nullptr, 0, 0) > 0)
        DispatchMessageW(&msg);
    NerGuiShutdown();
    ::_exit(0);
}

// A failed or wrong answer is only printed; its time still enters the median. A transfer that gets
// no answer gives up after 10 seconds.
double RunLayer(HWND target, std::string& data) {
    auto start = Clock::now();
    {
        COPYDATASTRUCT cds{0, static_cast<DWORD>(data.size()), data.data()};
        DWORD_PTR r = 0;
        if (!SendMessageTimeoutW(target, WM_COPYDATA, 0, reinterpret_cast<LPARAM>(&cds), SMTO_ABORTIFHUNG,
                                 10000, &r) ||
            r != data.size() + static_cast<unsigned char>(data.back()))
            std::printf("layer transfer failed\n");
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double RunPlain(const std::string& path, std::string& data) {
    auto start = Clock::now();
    {
        // Creating, connecting and closing the socket all fall inside the timed span.
        int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un a = AddressOf(path);
        uint32_t n = static_cast<uint32_t>(data.size());
        uint64_t answer = 0;
        if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            !WriteAll(fd, reinterpret_cast<char*>(&n), 4) || !WriteAll(fd, data.data(), data.size()) ||
            !ReadAll(fd, reinterpret_cast<char*>(&answer), 8) ||
            answer != n + static_cast<unsigned char>(data.back()))
            std::printf("plain transfer failed\n");
        ::close(fd);
    }
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc == 3 && std::string(argv[1]) == "--receive")
        return Receiver(argv[2]);
    // A writable array, because mkdtemp replaces the X characters in place.
    char root[] = "/tmp/kr-copydata-bench-XXXXXX";
    if (::mkdtemp(root) == nullptr)
        return 1;
    ::setenv("KR_PLATFORM_ROOT", root, 1);
    std::string plain = std::string(root) + "/plain.sock";
    // The fork comes after KR_PLATFORM_ROOT is set, so the child inherits the same root, and
    // before the layer starts, so the parent's layer state is not duplicated.
    pid_t child = ::fork();
    if (child == 0) {
        char self[] = "/proc/self/exe";
        char flag[] = "--receive";
        char* args[] = {self, flag, plain.data(), nullptr};
        ::execv(self, args);
        ::_exit(127);
    }
    CNerHeadlessBackend backend;
    NerGuiInitialize(&backend);
    NerGuiListenForPeers(true);
    HWND target = nullptr;
    // Polls at most 5,000 times with 2 ms pauses, about 10 seconds, while the child starts up.
    for (int i = 0; i < 5000 && (target = FindWindowW(u"KrCopyBench", nullptr)) == nullptr; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    while (::access(plain.c_str(), F_OK) != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    if (target == nullptr) {
        std::printf("no receiver\n");
        return 1;
    }
    // 13 is odd, so every 256 consecutive bytes hold all 256 values.
    std::string data(kBytes, '\0');
    for (size_t i = 0; i < data.size(); ++i)
        data[i] = static_cast<char>(i * 13 + 1);
    std::vector<double> layers, peers;
    for (int i = 0; i < kTransfers; ++i) {
        layers.push_back(RunLayer(target, data));
        peers.push_back(RunPlain(plain, data));
    }
    // Sorts the caller's vector in place. With 300 values it takes index 150, the upper of the two
    // middle ones.
    auto median = [](std::vector<double>& v) {
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    };
    double layer = median(layers), peer = median(peers);
    // WM_CLOSE reaches DefWindowProcW, which destroys the window; WM_DESTROY then posts the quit
    // message that ends the child's loop. Waiting for the child's exit keeps the root directory in
    // place until it has finished.
    PostMessageW(target, WM_CLOSE, 0, 0);
    int status = 0;
    ::waitpid(child, &status, 0);
    NerGuiShutdown();
    std::string cmd = std::string("rm -rf ") + root;
    (void)!std::system(cmd.c_str());
    double ratio = layer / peer;
    std::printf(
        "WM_COPYDATA 1 MiB to another program: %.3f ms; plain Unix socket: %.3f ms; %.2fx (goal 1.5x: %s)\n",
        layer, peer, ratio, ratio <= 1.5 ? "met" : "missed");
    return 0;
}
