// WinFileSys: attributes, times, owners, ACLs, user extended attributes, compression after a
// copy, the snapshot requests (delegated to the process's snapshot table) and the end of monitoring.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "krfilesys/local/LocalSecurity.h"
#include "krfilesys/local/WinFileSysInternal.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-time.h"
#include "platform/errors.h"
#include "platform/osfacts.h"

namespace NER {

namespace {

// Turns a stored time into whole seconds for the utimensat family. For FAT volumes it applies the
// reverse conversion of the one FillFromStatx applies when reading, so a time written and read
// back stays the same.
struct timespec TimeOf(DWORD t, bool fat) {
    struct timespec ts {};
    if (t == 0) {
        ts.tv_nsec = UTIME_OMIT; // 0 leaves that time as it is
        return ts;
    }
    ts.tv_sec = static_cast<time_t>(fat ? NerDstFixToFileTime(t) : static_cast<int64_t>(t));
    return ts;
}

// A terminal or a desktop the user sits at: a failure there is shown, not given up on.
bool InSession() {
    return NerProcessHasDisplay() || ::isatty(STDIN_FILENO) || ::isatty(STDERR_FILENO);
}

} // namespace

// --- attributes ----------------------------------------------------------------------------------

namespace {

// The mode SetAttributes gives an item whose present mode is currentMode.
mode_t WantedMode(DWORD nAttrs, mode_t currentMode, bool bFolder, bool bCarryOwners) {
    if (nAttrs & kNerAttrUnixMode) {
        mode_t mode = static_cast<mode_t>(nAttrs & 07777);
        if (!bCarryOwners) {
            // A program copied from another store must not become privileged here: without its
            // owner the set-id bits are never set. A folder keeps the group inheritance it has.
            mode &= ~static_cast<mode_t>(S_ISUID | S_ISGID);
            if (bFolder)
                mode |= currentMode & S_ISGID;
        }
        return mode;
    }
    // A Windows word speaks only of read-only: the write bits follow it.
    const bool readOnly = (nAttrs & (kNerAttrReadOnly | kNerWinAttrReadOnly)) != 0;
    // Read-only takes every write bit away, but lifting it returns only the owner's: 0664 becomes
    // 0444, and 0444 becomes 0644.
    return readOnly ? (currentMode & ~static_cast<mode_t>(0222)) : (currentMode | S_IWUSR);
}

} // namespace

// Reads the item first, because the wanted mode depends on the present one and on whether it is a
// folder or a link.
bool WinFileSys::SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) {
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    NerFileInfo current;
    if (!GetInfo(sPath, current, eErr, sErr)) {
        sErr = CStringW(u"cannot get original file attrs: ") + sErr;
        return false;
    }
    if (current.m_bLink)
        return true; // a link has no mode of its own; its target is not this item
    const mode_t currentMode = static_cast<mode_t>(current.m_nAttrs & 07777);
    const mode_t mode = WantedMode(nAttrs, currentMode, current.m_bFolder, m_bCarryOwners);
    // An equal mode is not written, which saves the call and leaves the change time alone.
    if (mode == currentMode)
        return true;
    return SetMode(local, nAttrs, mode, eErr, sErr);
}

// The variant for a file whose mode the caller already knows: nMode replaces the stat that
// SetAttributes makes. The result is only as right as nMode, since both the set-id handling and
// the "nothing to do" test start from it.
bool WinFileSys::SetAttributesOfCopy(const CStringW& sPath, DWORD nAttrs, mode_t nMode, DWORD& eErr,
                                     CStringW& sErr) {
    CStringW local;
    if (!ToLocalPath(sPath, true, true, local, eErr, sErr))
        return false;
    const mode_t currentMode = nMode & 07777;
    const mode_t mode = WantedMode(nAttrs, currentMode, false, m_bCarryOwners);
    if (mode == currentMode)
        return true;
    return SetMode(local, nAttrs, mode, eErr, sErr);
}

