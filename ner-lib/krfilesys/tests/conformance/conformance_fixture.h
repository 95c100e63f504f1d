// The backend fixture of the KrFileSys conformance suite: every backend that wants to pass the
// suite provides one (a fresh, empty folder of its store, a file system connected to it, what
// the store can do, and the user the checks run as) and instantiates the suite with it:
//
//     INSTANTIATE_TEST_SUITE_P(Mine, KrFsConformance, ::testing::Values(KrFsBackend{"Mine", &Make}),
//                              KrFsBackendName);
//
// Threads: a fixture serves one test on the test's thread (or in the child process that runs the
// checks as another user).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <ostream>
#include <string>

#include "krfilesys/core/KrFileSys.h"

namespace conformance {

// What a store may lack for good, rather than not keep yet.
enum class KrFsFeature { Handles, FileIdentifiers, LocalMovesIn, OwnersAndAcls, ChangeMonitoring };

class KrFsBackendFixture {
public:
    virtual ~KrFsBackendFixture() = default;

    // Why the fixture cannot run here (the suite then skips); empty when it can.
    virtual std::string SkipReason() const { return std::string(); }
    // A fresh, empty folder of the store; false with why.
    virtual bool Prepare(std::string& why) = 0;
    // A new file system connected to that folder (its root is the folder).
    virtual bool Connect(NER::KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) = 0;
    // Runs the checks as the fixture's user: the default runs them here; a fixture of another
    // user runs them in a child process that has become that user (a failed check there fails
    // the test).
    virtual void RunAs(const std::function<void()>& checks) { checks(); }

    // What the store can do; the suite leaves out the checks of what it cannot.
    virtual bool HasLinks() const { return false; }
    virtual bool HasUnixModes() const { return false; }
    // A move onto a free name is checked and made in one step (MoveFileNoReplace's bAtomic).
    virtual bool MovesOntoFreeNamesAtomically() const { return false; }
    // Names are bytes: a name that is not valid UTF-8 is kept as it is.
    virtual bool KeepsNonUtf8Names() const { return false; }
    // A name may begin or end with a blank; a store that refuses or rewrites such names says why.
    virtual std::string WhyNoEdgeBlanks() const { return std::string(); }
    // Characters the store refuses in names (its own rule, not this computer's); a name that
    // holds one is refused with a code and makes nothing.
    virtual std::u16string RefusedNameCharacters() const { return std::u16string(); }
    // A store that refuses a ":" in names says why.
    virtual std::string WhyNoColons() const { return std::string(); }
    // Listings show names that begin with "."; a store that hides them answers false.
    virtual bool ListsDotNames() const { return true; }
    // The ending of every file name the checks write: a store that keeps ordinary files only
    // under names of one kind (its own engine's files) names that kind here; folders are named
    // as everywhere. The checks of handles, links, identifiers, implied folders and monitoring
    // name their files plainly: a store that keeps only such names has none of those.
    virtual std::u16string FileNameEnding() const { return std::u16string(); }
    // The longest name in UTF-8 bytes.
    virtual int MaxNameBytes() const { return 255; }
    // A longer name is refused; a store that keeps names of any length answers false.
    virtual bool RefusesLongerNames() const { return true; }
    // The checks of what a store's properties promise run where it answers them; a fixture
    // whose store answers a property it does not yet keep leaves that check out here.
    // Handles (26): OpenFile and the positioned reads and writes, SetFileLengthByName.
    virtual bool ServesHandles() const { return true; }
    // Owner and ACL together (54).
    virtual bool KeepsOwnersAndAcls() const { return true; }
    // GetFileIdentifier gives each file a number of its own that follows it through a rename.
    virtual bool HasFileIdentifiers() const { return false; }
    // OpenUpload writes under the file's own name (FTP, SFTP): the check that an unfinished
    // upload never shows there runs through the copy routine, which writes under a temporary
    // name and moves the file into place once complete.
    virtual bool UploadsInPlace() const { return false; }
    // The server stores what it got of an upload the client broke off, under the name it went
    // to, and may write it there after the client's later delete of that name was answered (it
    // takes the upload's body in its own time, the client can learn nothing more once it has
    // closed the connection): the copy's temporary may stay beside the files, never under a
    // file's own name.
    virtual bool MayKeepBrokenOffUploads() const { return false; }
    // MoveFileFromLocal takes a file of this computer into the store.
    virtual bool MovesLocalFilesIn() const { return false; }
    // Change monitoring (39): a change made through another connection reaches the monitor.
    virtual bool MonitorsChanges() const { return true; }

    // What an object store (keys in a flat namespace, folders only a way of reading them) cannot
    // do; a fixture whose store can keeps each default, and the suite holds it to all of it.
    // Modification times are set (35): where the store sets none, it must not say it does.
    virtual bool SetsModTimes() const { return true; }
    // MoveFolder moves a folder with everything in it.
    virtual bool MovesFolders() const { return true; }
    // MoveFile takes a file into another folder; a store that only renames within a folder
    // (a portable device) refuses, and the engine copies and deletes instead.
    virtual bool MovesFilesBetweenFolders() const { return true; }
    // DeleteFolder of a folder that holds something fails with kind 21 and takes nothing; a
    // store without the refusal must still lose none of the folder's content.
    virtual bool RefusesDeletingFullFolders() const { return true; }
    // Folders are prefixes of keys: a folder is made under a missing parent or beside a file of
    // its name, and a delete of a missing name is no failure (the store cannot tell).
    virtual bool FoldersAreKeyPrefixes() const { return false; }
    // A key under a folder that was never made lists that folder, and the folder goes with its
    // last key (no empty folder is kept without a marker).
    virtual bool ListsFoldersImpliedByDeeperKeys() const { return false; }
    // Why the store lacks the feature by its design (the suite then checks that it does not
    // offer it, and gives the reason where it leaves the feature's check out); empty where the
    // store has the feature or only does not keep it yet.
    virtual std::string WhyWithout(KrFsFeature feature) const {
        (void)feature;
        return std::string();
    }
    // Owners and ACLs may need more of the store's peer than the other checks (a share's
    // security descriptors need its server's RPC services): the fixture gets ready for them,
    // with a fresh folder; false with why.
    virtual bool PrepareForSecurity(std::string& why) {
        (void)why;
        return true;
    }
};

struct KrFsBackend {
    const char* name;
    std::function<std::unique_ptr<KrFsBackendFixture>()> make;
};

inline void PrintTo(const KrFsBackend& backend, std::ostream* os) {
    *os << backend.name;
}

inline std::string KrFsBackendName(const ::testing::TestParamInfo<KrFsBackend>& info) {
    return info.param.name;
}

// The parameterised suite; its checks are in conformance_test.cpp.
class KrFsConformance : public ::testing::TestWithParam<KrFsBackend> {
protected:
    void SetUp() override;
    void TearDown() override;
    // Connects a file system as the fixture's user and runs the checks with it.
    void Check(const std::function<void(NER::KrFileSys& fs)>& checks);
    // The fixture's reason when the store lacks the feature by design, else the suite's text.
    std::string Without(KrFsFeature feature, const char* otherwise) const;

    std::unique_ptr<KrFsBackendFixture> m_fixture;
};

} // namespace conformance
