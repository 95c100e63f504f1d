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

#include "bench/big_folder.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-path.h"
#include "platform/spawn.h"

namespace {

constexpr int kEntries = 100000;

BigFolder& Folder() {
    static BigFolder folder(kEntries, "kr-listdir");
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