// Common end of both attribute setters. The mode is computed before this call, so a repeated
// attempt writes the same value and does not build on a half-finished one.
bool WinFileSys::SetMode(const CStringW& local, DWORD nAttrs, mode_t mode, DWORD& eErr, CStringW& sErr) {
    return Retrying(
        "SetAttr", "SetAttributes", eErr, sErr,
        [&] {
            CKrLocalItem item;
            if (!OpenLocal(local, item, u"", eErr, sErr))
                return KrTry::Failed;
            // Works on the name within the opened parent folder and does not follow a link, so a
            // link that has taken the name does not pass the mode on to its target.
            if (::fchmodat(item.ParentFd(), item.Leaf(), mode, AT_SYMLINK_NOFOLLOW) == 0)
                return KrTry::Done;
            Fail(errno, u"", eErr, sErr);
            return KrTry::Failed;
        },
        [&](KrFileSys* fs, DWORD& e, CStringW& s) { return fs->SetAttributes(local, nAttrs, e, s); });
}

// --- times -----------------------------------------------------------------------------------------

bool WinFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                CStringW& sErr) {
    // A creation (birth) time cannot be set on Linux: it is left as it is.
    (void)nCreTime;
    CKrLocalItem item;
    CStringW local;
    if (!OpenRel(sPath, item, local, u"", eErr, sErr))
        return false;
    // The first element is the access time and the second the modification time. Passing 0 for the
    // first keeps the access time; if nModTime is 0 too, nothing changes and the call still
    // succeeds.
    struct timespec times[2] = {TimeOf(0, false), TimeOf(nModTime, m_bFatVolume)};
    // A link is changed itself, not what it points to.
    if (::utimensat(item.ParentFd(), item.Leaf(), times, AT_SYMLINK_NOFOLLOW) == 0)
        return true;
    Fail(errno, u"Cannot SetFileModTime: ", eErr, sErr);
    // A single local attempt is made, and only errors that MayElevate accepts are passed on. The
    // creation time goes along unchanged even though it has no effect here.
    if (MayElevate(eErr))
        return Elevate("SetFileModTime", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            return fs->SetFileModTime(local, nModTime, nCreTime, e, s);
        });
    return false;
}

// Differs from SetFileModTime in that it opens the folder and so goes through a link, and in that
// a refusal ends the call.
bool WinFileSys::SetFolderModTime(const CStringW& sPath, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                  CStringW& sErr) {
    (void)nCreTime;
    CKrLocalItem item;
    CStringW local;
    if (!OpenRel(sPath, item, local, u"", eErr, sErr))
        return false;
    const CStringW failPrefix = CStringW(u"Cannot SetFolderModTime of ") + local + u": ";
    // The folder a link names changes, as long as it lies inside the root.
    const int fd = item.OpenItem(O_PATH | O_DIRECTORY, 0);
    if (fd < 0) {
        // Returns before the elevation test, so a folder refused for its location is not tried
        // again with more rights.
        if (!item.Refusal().IsEmpty()) {
            eErr = kNerErrKindAccess;
            sErr = failPrefix + item.Refusal();
            return false;
        }
        Fail(errno, failPrefix.GetString(), eErr, sErr);
    } else {
        CStringA path;
        // A descriptor opened with O_PATH is not accepted by futimens, so the time is set through
        // its proc entry. The flags are 0 because that entry is itself a link and has to be
        // followed.
        path.Format("/proc/self/fd/%d", fd);
        struct timespec times[2] = {TimeOf(0, false), TimeOf(nModTime, m_bFatVolume)};
        const int rc = ::utimensat(AT_FDCWD, path.GetString(), times, 0);
        // Saved at once, since close may change errno.
        const int err = errno;
        ::close(fd);
        if (rc == 0)
            return true;
        Fail(err, failPrefix.GetString(), eErr, sErr);
    }
    if (MayElevate(eErr))
        return Elevate("SetFolderModTime", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            return fs->SetFolderModTime(local, nModTime, nCreTime, e, s);
        });
    return false;
}

