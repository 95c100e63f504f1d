// The local file system's listing of a folder of 100,000 files against find -printf over the same
// folder, which reads the same facts (name, size, time, mode, kind) of every entry. The folder
// is made once in the temporary folder and removed at the end.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-path.h"
#include "platform/spawn.h"

namespace {

constexpr int kEntries = 100000;

class BigFolder {
public:
    BigFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kr-listdir-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        if (!::mkdtemp(buf.data()))
            return;
        m_path = buf.data();
        char name[32];
        for (int i = 0; i < kEntries; ++i) {
            std::snprintf(name, sizeof name, "/file-%06d.dat", i);
            int fd = ::open((m_path + name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                if (i % 7 == 0)
                    (void)::write(fd, name, 8);
                ::close(fd);
            }
        }
    }
    ~BigFolder() {
        std::error_code ec;
        if (!m_path.empty())
            std::filesystem::remove_all(m_path, ec);
    }
    const std::string& Path() const { return m_path; }

private:
    std::string m_path;
};

BigFolder& Folder() {
    static BigFolder folder;
    return folder;
}

void BM_WinFileSysListDir(benchmark::State& state) {
    NER::WinFileSys fs;
    NER::KrConnectInfo conn;
    conn.m_sUrl = CStringW(u"file://") + NER::NerPathFromNative(Folder().Path().c_str());
    DWORD eErr = 0;
    CStringW sErr;
    if (!fs.Connect(conn, nullptr, eErr, sErr)) {
        state.SkipWithError("cannot connect the folder");
        return;
    }
    size_t count = 0;
    for (auto _ : state) {
        CNerList<NerFileInfo> items;
        if (!fs.ListDir(u"", items, eErr, sErr)) {
            state.SkipWithError("ListDir failed");
            return;
        }
        count = items.GetCount();
        benchmark::DoNotOptimize(items.GetHeadPosition());
    }
    state.counters["entries"] = static_cast<double>(count);
}

void BM_FindPrintf(benchmark::State& state) {
    std::string find;
    if (!NerFindProgram("find", find)) {
        state.SkipWithError("find is not installed");
        return;
    }
    int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    NerChildStdio stdio;
    stdio.nullStdin = true;
    stdio.stdoutFd = devNull;
    const std::vector<std::string> argv = {find, Folder().Path(), "-mindepth",        "1", "-maxdepth",
                                           "1",  "-printf",       "%f %s %T@ %m %y\n"};
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (NerSpawnProgram(argv, stdio, false, pid) != 0 || NerWaitForChild(pid, status) != 0 ||
            NerChildExitCode(status) != 0) {
            state.SkipWithError("find failed");
            break;
        }
    }
    ::close(devNull);
}

} // namespace

BENCHMARK(BM_WinFileSysListDir)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
