// A profile of many jobs for the window program's benchmarks: the profile folder opened as the
// programs open it, and jobs made one by one as krcli's "job-new" makes them, each over two
// folders of its own ("<root>/left/<n>" and "<root>/right/<n>"). Also the sizes and rounds the
// environment sets and the median of a step's times.
#pragma once

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/pathcodec.h"
#include "synclib/jobs/cmdline-control.h"
#include "synclib/jobs/korvelan-settings.h"
#include "synclib/startup/filesys-init.h"
#include "synclib/startup/profile-options.h"

inline size_t KrBenchEnvSize(const char* name, size_t fallback) {
    const char* v = std::getenv(name);
    return v != nullptr ? std::strtoul(v, nullptr, 10) : fallback;
}

inline CStringW KrBenchWide(const std::string& s) {
    return CStringW(NerPathFromBytes(s).c_str());
}

inline double KrBenchMedian(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// "<root>/profile" made and opened as the process's profile, with its file systems.
inline bool KrBenchOpenProfile(const std::string& root) {
    const std::string profile = root + "/profile";
    std::filesystem::create_directories(profile);
    NerCmdLineArgs options;
    options.m_args.Add(KrBenchWide("/profile=" + profile));
    DWORD eErr = 0;
    CStringW sErr;
    return KrParseProfileOptions(options, CStringW(u"bench"), eErr, sErr) &&
           KrFileSysInit(g_sProfileFolder, true, true, eErr, sErr);
}

// Job "Job <n>" made through the command line's "job-new", with the further words given; null,
// with the reason printed, when it is refused.
inline CSyncJobFromList* KrBenchNewJob(CKorvelanSettings& settings, const std::string& root, size_t n,
                                       const std::vector<std::string>& extra = {}) {
    const std::string name = std::to_string(n);
    std::filesystem::create_directories(root + "/left/" + name);
    std::filesystem::create_directories(root + "/right/" + name);
    NerCmdLineArgs job;
    job.m_args.Add(CStringW(u"job-new"));
    job.m_args.Add(KrBenchWide("Job " + name));
    job.m_args.Add(KrBenchWide("/f1=" + root + "/left/" + name));
    job.m_args.Add(KrBenchWide("/f2=" + root + "/right/" + name));
    for (const std::string& word : extra)
        job.m_args.Add(KrBenchWide(word));
    bool tmp = false;
    CStringW command, made, sErr;
    if (!KrProcessCommandLine(settings, job, tmp, command, made, sErr)) {
        std::printf("job %zu: %s\n", n, CStringA(sErr).GetString());
        return nullptr;
    }
    return settings.FindJobByName(KrBenchWide("Job " + name));
}