// Uses the open descriptor, so the time reaches the right file even if its name has changed. A
// handle of the other file system is sent there, and one without a descriptor falls back to its
// path.
bool WinFileSys::SetFileModTimeByHandle(DWORD64 h, DWORD nModTime, DWORD nCreTime, DWORD& eErr,
                                        CStringW& sErr) {
    KrOpenFileRecord& entry = Entry(h);
    if (entry.m_bElevated)
        return Elevate("SetFileModTimeByHandle", eErr, sErr, [&](KrFileSys* fs, DWORD& e, CStringW& s) {
            return fs->SetFileModTimeByHandle(h, nModTime, nCreTime, e, s);
        });
    if (!entry.m_file.IsOpen() && !entry.m_sRelPath.IsEmpty())
        return SetFileModTime(entry.m_sRelPath, nModTime, nCreTime, eErr,
                              sErr); // read unlocked: no descriptor
    const CStringW prefix = CStringW(u"Cannot set file time '") + entry.m_file.Path() + u"': ";
    struct timespec times[2] = {TimeOf(0, false), TimeOf(nModTime, m_bFatVolume)};
    m_retry.Init(static_cast<int>(m_Conn.m_RunOpts.m_nRetryTimeoutSec), m_pProgress);
    // Leaves on success or on the first error that is not a network failure. A network failure
    // repeats the call as long as the wait function agrees.
    for (;;) {
        if (::futimens(entry.m_file.Fd(), times) == 0)
            return true;
        Fail(errno, prefix.GetString(), eErr, sErr);
        if (eErr != kNerErrKindNetwork || !WaitAfterNetworkFailure("SetFileModTimeByHandle", eErr, sErr))
            return false;
    }
}

// --- owners ---------------------------------------------------------------------------------------

bool WinFileSys::GetFileOwner(const CStringW& sPath, CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    // OnItem takes two actions: the first works on the item opened here, the second asks another
    // file system for the same thing by local path. The owner and ACL methods below follow this
    // pattern.
    return OnItem(
        sPath, "GetFileOwner", eErr, sErr,
        [&](const CKrLocalItem& item, DWORD& win32, CStringW& text) {
            return KrReadOwner(item, sOwner, win32, text);
        },
        [&](KrFileSys* fs, const CStringW& local, DWORD& e, CStringW& s) {
            return fs->GetFileOwner(local, sOwner, e, s);
        });
}

