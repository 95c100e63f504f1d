// Decoding the own protocol's reply to an extended listing of 100,000 items (the records as the
// server writes them, every name checked as the client checks it) against find -printf listing a
// folder of the same 100,000 files, in one run. The goal: the decoding takes at most half of
// find's time, so a remote listing costs the client less than a local scan.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "krfilesys/core/NerFileInfoTic.h"
#include "krfilesys/krtp/KrtpRecords.h"
#include "krfilesys/local/NerFileInfoEx.h"
#include "platform/spawn.h"
#include "portable/system/ner-textconv.h"

namespace {

// Times two ways of getting the same listing of kEntries files. Name() supplies the names to both
// sides: Reply() encodes one record per name into a body held in memory, and Folder() creates the
// files on disk. BM_KrtpListDirExDecode then only parses that body, with no network or disk in the
// loop, while BM_FindPrintf starts a whole find process per iteration. Both inputs are built once,
// on first use and before the timed loops.
constexpr int kEntries = 100000;

// The number is padded to six digits, so 42 gives "file-000042.dat" and every name below kEntries
// has the same 15 characters.
std::string Name(int i) {
    char name[32];
    std::snprintf(name, sizeof name, "file-%06d.dat", i);
    return name;
}

class BigFolder {
public:
    BigFolder() {
        const char* base = std::getenv("TMPDIR");
        std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kr-krtp-list-XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back('\0');
        // mkdtemp replaces the X's in place, hence the writable copy ending in a zero byte. If it
        // fails, m_path stays empty and the destructor removes nothing.
        if (!::mkdtemp(buf.data()))
            return;
        m_path = buf.data();
        for (int i = 0; i < kEntries; ++i) {
            const int fd =
                ::open((m_path + "/" + Name(i)).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
            if (fd >= 0) {
                if (i % 7 == 0)
                    (void)::write(fd, "12345678", 8);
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
    // Built on the first call and shared by later ones; its destructor deletes the folder at
    // program exit.
    static BigFolder folder;
    return folder;
}

// The reply body a server sends for the folder: one extended record per file.
const CStringA& Reply() {
    static CStringA body = [] {
        CStringA text;
        CNerStreamPtr out;
        NerOpenStringWriteStream(&text, out);
        DWORD eErr = 0;
        CStringW sErr;
        for (int i = 0; i < kEntries; ++i) {
            NerFileInfoEx info;
            info.m_sName = CStringW(NerUtf8ToWide(CStringA(Name(i).c_str())));
            info.m_bFile = true;
            info.m_nAttrs = 0x800081A4u;
            // The same rule as in BigFolder: every seventh file, from 0 on, has 8 bytes and the
            // others are empty.
            info.m_nSize = i % 7 == 0 ? 8 : 0;
            info.m_nModTime = 1700000000u + static_cast<DWORD>(i);
            info.m_nCreTime = 1700000000u;
            info.m_nValue1 = 1000000u + static_cast<uint64_t>(i);
            info.m_sOwner = u"ann:staff";
            PutTicFileInfoEx(*out, info, eErr, sErr);
        }
        return text;
    }();
    return body;
}

void BM_KrtpListDirExDecode(benchmark::State& state) {
    const CStringA& body = Reply();
    size_t count = 0;
    for (auto _ : state) {
        // The list is made afresh inside the loop, so the time includes allocating and freeing all
        // its items.
        CNerList<NerFileInfoEx> items;
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrtpReadInfoExList(body, "ListDirEx", items, eErr, sErr)) {
            state.SkipWithError("the reply did not decode");
            return;
        }
        count = items.GetCount();
        benchmark::DoNotOptimize(items.GetHeadPosition());
    }
    state.counters["entries"] = static_cast<double>(count);
    state.counters["body_bytes"] = static_cast<double>(body.GetLength());
}

void BM_FindPrintf(benchmark::State& state) {
    std::string find;
    if (!NerFindProgram("find", find)) {
        state.SkipWithError("find is not installed");
        return;
    }
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    NerChildStdio stdio;
    stdio.nullStdin = true;
    stdio.stdoutFd = devNull;
    // Folder() is called here, ahead of the loop, so creating the files is not timed. The depth
    // limits leave out the folder itself and anything deeper than its direct entries.
    const std::vector<std::string> argv = {find, Folder().Path(), "-mindepth",        "1", "-maxdepth",
                                           "1",  "-printf",       "%f %s %T@ %m %y\n"};
    for (auto _ : state) {
        pid_t pid = -1;
        int status = 0;
        if (NerSpawnProgram(argv, stdio, false, pid) != 0 || NerWaitForChild(pid, status) != 0 ||
            NerChildExitCode(status) != 0) {
            // Leaves the loop with break, not return, so that devNull is still closed.
            state.SkipWithError("find failed");
            break;
        }
    }
    ::close(devNull);
}

} // namespace

BENCHMARK(BM_KrtpListDirExDecode)->Unit(benchmark::kMillisecond)->UseRealTime();
// Wall time is needed here: find works in a child process, whose CPU time does not count as this
// one's.
BENCHMARK(BM_FindPrintf)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
