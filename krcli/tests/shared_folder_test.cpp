// One folder in two jobs, run as krcli: J = H-A and K = H-B, both in one profile on one computer,
// then each in a profile of its own under a computer name of its own. Each job reads the state
// file of H that the other job wrote last. Round after round files are edited, made, deleted
// and renamed on H and on a leaf, and the two jobs run one after the other: after each run the
// job's two folders are alike, after each pair of runs the three folders hold exactly what the
// test's model holds (so every deletion reached all three and nothing was lost), and no run
// reports a conflict or takes H for a folder never synchronised.
//
// Then a file that the old misreading of such state files left on one side only, reported as
// "Conflict: New files that differ": the next runs of the two jobs, which read the state again,
// clear it and carry the deletion it stood against to all three folders.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <zlib.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "krcli/tests/support/run_command.h"
#include "portable/tests/support/test_util.h"

#ifndef KR_KRCLI_PROGRAM
#error "the test program is built with KR_KRCLI_PROGRAM (the krcli executable)"
#endif

namespace {

namespace fs = std::filesystem;

// Relative path to content, "_krdata_" left out.
using Files = std::map<std::string, std::string>;

Files ReadTree(const std::string& root) {
    Files out;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(root, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        const std::string rel = it->path().string().substr(root.size());
        if (rel == "/_krdata_") {
            it.disable_recursion_pending();
            continue;
        }
        if (it->is_regular_file(ec))
            out[rel] = testutil::ReadAll(it->path().string());
    }
    return out;
}

// The differences of two trees, one line each; empty when they are equal.
std::string Differences(const Files& a, const char* nameA, const Files& b, const char* nameB) {
    std::string out;
    for (const auto& [path, content] : a) {
        auto it = b.find(path);
        if (it == b.end())
            out += path + ": in " + nameA + " only\n";
        else if (it->second != content)
            out += path + ": differs between " + nameA + " and " + nameB + "\n";
    }
    for (const auto& [path, content] : b)
        if (a.find(path) == a.end())
            out += path + ": in " + nameB + " only\n";
    return out;
}

std::string Gunzip(const std::string& path) {
    gzFile f = gzopen(path.c_str(), "rb");
    std::string out;
    if (f == nullptr)
        return out;
    char buf[8192];
    int n;
    while ((n = gzread(f, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    gzclose(f);
    return out;
}

void Gzip(const std::string& path, const std::string& bytes) {
    gzFile f = gzopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr) << path;
    ASSERT_EQ(gzwrite(f, bytes.data(), static_cast<unsigned>(bytes.size())), static_cast<int>(bytes.size()));
    gzclose(f);
}

// Where the jobs run: their profiles and the computer names of their runs.
struct Setup {
    const char* name;
    bool twoProfiles;
};

class SharedFolder : public ::testing::TestWithParam<Setup> {
protected:
    void SetUp() override {
        m_root = fs::canonical(m_tmp.Path()).string();
        for (const char* dir : {"H/d1", "H/d2", "A", "B", "root", "home", "config", "p1", "p2"})
            fs::create_directories(m_root + "/" + dir);
        const bool two = GetParam().twoProfiles;
        m_job[0] = {"J", m_root + "/p1", "alpha", m_root + "/A"};
        m_job[1] = {"K", m_root + (two ? "/p2" : "/p1"), two ? "beta" : "alpha", m_root + "/B"};
        for (const Job& job : m_job) {
            const Outcome made =
                Krcli(job, {"job-new", job.name, "/f1=" + H(), "/f2=" + job.leaf, "/limit-changes=100"});
            ASSERT_NE(made.output.find("Job '" + job.name + "'"), std::string::npos) << made.output;
        }
    }

    struct Job {
        std::string name, profile, computer, leaf;
    };
    using Outcome = krclitest::Outcome;

    std::string H() const { return m_root + "/H"; }

    Outcome Krcli(const Job& job, const std::vector<std::string>& args) {
        std::string command = "env KR_PLATFORM_ROOT='" + m_root + "/root' HOME='" + m_root + "/home'" +
                              " XDG_CONFIG_HOME='" + m_root + "/config' COMPUTERNAME='" + job.computer +
                              "' '" + KR_KRCLI_PROGRAM + "' '/profile=" + job.profile + "'";
        for (const std::string& a : args)
            command += " '" + a + "'";
        return krclitest::RunCommand(command);
    }

    // A sync of one job that must end cleanly: no error, no conflict, H's state read as its own.
    void Sync(int which, const std::string& when) {
        const Job& job = m_job[which];
        const Outcome run = Krcli(job, {"sync", job.name});
        const std::string what = job.name + " " + when;
        EXPECT_EQ(run.code, 0) << what << ":\n" << run.output;
        EXPECT_NE(run.output.find("Conflicts: 0,"), std::string::npos) << what << ":\n" << run.output;
        EXPECT_EQ(run.output.find("as if it had never been synchronised"), std::string::npos) << what << ":\n"
                                                                                              << run.output;
        const std::string diff = Differences(ReadTree(H()), "H", ReadTree(job.leaf), job.leaf.c_str());
        EXPECT_EQ(diff, "") << what << ": the job's two folders differ after its run:\n" << run.output;
    }

    std::string Tree(int t) const { return t == 0 ? H() : t == 1 ? m_root + "/A" : m_root + "/B"; }

    void Write(int t, const std::string& rel, const std::string& content) {
        testutil::WriteAll(Tree(t) + rel, content);
        m_model[rel] = content;
    }

    // One round's changes on H and on the leaf of the job that runs first, each to its own share
    // of the files as the round begins (so no file changes on two sides): one edited (its size
    // grows), one deleted, one renamed, and one new file each.
    void ChangeRound(int leaf, int round) {
        std::vector<std::string> share[2];
        int i = 0;
        for (const auto& [path, content] : m_model)
            share[i++ % 2].push_back(path);
        const int trees[2] = {0, leaf};
        for (int k = 0; k < 2; ++k) {
            const std::vector<std::string>& mine = share[k];
            ASSERT_GE(mine.size(), 3u);
            const int t = trees[k];
            const std::string tag = "r" + std::to_string(round) + "t" + std::to_string(t);
            const std::string edited = mine[round % mine.size()];
            const std::string deleted = mine[(round + 1) % mine.size()];
            const std::string renamed = mine[(round + 2) % mine.size()];
            Write(t, edited, m_model[edited] + "edited in " + tag + "\n");
            ASSERT_TRUE(fs::remove(Tree(t) + deleted)) << deleted;
            m_model.erase(deleted);
            m_deleted.insert(deleted);
            const std::string to = renamed + "." + tag;
            fs::rename(Tree(t) + renamed, Tree(t) + to);
            m_model[to] = m_model[renamed];
            m_model.erase(renamed);
            const std::string folder = round % 3 == 0 ? "" : round % 3 == 1 ? "/d1" : "/d2";
            Write(t, folder + "/new-" + tag + ".txt", "made in " + tag + "\n");
        }
    }

    void ExpectAllAsModelled(const std::string& when) {
        const char* names[] = {"H", "A", "B"};
        for (int t = 0; t < 3; ++t) {
            const Files tree = ReadTree(Tree(t));
            EXPECT_EQ(Differences(m_model, "the model", tree, names[t]), "") << when;
            for (const std::string& gone : m_deleted)
                EXPECT_EQ(tree.count(gone), 0u)
                    << when << ": the deleted " << gone << " is back in " << names[t];
        }
    }

    testutil::TempFolder m_tmp{"kr-shared-folder"};
    std::string m_root;
    Job m_job[2];
    Files m_model;
    std::set<std::string> m_deleted;
};

TEST_P(SharedFolder, TwoJobsThatShareAFolderConverge) {
    for (int i = 0; i < 16; ++i) {
        const std::string folder = i < 8 ? "" : i < 12 ? "/d1" : "/d2";
        Write(0, folder + "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
    }
    Sync(0, "first sync");
    Sync(1, "first sync");
    ExpectAllAsModelled("after the first syncs");
    // Round r changes H and the leaf of the job that runs first; the first job alternates.
    for (int round = 0; round < 20 && !HasFailure(); ++round) {
        const int first = round % 2;
        ChangeRound(first + 1, round);
        const std::string when = "in round " + std::to_string(round);
        Sync(first, when);
        Sync(1 - first, when);
        ExpectAllAsModelled("after round " + std::to_string(round));
    }
}

// The old misreading, shown on purpose: H's state file made to name another folder before a run,
// as every state file of the other job looked before. The deletion on B that K carried to H is
// put back by J, and K then reports the file, on H only, as new files that differ. Afterwards the
// state files are left as the jobs write them.
TEST_P(SharedFolder, AConflictTheMisreadingLeftIsCleared) {
    for (int i = 0; i < 4; ++i)
        Write(0, "/f" + std::to_string(i) + ".txt", "file " + std::to_string(i) + "\n");
    Sync(0, "first sync");
    Sync(1, "first sync");
    const std::string state = H() + "/_krdata_/_file_state_v4._kr";
    auto misread = [&]() {
        std::string bytes = Gunzip(state);
        const std::string url = "file://" + H();
        const std::string named = "p:" + std::to_string(url.size()) + ":" + url + "|";
        const size_t at = bytes.find(named);
        ASSERT_NE(at, std::string::npos) << bytes.substr(0, 200);
        const std::string other = url + "-elsewhere";
        bytes.replace(at, named.size(), "p:" + std::to_string(other.size()) + ":" + other + "|");
        // A folder identity the header may carry goes too: the file names only the other URL.
        const size_t id = bytes.find("|d:");
        if (id != std::string::npos && id < bytes.find(']')) {
            const size_t colon = bytes.find(':', id + 3);
            const size_t length = std::stoul(bytes.substr(id + 3, colon - id - 3));
            bytes.erase(id + 1, colon + 1 + length + 1 - (id + 1));
        }
        Gzip(state, bytes);
    };

    fs::remove(Tree(2) + "/f0.txt");
    Sync(1, "carrying the deletion on B to H");
    ASSERT_FALSE(fs::exists(H() + "/f0.txt"));
    misread();
    Outcome run = Krcli(m_job[0], {"sync", "J"});
    ASSERT_TRUE(fs::exists(H() + "/f0.txt")) << "J put the deleted file back:\n" << run.output;
    misread();
    run = Krcli(m_job[1], {"sync", "K"});
    ASSERT_NE(run.output.find("Conflict: New files that differ"), std::string::npos) << run.output;
    ASSERT_TRUE(fs::exists(H() + "/f0.txt"));
    ASSERT_FALSE(fs::exists(Tree(2) + "/f0.txt"));

    // The state is read again: the jobs clear the conflict and the deletion reaches all three.
    m_model.erase("/f0.txt");
    m_deleted.insert("/f0.txt");
    Sync(0, "after the misreading");
    Sync(1, "after the misreading");
    Sync(0, "once more");
    ExpectAllAsModelled("after the conflict was cleared");
}

void PrintTo(const Setup& setup, std::ostream* os) {
    *os << setup.name;
}

INSTANTIATE_TEST_SUITE_P(
    Jobs, SharedFolder, ::testing::Values(Setup{"OneProfile", false}, Setup{"TwoProfilesTwoComputers", true}),
    [](const ::testing::TestParamInfo<Setup>& info) { return std::string(info.param.name); });

} // namespace