// Hands the owner of each record to onOwner, using the cheapest source at hand: ids the running
// listing has noted, then a stat beneath the folder, then GetFileOwner. False means that no owner
// was handed over and the caller has to read them itself.
bool WinFileSys::GetFolderOwners(const CStringW& sFolder, const CNerList<NerFileInfo>& items,
                                 const OwnerFn& onOwner) {
    CStringW local, sErr;
    DWORD eErr = 0;
    if (!ToLocalPath(sFolder, true, true, local, eErr, sErr) || local.IsEmpty())
        return false;
    // The records of the part a listing of this folder is handing over on this thread carry
    // the owners its own stat read; any other record is read again beneath the folder.
    const winfs::ListPartTarget& listing = winfs::t_listPart;
    // The address match in listedOwner makes sense only for the listing in progress, hence the
    // test of file system and folder text.
    const bool bListed = listing.fs == this && listing.folder != nullptr && *listing.folder == sFolder;
    size_t next = 0;
    auto listedOwner = [&](const NerFileInfo& item) -> const winfs::ListPartTarget::Owner* {
        if (!bListed)
            return nullptr;
        // The records normally come in listing order, so the next noted owner fits at once. With
        // A, B, C noted, asking for A moves next to 1; asking for C then searches from 1, finds it
        // at 2 and sets next to 3. A record from before next is not found and is read again.
        if (next < listing.owners.size() && listing.owners[next].item == &item)
            return &listing.owners[next++];
        for (size_t i = next; i < listing.owners.size(); ++i) {
            if (listing.owners[i].item == &item) {
                next = i + 1;
                return &listing.owners[i];
            }
        }
        return nullptr;
    };
    // The folder is opened for the first record the listing did not read.
    int dirFd = -1;
    bool bOpened = false;
    struct FdCloser {
        // A reference, because the folder is opened later; the closer sees the value dirFd has at
        // the end.
        int& fd;
        ~FdCloser() {
            if (fd >= 0)
                ::close(fd);
        }
    } closer{dirFd};
    auto openFolder = [&] {
        // Set before the attempt, so a folder that cannot be opened is tried only once.
        bOpened = true;
        CKrLocalItem folder;
        if (!OpenLocal(local, folder, u"", eErr, sErr))
            return;
        CKrPendingIoScope pending(m_pendingIo);
        dirFd = folder.OpenItem(O_PATH | O_DIRECTORY, 0);
    };
    KrOwnerTexts ownTexts;
    // During a listing in parts the owner texts belong to the whole listing and are shared by its
    // parts; otherwise a set for this call is used.
    KrOwnerTexts& texts = bListed && listing.texts != nullptr ? *listing.texts : ownTexts;
    CStringW folderPath = sFolder;
    NerAddTrailingSlash(folderPath);
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        // One name of the folder, nothing that reaches another.
        const CStringW& sName = item.m_sName;
        // The name is appended to a folder and given to fstatat, where a slash or ".." would lead
        // out of the folder. Such a record is skipped without a word to onOwner.
        if (sName.IsEmpty() || sName == u"." || sName == u".." || sName.FindChar(u'/') >= 0)
            continue;
        CStringW owner;
        if (const winfs::ListPartTarget::Owner* known = listedOwner(item)) {
            owner = texts.Of(known->uid, known->gid);
        } else {
            if (!bOpened) {
                openFolder();
                // Nothing handed over yet: the caller reads each owner by its path.
                if (dirFd < 0 && !bListed)
                    return false;
            }
            struct stat st {};
            int rc = -1;
            int err = EACCES; // a folder that cannot be opened is read item by item
            if (dirFd >= 0) {
                CKrPendingIoScope pending(m_pendingIo);
                rc = ::fstatat(dirFd, NerPathToNative(sName).GetString(), &st, AT_SYMLINK_NOFOLLOW);
                err = errno;
            }
            if (rc == 0) {
                owner = texts.Of(st.st_uid, st.st_gid);
            } else {
                // A refusal goes the way of GetFileOwner, which may ask the local server.
                if (err != EACCES && err != EPERM)
                    continue;
                DWORD e = 0;
                CStringW s;
                if (!GetFileOwner(folderPath + sName, owner, e, s))
                    continue;
            }
        }
        // A false answer from the callback is its wish to stop, not an error, so the result is
        // still true.
        if (!onOwner(sName, owner))
            return true;
    }
    return true;
}

bool WinFileSys::SetFileOwner(const CStringW& sPath, const CStringW& sOwner, DWORD& eErr, CStringW& sErr) {
    // An empty text is an error here, whereas SetFileOwnerIfYouCan takes an empty m_sSystemUserId
    // as nothing to do.
    if (sOwner.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"SetFileOwner: empty sOwner";
        return false;
    }
    uid_t uid;
    gid_t gid;
    // Parsed before the item is opened: a text that cannot be understood changes nothing. The
    // other file system gets the text itself and not these ids.
    if (!KrParseOwner(sOwner, uid, gid, eErr, sErr))
        return false;
    return OnItem(
        sPath, "SetFileOwner", eErr, sErr,
        [&](const CKrLocalItem& item, DWORD& win32, CStringW& text) {
            return KrWriteOwner(item, uid, gid, win32, text);
        },
        [&](KrFileSys* fs, const CStringW& local, DWORD& e, CStringW& s) {
            return fs->SetFileOwner(local, sOwner, e, s);
        });
}

// Gives the ids for new files from m_sSystemUserId. On false uid and gid are left untouched.
bool WinFileSys::NewFileOwner(uid_t& uid, gid_t& gid) {
    if (m_sSystemUserId.IsEmpty())
        return false;
    // Every copy of a run gives its file the same owner: the name is looked up in the user
    // database once, not for each file.
    if (m_sParsedOwner != m_sSystemUserId) {
        DWORD eErr = 0;
        CStringW sErr;
        if (!KrParseOwner(m_sSystemUserId, m_parsedUid, m_parsedGid, eErr, sErr))
            m_sParsedOwner.Empty();
        else
            m_sParsedOwner = m_sSystemUserId;
    }
    if (m_sParsedOwner != m_sSystemUserId)
        return false;
    uid = m_parsedUid;
    gid = m_parsedGid;
    return true;
}

