// The execution tests' fixture: a job whose two sides are folders of a temporary tree reached
// through the local file system, a profile folder of the test's own (the mirror folders), a
// recording sink, and a fixed clock for the kept files and the clean-ups.
#pragma once

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <zlib.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/tests/support/test_util.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/sync-job.h"
#include "synclib/tests/support/sink_test_util.h"

namespace exectest {

using synctest::Utf8;

inline std::atomic<int64_t>& FixedNow() {
    static std::atomic<int64_t> s_now{1706745599}; // 2024-01-31 23:59:59 UTC
    return s_now;
}
inline int64_t FixedClock() {
    return FixedNow().load();
}

// TZ=UTC for the test's lifetime, so that local-time stamps are predictable.
class UtcZone {
public:
    UtcZone() {
        const char* old = std::getenv("TZ");
        m_had = old != nullptr;
        if (m_had)
            m_old = old;
        ::setenv("TZ", "UTC", 1);
        ::tzset();
    }
    ~UtcZone() {
        if (m_had)
            ::setenv("TZ", m_old.c_str(), 1);
        else
            ::unsetenv("TZ");
        ::tzset();
    }

private:
    bool m_had = false;
    std::string m_old;
};

class LocalJob : public ::testing::Test {
protected:
    void SetUp() override {
        NER::KrFileSysDone();
        NER::KrFsPrototypeMakers makers;
        NER::KrAddLocalFileSysMaker(makers);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(NER::KrFillFileSysList(makers, nullptr, e, t)) << Utf8(t);
        m_root = std::filesystem::canonical(m_tmp.Path()).string();
        std::filesystem::create_directories(m_root + "/left");
        std::filesystem::create_directories(m_root + "/right");
        std::filesystem::create_directories(m_root + "/profile");
        m_oldProfile = g_SyncLibOptions.m_sProfileFolder;
        g_SyncLibOptions.m_sProfileFolder = NER::NerPathFromNative((m_root + "/profile").c_str());
        NER::KrSetKeptFilesClock(&FixedClock);
        FixedNow() = 1706745599;
        m_job.SetProgress(&m_sink);
        m_job.m_options.Name = u"Exec job";
        m_job.m_options.Side1.m_Eff_Conn.m_sUrl = Url("left");
        m_job.m_options.Side2.m_Eff_Conn.m_sUrl = Url("right");
    }
    void TearDown() override {
        m_ctx.Reset();
        NER::KrSetKeptFilesClock(nullptr);
        g_SyncLibOptions.m_sProfileFolder = m_oldProfile;
        NER::KrFileSysDone();
    }

    CStringW Url(const std::string& rel) const {
        return u"file://" + NER::NerPathFromNative((m_root + "/" + rel).c_str());
    }
    std::string Side(int side) const { return m_root + (side == 0 ? "/left" : "/right"); }
    std::string Path(int side, const std::string& rel) const { return Side(side) + rel; }
    // Connects both sides into the run context.
    void Connect() {
        m_ctx.Attach(&m_job);
        DWORD e = 0;
        CStringW t;
        ASSERT_TRUE(m_job.ReconnectSides(m_ctx.m_fs, false, e, t)) << Utf8(t);
    }
    NER::KrFileSys* FS(int side) { return m_ctx.GetFS(side); }
    void Write(int side, const std::string& rel, const std::string& data, time_t mtime = 0) {
        const std::string p = Path(side, rel);
        std::filesystem::create_directories(std::filesystem::path(p).parent_path());
        testutil::WriteAll(p, data);
        if (mtime != 0)
            SetTime(p, mtime);
    }
    static void SetTime(const std::string& p, time_t t) {
        struct timeval tv[2] = {{t, 0}, {t, 0}};
        ::lutimes(p.c_str(), tv);
    }
    bool Exists(int side, const std::string& rel) const {
        struct stat st;
        return ::lstat(Path(side, rel).c_str(), &st) == 0;
    }
    std::string Read(int side, const std::string& rel) const { return testutil::ReadAll(Path(side, rel)); }
    static ino_t Inode(const std::string& p) {
        struct stat st {};
        ::lstat(p.c_str(), &st);
        return st.st_ino;
    }
    // The decompressed bytes of a database or state file.
    static std::string Unzip(const std::string& p) {
        gzFile f = gzopen(p.c_str(), "rb");
        if (f == nullptr)
            return "<cannot open>";
        std::string out;
        char buf[4096];
        int n;
        while ((n = gzread(f, buf, sizeof buf)) > 0)
            out.append(buf, static_cast<size_t>(n));
        gzclose(f);
        return out;
    }

    testutil::TempFolder m_tmp{"kr-exec"};
    std::string m_root;
    CStringW m_oldProfile;
    synctest::RecordingSink m_sink;
    CSyncJob m_job;
    CSyncMainWorker m_ctx;
    UtcZone m_utc;
};

} // namespace exectest