// Tries to give the item the configured owner. Its result does not always tell whether that
// worked: unattended, a failure also returns true so that a copy can continue.
bool WinFileSys::SetFileOwnerIfYouCan(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    if (m_sSystemUserId.IsEmpty())
        return true;
    // Fills the same cache as NewFileOwner, so whichever runs first saves the other the lookup.
    if (m_sParsedOwner != m_sSystemUserId) {
        if (!KrParseOwner(m_sSystemUserId, m_parsedUid, m_parsedGid, eErr, sErr))
            m_sParsedOwner.Empty();
        else
            m_sParsedOwner = m_sSystemUserId;
    }
    if (m_sParsedOwner == m_sSystemUserId) {
        const uid_t uid = m_parsedUid;
        const gid_t gid = m_parsedGid;
        const bool owned = OnItem(
            sPath, "SetFileOwner", eErr, sErr,
            [&](const CKrLocalItem& item, DWORD& win32, CStringW& text) {
                return KrWriteOwner(item, uid, gid, win32, text);
            },
            [&](KrFileSys* fs, const CStringW& local, DWORD& e, CStringW& s) {
                return fs->SetFileOwner(local, m_sSystemUserId, e, s);
            });
        if (owned)
            return true;
    }
    // Applies only if the lookup above failed: the text is parsed once more on the ordinary way.
    // If the ids were known and writing them failed, there is no second attempt.
    if (m_sParsedOwner.IsEmpty() && SetFileOwner(sPath, m_sSystemUserId, eErr, sErr))
        return true;
    sErr = CStringW(u"WinFileSys::SetFileOwnerIfYouCan: ") + sErr;
    // With a user present the failure is returned with its text. In the server it is treated as
    // unattended even if a terminal is there.
    if (InSession() && !g_bInServer)
        return false;
    // Unattended: say so once and stop trying on this connection.
    CStringW msg;
    msg.Format(u"Give up on SetFileOwner: file=%s smb=%d m_sSystemUserId=%s error=%s", MakeTargetPath(sPath),
               m_bNetworkVolume ? 1 : 0, m_sSystemUserId, sErr);
    Message(2, msg);
    // Empty means no owner wanted, so later calls return true at once and NewFileOwner returns
    // false. The message has to be built before this, as it quotes the name.
    m_sSystemUserId.Empty();
    return true;
}

// --- ACLs -----------------------------------------------------------------------------------------

bool WinFileSys::GetFileACL(const CStringW& sPath, CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    return OnItem(
        sPath, "GetFileACL", eErr, sErr,
        [&](const CKrLocalItem& item, DWORD& win32, CStringW& text) {
            return KrReadAcl(item, sAcl, win32, text);
        },
        [&](KrFileSys* fs, const CStringW& local, DWORD& e, CStringW& s) {
            return fs->GetFileACL(local, sAcl, e, s);
        });
}

bool WinFileSys::SetFileACL(const CStringW& sPath, const CStringW& sAcl, DWORD& eErr, CStringW& sErr) {
    return OnItem(
        sPath, "SetFileACL", eErr, sErr,
        [&](const CKrLocalItem& item, DWORD& win32, CStringW& text) {
            return KrWriteAcl(item, sAcl, win32, text);
        },
        [&](KrFileSys* fs, const CStringW& local, DWORD& e, CStringW& s) {
            return fs->SetFileACL(local, sAcl, e, s);
        });
}

bool WinFileSys::GetFileOwnerACL(const CStringW& sPath, CStringW& sOwnerAcl, DWORD& eErr, CStringW& sErr) {
    return OnItem(
        sPath, "GetFileOwnerACL", eErr, sErr,
        [&](const CKrLocalItem& item, DWORD& win32, CStringW& text) {
            CStringW owner, acl;
            // Both reads must succeed before sOwnerAcl is written, so a failed ACL does not leave
            // half a text behind.
            if (!KrReadOwner(item, owner, win32, text) || !KrReadAcl(item, acl, win32, text))
                return false;
            sOwnerAcl = owner + u"\n" + acl;
            return true;
        },
        [&](KrFileSys* fs, const CStringW& local, DWORD& e, CStringW& s) {
            return fs->GetFileOwnerACL(local, sOwnerAcl, e, s);
        });
}

// Reverse of GetFileOwnerACL. Either half may be empty and is then left as it is on the item; if
// both are empty nothing is written.
bool WinFileSys::SetFileOwnerACL(const CStringW& sPath, const CStringW& sOwnerAcl, DWORD& eErr,
                                 CStringW& sErr) {
    // The owner line, then the ACL.
    CStringW owner = sOwnerAcl, acl;
    // Only the first line break divides, so an ACL may have several lines: "O\nA1\nA2" gives owner
    // "O" and ACL "A1\nA2". A text without a line break is all owner.
    const int nl = sOwnerAcl.FindChar(u'\n');
    if (nl >= 0) {
        owner = sOwnerAcl.Left(nl);
        acl = sOwnerAcl.Mid(nl + 1);
    }
    owner.Trim();
    uid_t uid = static_cast<uid_t>(-1);
    gid_t gid = static_cast<gid_t>(-1);
    // An empty owner skips the parsing; the ids then keep their start value of -1, which chown
    // reads as no change.
    if (!owner.IsEmpty() && !KrParseOwner(owner, uid, gid, eErr, sErr))
        return false;
    return OnItem(
        sPath, "SetFileOwnerACL", eErr, sErr,
        [&](const CKrLocalItem& item, DWORD& win32, CStringW& text) {
            // The owner goes first, and if it cannot be written the ACL is not touched.
            return (owner.IsEmpty() || KrWriteOwner(item, uid, gid, win32, text)) &&
                   (acl.IsEmpty() || KrWriteAcl(item, acl, win32, text));
        },
        [&](KrFileSys* fs, const CStringW& local, DWORD& e, CStringW& s) {
            return fs->SetFileOwnerACL(local, sOwnerAcl, e, s);
        });
}

// --- extended attributes ------------------------------------------------------------------------------

bool WinFileSys::GetExtendedAttrs(const CStringW& sPath, KrExtAttrMap& attrs, DWORD& eErr, CStringW& sErr) {
    // Emptied first, so after a failure the map does not show attributes of an earlier item.
    attrs.RemoveAll();
    return OnItem(sPath, eErr, sErr, [&](const CKrLocalItem& item, DWORD& win32, CStringW& text) {
        std::vector<KrXattr> list;
        if (!KrReadUserXattrs(item, list, win32, text))
            return false;
        for (const KrXattr& x : list)
            attrs.SetAt(x.m_sName, CStringA(x.m_value.data(), static_cast<int>(x.m_value.size())));
        return true;
    });
}

bool WinFileSys::SetExtendedAttrs(const CStringW& sPath, const KrExtAttrMap& attrs, DWORD& eErr,
                                  CStringW& sErr) {
    // The map is turned into a list before the item is opened, so only the writing itself happens
    // on the open item.
    std::vector<KrXattr> list;
    for (POSITION pos = attrs.GetHeadPosition(); pos;) {
        KrXattr x;
        CStringA value;
        attrs.GetNextAssoc(pos, x.m_sName, value);
        // Copied by length, as in reading, so that zero bytes within a value survive.
        x.m_value.assign(value.GetString(), static_cast<size_t>(value.GetLength()));
        list.push_back(x);
    }
    return OnItem(sPath, eErr, sErr, [&](const CKrLocalItem& item, DWORD& win32, CStringW& text) {
        return KrWriteUserXattrs(item, list, win32, text);
    });
}

// --- compression after a copy ---------------------------------------------------------------------------

bool WinFileSys::CompressionStep(const CStringW& sPath, bool bFolder, bool bCompress, CStringW& sAction,
                                 DWORD& eErr, CStringW& sErr) {
    CKrLocalItem item;
    CStringW local;
    if (!OpenRel(sPath, item, local, u"", eErr, sErr))
        return false;
    // A real read descriptor is needed, as ioctl does not work on one opened with O_PATH.
    // O_NONBLOCK keeps the open from hanging on a pipe without a writer, and O_NOCTTY keeps a
    // terminal from becoming the controlling one.
    const int fd = item.OpenItem(O_RDONLY | O_NONBLOCK | O_NOCTTY | (bFolder ? O_DIRECTORY : 0), 0);
    int flags = 0;
    if (fd < 0 || ::ioctl(fd, FS_IOC_GETFLAGS, &flags) != 0) {
        if (fd >= 0)
            ::close(fd);
        return true; // flags that cannot be read: the item is left alone
    }
    const bool compressed = (flags & FS_COMPR_FL) != 0;
    if (compressed == bCompress) {
        ::close(fd);
        return true;
    }
    // The set call replaces the whole flag word, so it starts from the flags just read; otherwise
    // the item would lose its other flags.
    flags = bCompress ? (flags | FS_COMPR_FL) : (flags & ~FS_COMPR_FL);
    const int rc = ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
    const int err = errno;
    ::close(fd);
    if (rc != 0) {
        const char16_t* text = bFolder
                                   ? (bCompress ? u"Cannot compress folder: " : u"Cannot uncompress folder: ")
                                   : (bCompress ? u"Cannot compress file: " : u"Cannot uncompress file: ");
        return Fail(err, text, eErr, sErr);
    }
    sAction += bFolder ? (bCompress ? u", mark folder as compressed" : u", mark folder as uncompressed")
                       : (bCompress ? u", compress file" : u", uncompress file");
    return true;
}

// Each step appends its own text to sAction. With both options set the steps run one after the
// other and the second decides the final state.
bool WinFileSys::PostCopyFolderOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                          CStringW& sErr) {
    if (m_Opts.bPreferCompressed && !CompressionStep(sPath, true, true, sAction, eErr, sErr))
        return false;
    if (m_Opts.bPreferUncompressed && !CompressionStep(sPath, true, false, sAction, eErr, sErr))
        return false;
    return true;
}

// Same order as for folders, but the open does not insist on a directory and the texts speak of
// files.
bool WinFileSys::PostCopyFileOperations(const CStringW& sPath, CStringW& sAction, DWORD& eErr,
                                        CStringW& sErr) {
    if (m_Opts.bPreferCompressed && !CompressionStep(sPath, false, true, sAction, eErr, sErr))
        return false;
    if (m_Opts.bPreferUncompressed && !CompressionStep(sPath, false, false, sAction, eErr, sErr))
        return false;
    return true;
}

// --- snapshots and monitoring ------------------------------------------------------------------------------

bool WinFileSys::GetShadowCopy(const CStringW& sPath, CStringW& sSnapshotPath, DWORD& eErr, CStringW& sErr) {
    (void)eErr; // the code stays the caller's: the file is as locked as it was
    // The snapshot is kept in m_snapshot beyond this call, so ReleaseSnapshot has to follow when
    // it is no longer needed.
    return KrShadowCopyOf(m_snapshot, sPath, m_Conn.m_RunOpts.m_bCopyLockedFiles, m_pProgress, sSnapshotPath,
                          sErr);
}

bool WinFileSys::GetVolumeSnapshot(const CStringW& sVolume, CStringW& sSnapshotPath, DWORD& eErr,
                                   CStringW& sErr) {
    (void)eErr;
    // Uses a holder of its own, m_vssSnapshot, separate from the one for single files.
    return KrVolumeSnapshotDirect(sVolume, m_vssSnapshot, sSnapshotPath, sErr);
}

void WinFileSys::ReleaseSnapshot() {
    // Passes both holders on, so one call covers the snapshots of GetShadowCopy and of
    // GetVolumeSnapshot.
    KrShadowCopyRelease(m_snapshot, m_pProgress, &m_vssSnapshot);
}

} // namespace NER
