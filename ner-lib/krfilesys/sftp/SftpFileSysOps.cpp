// The SFTP file system's item operations: listing, item information, moves, deletes, folders,
// links, and the times and modes set with SETSTAT.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <vector>

#include "krfilesys/sftp/SftpFileSys.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"
#include "ssh/base/ssh-error.h"
#include "ssh/base/ssh-memory.h"

namespace NER {

namespace {

// 1 when the type bits are 0x2000 or above, else 0: the number the messages show.
int TypeNumber(uint32_t permissions) {
    // A pipe (0x1000) gives 0; a socket (0xC000) or a block device (0x6000) gives 1.
    return (permissions & 0xF000) >= 0x2000 ? 1 : 0;
}

// Where a target moves while a rename puts another item in its place.
CStringA AsideName(const CStringA& target) {
    CStringA name;
    // The suffix goes onto the full server path, so the item stays in its own folder and the
    // rename aside does not cross directories. The cast keeps the low 32 bits of the clock, which
    // is what eight hex digits hold.
    name.Format("%s.kr-aside-%08x", target.GetString(),
                static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count()));
    return name;
}

} // namespace

// Turns the server's attributes into an item record. False means neither file, folder nor link,
// and info is then left untouched: ListDir skips such an item, the other callers make an error of
// it. Example: permissions 0100644 have the type bits 0x8000, so the item is a file, and the mode
// kept is 0644.
bool SftpAttrsToInfo(const sftp_attr_set& attrs, NerFileInfo& info) {
    // Attributes without permissions count as type 0, and so as a plain file with no mode bits.
    const uint32_t perms = (attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS) ? attrs.permissions : 0;
    switch (perms & 0xF000) {
    case 0xA000:
        info.m_bFolder = false;
        info.m_bLink = true;
        info.m_bFile = false;
        info.m_nSize = 0;
        break;
    case 0x4000:
        info.SetIsFolder();
        break;
    case 0x8000:
    case 0:
        info.SetIsFile();
        info.m_nSize = (attrs.flags & SSH_FILEXFER_ATTR_SIZE) ? static_cast<LONGLONG>(attrs.size) : 0;
        break;
    default:
        return false;
    }
    // Bits above the mode's are a server's noise, and no mode of the item.
    info.m_nAttrs = kNerAttrUnixMode | (perms & 07777);
    // One flag covers the access and the modification time, and version 3 carries no creation
    // time, so the modification time stands for both. Without the flag both are 0.
    const DWORD mtime = (attrs.flags & SSH_FILEXFER_ATTR_ACMODTIME) ? attrs.mtime : 0;
    info.m_nModTime = mtime;
    info.m_nCreTime = mtime;
    info.m_bValid = true;
    return true;
}

// One round trip for a request that is answered by a bare status. The prefix is put before the
// server's refusal; when no reply came, the texts from SftpRequest go back as they are.
bool SftpFileSys::StatusRequest(sftp_req_entry* req, const char16_t* prefix, DWORD& eErr, CStringW& sErr) {
    if (!SftpRequest(&req, eErr, sErr))
        return false;
    if (sftp_status_reply(&m_link, SftpTakeReply(req), req))
        return true;
    FormatError(eErr, sErr);
    sErr = CStringW(prefix) + sErr;
    return false;
}

// Appends the folder's entries to items, batch by batch, until the server reports the end. A
// refused listing empties items, but a failed read leaves the batches gathered so far, so callers
// must go by the return value.
bool SftpFileSys::ListDir(const CStringW& sPath, CNerList<NerFileInfo>& items, DWORD& eErr, CStringW& sErr) {
    sftp_file_handle* h = nullptr;
    // Frees the handle on each way out, exceptions included. It looks at h itself, so setting h to
    // null once a close request is built takes the handle out of its care.
    struct FreeHandle {
        sftp_file_handle** h;
        ~FreeHandle() { sftp_handle_free(*h); }
    } freeHandle{&h};
    try {
        const CStringA full = ServerPath(sPath);
        sftp_req_entry* req = sftp_build_opendir(&m_link, full.GetString());
        if (!SftpRequest(&req, eErr, sErr))
            return false;
        h = sftp_opendir_reply(&m_link, SftpTakeReply(req), req);
        if (!h) {
            FormatError(eErr, sErr);
            sErr = CStringW(u"cannot open directory: ") + sErr;
            return false;
        }
        int64_t nBytes = 0; // what the listing's entries brought so far
        // A listing refused midway is the server's fault: nothing of it is kept, and its handle
        // is given back so that hostile listings cannot use up the server's.
        const auto refuse = [&]() {
            items.RemoveAll();
            sftp_req_entry* c = sftp_build_close(&m_link, h);
            h = nullptr;
            // The close has error variables of its own, so that the reason for the refusal,
            // already in eErr and sErr, reaches the caller.
            DWORD eClose = 0;
            CStringW sClose;
            if (SftpRequest(&c, eClose, sClose))
                sftp_close_reply(&m_link, SftpTakeReply(c), c);
            return false;
        };
        for (;;) {
            sftp_req_entry* r = sftp_build_readdir(&m_link, h);
            if (!SftpRequest(&r, eErr, sErr))
                return false;
            sftp_dir_list* list = sftp_readdir_reply(&m_link, SftpTakeReply(r), r);
            if (!list) {
                // The end of a folder comes as the status SSH_FX_EOF in place of a list; another
                // status here is a real failure.
                if (sftp_last_error_code(&m_link) != SSH_FX_EOF) {
                    FormatError(eErr, sErr);
                    sErr = CStringW(u"cannot read directory: ") + sErr;
                    return false;
                }
                sftp_req_entry* c = sftp_build_close(&m_link, h);
                h = nullptr;
                // The listing is complete by now, so a close that fails does not change the
                // result. eErr and sErr may be filled although true is returned.
                if (SftpRequest(&c, eErr, sErr))
                    sftp_close_reply(&m_link, SftpTakeReply(c), c);
                return true;
            }
            struct FreeList {
                sftp_dir_list* l;
                ~FreeList() { sftp_dir_list_free(l); }
            } freeList{list};
            for (int i = 0; i < list->count; ++i) {
                const sftp_dir_entry& e = list->entries[i];
                // A server that never ends its listing would fill the memory.
                nBytes += e.file_name_length + static_cast<int64_t>(std::strlen(e.long_name)) + 16;
                if (nBytes > m_nMaxListingBytes) {
                    eErr = kNerErrKindBadData;
                    sErr.Format(
                        u"Cannot list files in '%s': the server sent more than %lld bytes, the most a "
                        u"listing may have",
                        GetRelativePath(sPath), static_cast<long long>(m_nMaxListingBytes));
                    return refuse();
                }
                const CStringA bytes(e.file_name, e.file_name_length);
                // Skips the folder's entries for itself and its parent by comparing with as many
                // dots as the name has bytes. A name of three dots goes on to the checks.
                if ((bytes.GetLength() == 1 || bytes.GetLength() == 2) &&
                    bytes == CStringA('.', bytes.GetLength()))
                    continue;
                // A name that would leave the folder or name another item is the server's fault,
                // and the listing is refused with it, as the own protocol's client refuses one.
                NerFileInfo info;
                // The name is checked as raw bytes and again after its conversion, since the
                // converted form is the one handed to the caller. This comes before the type is
                // looked at, so a bad name refuses the listing even on an item that would be
                // skipped.
                if (!KrCheckListedNameBytes(bytes, eErr, sErr) ||
                    !NameFromServer(bytes.GetString(), bytes.GetLength(), info.m_sName, eErr, sErr) ||
                    !KrCheckListedName(info.m_sName, eErr, sErr))
                    return refuse();
                if (!SftpAttrsToInfo(e.attrs, info)) {
                    if (m_pProgress) {
                        CStringW note;
                        note.Format(u"Ignore item which is not file or folder: type %d: %s/%s\n",
                                    TypeNumber(e.attrs.permissions), GetRelativePath(sPath), info.m_sName);
                        m_pProgress->Message(2, note);
                    }
                    continue;
                }
                if (!KrCheckListedSize(info, eErr, sErr))
                    return refuse();
                items.AddTail(info);
            }
        }
    } catch (const SftpException& e) {
        eErr = static_cast<DWORD>(e.code);
        sErr.Format(u"Cannot list files in '%s': %s", GetRelativePath(sPath), e.message);
        return false;
    }
}

// Asks for attributes with STAT when follow is set, else with LSTAT, which describes a link
// itself. bReplied tells the two failures apart: false when no answer came, true when the server
// answered with an error, to which callers add a text of their own.
bool SftpFileSys::Lstat(const CStringA& sServerPath, bool follow, sftp_attr_set& attrs, bool& bReplied,
                        DWORD& eErr, CStringW& sErr) {
    bReplied = false;
    sftp_req_entry* req = follow ? sftp_build_stat(&m_link, sServerPath.GetString())
                                 : sftp_build_lstat(&m_link, sServerPath.GetString());
    if (!SftpRequest(&req, eErr, sErr))
        return false;
    bReplied = true;
    if (sftp_attrs_reply(&m_link, SftpTakeReply(req), req, &attrs))
        return true;
    FormatError(eErr, sErr);
    return false;
}

bool SftpFileSys::GetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    // The root is answered without a request: a valid folder with no time or mode from the server.
    if (GetRelativePath(sPath).IsEmpty()) {
        info.Clear();
        info.SetIsFolder();
        info.m_bValid = true;
        return true;
    }
    if (Looked(sPath)) {
        // The look that went with the rename, once: nothing was asked of the server since.
        m_bLooked = false;
        info.Clear();
        if (SftpAttrsToInfo(m_looked, info))
            return true;
        eErr = 17;
        sErr = u"not file or folder";
        return false;
    }
    try {
        sftp_attr_set attrs{};
        bool replied = false;
        if (!Lstat(ServerPath(sPath), false, attrs, replied, eErr, sErr)) {
            if (!replied)
                return false;
            info.Clear();
            // Code 7 becomes 17, the code given below for an item that is neither file nor folder,
            // so callers meet one code for both.
            if (eErr == 7)
                eErr = 17;
            sErr = CStringW(u"cannot lstat item: ") + sErr;
            return false;
        }
        info.Clear();
        if (!SftpAttrsToInfo(attrs, info)) {
            eErr = 17;
            sErr = u"not file or folder";
            return false;
        }
        // The size check gets a copy that carries the name, because info has none from the
        // attributes. When the check fails, info is already filled, but the result is false.
        NerFileInfo named = info;
        NerGetFileName(named.m_sName, sPath);
        return KrCheckListedSize(named, eErr, sErr);
    } catch (const SftpException& e) {
        eErr = static_cast<DWORD>(e.code);
        sErr = e.message;
        return false;
    }
}

namespace {

// Counted in moves, not requests: with a look for each move, up to 128 requests are under way. 150
// moves go as groups of 64, 64 and 22.
constexpr size_t kMovesAheadAtOnce = 64;

} // namespace

// Tells whether a look taken along with a rename shows the file uploaded as sFrom. The record from
// CloseUpload is used up whatever the outcome, so a second call for the same source returns false.
// An upload recorded with time 0 is compared by size alone.
bool SftpFileSys::ShowsUpload(const CStringW& sFrom, bool bSeen, const sftp_attr_set& attrs) {
    const auto it = m_uploaded.find(std::u16string(sFrom.GetString()));
    if (it == m_uploaded.end())
        return false;
    const Uploaded up = it->second;
    m_uploaded.erase(it);
    // The file the upload left there; else the look was answered before the rename ran.
    return bSeen && (attrs.flags & SSH_FILEXFER_ATTR_SIZE) && attrs.size == up.m_nSize &&
           (up.m_nTime == 0 || ((attrs.flags & SSH_FILEXFER_ATTR_ACMODTIME) && attrs.mtime == up.m_nTime));
}

// Sends many renames without waiting for each and keeps the outcomes in m_movedAhead, keyed by
// source, where FirstRename picks them up. It reports no errors: a refused rename is stored with
// its status and text, and MoveFile deals with it when its turn comes. Outcomes and looks from
// before are forgotten first.
void SftpFileSys::SendMovesAhead(const std::vector<KrMoveAhead>& moves) {
    m_movedAhead.clear();
    m_bLooked = false;
    // A move and its requests under way. The pointer refers into the caller's vector, which must
    // stay unchanged until the end. A request pointer is null when there is none or its reply was
    // taken.
    struct Sent {
        const KrMoveAhead* move;
        sftp_req_entry* rename;
        sftp_req_entry* look;
    };
    std::vector<Sent> group;
    auto drop_group = [&] {
        for (Sent& g : group) {
            DropRequest(&g.rename);
            DropRequest(&g.look);
        }
        group.clear();
    };
    try {
        // In groups, so that neither side's buffers fill with requests or answers nobody reads.
        for (size_t at = 0; at < moves.size(); at += kMovesAheadAtOnce) {
            if (!m_link.ssh || !m_link.socket || !m_connection.m_sock.IsConnected())
                return; // MoveFile makes the connection anew and renames itself
            const size_t end = std::min(moves.size(), at + kMovesAheadAtOnce);
            SftpNoStop section(m_pProgress);
            for (size_t i = at; i < end; ++i) {
                const CStringA from = ServerPath(moves[i].m_sFrom), to = ServerPath(moves[i].m_sTo);
                Sent g{&moves[i], sftp_build_rename(&m_link, from.GetString(), to.GetString()), nullptr};
                sftp_pkt_send(&m_link, g.rename->request);
                g.rename->registered = 1;
                // A look goes along for files whose upload was closed here. It leaves right behind
                // its rename, without waiting for that answer.
                if (m_uploaded.count(std::u16string(moves[i].m_sFrom.GetString())) != 0) {
                    g.look = sftp_build_lstat(&m_link, to.GetString());
                    sftp_pkt_send(&m_link, g.look->request);
                    g.look->registered = 1;
                }
                group.push_back(g);
            }
            for (Sent& g : group) {
                DWORD e = 0;
                CStringW s;
                // The group's replies are all awaited before one is evaluated. If one is missing,
                // no move of this group gets an outcome, while those of earlier groups stay in
                // m_movedAhead.
                if (!AwaitReply(g.rename, e, s) || (g.look && !AwaitReply(g.look, e, s))) {
                    // What came back stands; the rest is renamed by MoveFile, which finds the
                    // source gone where a rename went through unanswered.
                    drop_group();
                    return;
                }
            }
            for (Sent& g : group) {
                MovedAhead out;
                out.m_sTo = g.move->m_sTo;
                out.m_bRenamed = sftp_status_reply(&m_link, SftpTakeReply(g.rename), g.rename);
                // Cleared as soon as the reply is taken, so that drop_group, run by the catch
                // below, does not touch the request again.
                g.rename = nullptr;
                if (!out.m_bRenamed) {
                    out.m_nStatus = sftp_last_error_code(&m_link);
                    out.m_sStatus = CStringW(sftp_last_error_text(&m_link));
                }
                if (g.look) {
                    const bool seen = sftp_attrs_reply(&m_link, SftpTakeReply(g.look), g.look, &out.m_looked);
                    g.look = nullptr;
                    // ShowsUpload stands first so that it runs, and uses up the upload's record,
                    // even when the rename was refused.
                    out.m_bLooked = ShowsUpload(g.move->m_sFrom, seen, out.m_looked) && out.m_bRenamed;
                }
                m_movedAhead[std::u16string(g.move->m_sFrom.GetString())] = out;
            }
            group.clear();
        }
    } catch (const SftpException&) {
        // The connection is gone: MoveFile makes it anew.
        drop_group();
    }
}

// Gets the outcome of the plain rename, from m_movedAhead or by asking now. True means the outcome
// is known, not that the item moved: bRenamed says that, with status and text for a refusal. False
// means that no reply came.
bool SftpFileSys::FirstRename(const CStringW& sFrom, const CStringW& sTo, const CStringA& from,
                              const CStringA& to, bool& bRenamed, int& nStatus, CStringW& sStatus,
                              DWORD& eErr, CStringW& sErr) {
    const auto ahead = m_movedAhead.find(std::u16string(sFrom.GetString()));
    // An outcome counts when the target is the same too; otherwise the rename is sent here.
    if (ahead != m_movedAhead.end() && ahead->second.m_sTo == sTo) {
        // Copied before the erase, which would destroy the entry. Setting m_bLooked from it also
        // drops an older look when this one brought none.
        const MovedAhead out = ahead->second;
        m_movedAhead.erase(ahead);
        m_bLooked = out.m_bLooked;
        m_sLookedPath = sTo;
        m_looked = out.m_looked;
        bRenamed = out.m_bRenamed;
        nStatus = out.m_nStatus;
        sStatus = out.m_sStatus;
        return true;
    }
    // The rename of an upload closed here takes a look at its target along: after one that
    // succeeded it is what the caller reads back next.
    const bool uploaded = m_uploaded.count(std::u16string(sFrom.GetString())) != 0;
    sftp_req_entry* req = sftp_build_rename(&m_link, from.GetString(), to.GetString());
    sftp_req_entry* look = uploaded ? sftp_build_lstat(&m_link, to.GetString()) : nullptr;
    // Drops the look on an early return or an exception. It holds a reference to the pointer, so
    // the null set after the reply is taken reaches it.
    struct DropLook {
        SftpFileSys& fs;
        sftp_req_entry*& look;
        ~DropLook() { fs.DropRequest(&look); }
    } dropLook{*this, look};
    if (!SftpRequest(&req, eErr, sErr, look ? &look : nullptr))
        return false;
    bRenamed = sftp_status_reply(&m_link, SftpTakeReply(req), req);
    // Status and text are copied now, because taking the look's reply next may change the link's
    // last error.
    nStatus = sftp_last_error_code(&m_link);
    sStatus = CStringW(sftp_last_error_text(&m_link));
    // Its answer is on the way whatever the rename's was: it is taken before anything else.
    DWORD eLook = 0;
    CStringW sLook;
    if (look && AwaitReply(look, eLook, sLook)) {
        sftp_attr_set attrs{};
        const bool seen = sftp_attrs_reply(&m_link, SftpTakeReply(look), look, &attrs);
        look = nullptr;
        if (ShowsUpload(sFrom, seen, attrs) && bRenamed) {
            m_bLooked = true;
            m_sLookedPath = sTo;
            m_looked = attrs;
        }
    }
    return true;
}

// Renames, replacing an existing target if needed. Where b exists and a is to become b: the plain
// rename is refused, b goes to its aside name, a becomes b, and the old b is deleted last.
bool SftpFileSys::MoveFile(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    try {
        const CStringA from = ServerPath(sFrom), to = ServerPath(sTo);
        bool renamed = false;
        int firstStatus = 0;
        CStringW firstText;
        if (!FirstRename(sFrom, sTo, from, to, renamed, firstStatus, firstText, eErr, sErr))
            return false;
        if (renamed)
            return true;
        // Set before the lambda because fail_first fills in the text alone and relies on this
        // code.
        eErr = CodeOfStatus(firstStatus);
        sErr = firstText;
        auto fail_first = [&] {
            sErr = CStringW(u"cannot rename file: ") + firstText;
            return false;
        };
        // The server's rename does not replace: only when both items are there, and the failure
        // was not a missing item, the target goes aside for the second try, and comes back when
        // that fails too. Nothing is removed before the move has happened.
        if (firstStatus == SSH_FX_NO_SUCH_FILE)
            return fail_first();
        sftp_attr_set attrs{};
        bool replied = false;
        DWORD eStat = 0;
        CStringW sStat;
        // Both calls write to the same attrs, the target's last, and targetIsFolder below depends
        // on that order. LSTAT makes a link to a folder count as a link, which is deleted with
        // REMOVE.
        if (!Lstat(from, false, attrs, replied, eStat, sStat) ||
            !Lstat(to, false, attrs, replied, eStat, sStat)) {
            // Without a reply the connection's error matters more than the first refusal, so it
            // replaces it.
            if (!replied) {
                eErr = eStat;
                sErr = sStat;
                return false;
            }
            return fail_first();
        }
        const bool targetIsFolder =
            (attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS) && (attrs.permissions & 0xF000) == 0x4000;
        const CStringA aside = AsideName(to);
        if (!StatusRequest(sftp_build_rename(&m_link, to.GetString(), aside.GetString()), u"", eErr, sErr)) {
            sErr = CStringW(u"cannot rename file: ") + firstText + u", and when trying to remove: " + sErr;
            return false;
        }
        if (!StatusRequest(sftp_build_rename(&m_link, from.GetString(), to.GetString()),
                           u"cannot rename file (after delete): ", eErr, sErr)) {
            // The way back has its own error variables, so the caller learns why the second rename
            // failed.
            DWORD eBack = 0;
            CStringW sBack;
            StatusRequest(sftp_build_rename(&m_link, aside.GetString(), to.GetString()), u"", eBack, sBack);
            return false;
        }
        DWORD eDel = 0;
        CStringW sDel;
        // RMDIR removes empty folders, so a replaced folder with contents stays under its aside
        // name. The move has happened by then, so this gives a message and not a failure.
        sftp_req_entry* del = targetIsFolder ? sftp_build_rmdir(&m_link, aside.GetString())
                                             : sftp_build_remove(&m_link, aside.GetString());
        if (!StatusRequest(del, u"", eDel, sDel)) {
            CStringW note;
            note.Format(u"The item replaced by a rename stays as %s: %s", NerUtf8OrLatin1ToWide(aside), sDel);
            Message(2, note);
        }
        return true;
    } catch (const SftpException& e) {
        eErr = static_cast<DWORD>(e.code);
        sErr = e.message;
        return false;
    }
}

bool SftpFileSys::MoveFolder(const CStringW& sFrom, const CStringW& sTo, DWORD& eErr, CStringW& sErr) {
    return MoveFile(sFrom, sTo, eErr, sErr);
}

namespace {

// Runs f and turns an SftpException into false with its code and text. Requests are built inside
// f, so that what building them throws is caught as well.
template <class F>
bool Guarded(DWORD& eErr, CStringW& sErr, F f) {
    try {
        return f();
    } catch (const SftpException& e) {
        eErr = static_cast<DWORD>(e.code);
        sErr = e.message;
        return false;
    }
}

} // namespace

bool SftpFileSys::DeleteFile(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    return Guarded(eErr, sErr, [&] {
        return StatusRequest(sftp_build_remove(&m_link, ServerPath(sPath).GetString()),
                             u"cannot remove file: ", eErr, sErr);
    });
}

bool SftpFileSys::DeleteLink(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // REMOVE on a link deletes the link and not what it points to.
    return DeleteFile(sPath, eErr, sErr);
}

bool SftpFileSys::MakeFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    // Reset first, so that the flag speaks of this call and not of an earlier folder.
    m_bCreatedAlready = false;
    return Guarded(eErr, sErr, [&] {
        const CStringA full = ServerPath(sPath);
        if (StatusRequest(sftp_build_mkdir(&m_link, full.GetString()), u"cannot create folder: ", eErr, sErr))
            return true;
        // A folder that is there already is what was asked for; servers refuse MKDIR on it.
        sftp_attr_set attrs{};
        bool replied = false;
        DWORD eStat = 0;
        CStringW sStat;
        // LSTAT is used, so a link that leads to a folder does not pass for one. The look has its
        // own error variables, and the refusal of MKDIR is what the caller gets.
        if (!Lstat(full, false, attrs, replied, eStat, sStat) ||
            !(attrs.flags & SSH_FILEXFER_ATTR_PERMISSIONS) || (attrs.permissions & 0xF000) != 0x4000)
            return false;
        m_bCreatedAlready = true;
        return true;
    });
}

bool SftpFileSys::DeleteFolder(const CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    const bool deleted = Guarded(eErr, sErr, [&] {
        return StatusRequest(sftp_build_rmdir(&m_link, ServerPath(sPath).GetString()),
                             u"cannot delete folder: ", eErr, sErr);
    });
    // The look is for the server's general failure status; a more specific status goes back
    // unchanged.
    if (deleted || eErr != 9 || sftp_last_error_code(&m_link) != SSH_FX_FAILURE)
        return deleted;
    // Version 3 has no status for a folder that is not empty; a look inside tells it apart.
    CNerList<NerFileInfo> items;
    DWORD eList = 0;
    CStringW sList;
    // The first error stands when the listing fails or brings nothing. That includes a folder
    // holding just a pipe, which ListDir leaves out.
    if (ListDir(sPath, items, eList, sList) && !items.IsEmpty()) {
        eErr = 21;
        sErr = u"cannot delete folder: directory not empty";
    }
    return false;
}

bool SftpFileSys::GetLinkInfo(const CStringW& sPath, CStringW& sTarget, bool& bMustDrillDown, DWORD& eErr,
                              CStringW& sErr) {
    bMustDrillDown = false;
    return Guarded(eErr, sErr, [&] {
        sftp_req_entry* req = sftp_build_readlink(&m_link, ServerPath(sPath).GetString());
        if (!SftpRequest(&req, eErr, sErr))
            return false;
        // READLINK is answered in the same form as REALPATH, with a single name, so the same
        // reader serves both.
        char* target = sftp_realpath_reply(&m_link, SftpTakeReply(req), req);
        if (!target) {
            FormatError(eErr, sErr);
            sErr = CStringW(u"cannot readlink item: ") + sErr;
            return false;
        }
        // The result is kept so that the server's string is freed whether or not its conversion
        // succeeds.
        const bool ok = NameFromServer(target, static_cast<int>(std::strlen(target)), sTarget, eErr, sErr);
        ssh_free(target);
        return ok;
    });
}

bool SftpFileSys::GetLinkTargetInfo(const CStringW& sPath, NerFileInfo& info, DWORD& eErr, CStringW& sErr) {
    return Guarded(eErr, sErr, [&] {
        const CStringA full = ServerPath(sPath);
        sftp_attr_set attrs{};
        bool replied = false;
        // Follows the link, so the attributes are those of the item it leads to; a link that leads
        // nowhere ends here with the server's error.
        if (!Lstat(full, true, attrs, replied, eErr, sErr)) {
            if (replied)
                sErr = CStringW(u"cannot stat item: ") + NerUtf8OrLatin1ToWide(full) + u": " + sErr;
            return false;
        }
        info.Clear();
        if (!SftpAttrsToInfo(attrs, info)) {
            eErr = 9;
            sErr.Format(u"Link Target not file or folder: type %d\n", TypeNumber(attrs.permissions));
            return false;
        }
        return true;
    });
}

bool SftpFileSys::CreateLink(const CStringW& sPath, const CStringW& sTarget, DWORD& eErr, CStringW& sErr) {
    CStringW target = sTarget;
    // Each prefix is taken off at most once, in this order and in any letter case. "DirLink:docs"
    // becomes "docs", and "dirlink:junction:docs" loses both, but "junction:dirlink:docs" keeps
    // "dirlink:docs".
    for (const char16_t* prefix : {u"dirlink:", u"junction:"}) {
        const CStringW p(prefix);
        if (target.GetLength() >= p.GetLength() && target.Left(p.GetLength()).CompareNoCase(p) == 0)
            target = target.Mid(p.GetLength());
    }
    CStringA targetA =
        m_Conn.m_bUtf8 ? NerWideToUtf8(target) : NerWideToCodePage(target, kNerCodePageWindows1252);
    // A target of nothing but a prefix, such as "dirlink:", ends up empty here and links to the
    // root.
    if (targetA.IsEmpty())
        targetA = "/";
    return Guarded(eErr, sErr, [&] {
        // The target goes first, the link's own path second. The target does not pass through
        // ServerPath, so a relative one stays as written.
        return StatusRequest(sftp_build_symlink(&m_link, targetA.GetString(), ServerPath(sPath).GetString()),
                             u"cannot create symlink: ", eErr, sErr);
    });
}

// A refusal by the server counts as success: it is noted and bFlag cleared; false means that no
// reply came. bFlag is the caller's member, one for modes and one for times, so refusing one
// leaves the other in use. CloseUpload reads the one for times before it sends a time.
bool SftpFileSys::SetStat(const CStringA& sServerPath, const sftp_attr_set& attrs, bool& bFlag, DWORD& eErr,
                          CStringW& sErr) {
    sftp_req_entry* req = sftp_build_setstat(&m_link, sServerPath.GetString(), attrs);
    if (!SftpRequest(&req, eErr, sErr))
        return false;
    if (!sftp_status_reply(&m_link, SftpTakeReply(req), req)) {
        // A server that refuses to set these is not asked again on this connection.
        if (m_pProgress) {
            CStringW note;
            note.Format(u"SetStat not supported, stop using it: %S: %s", sServerPath,
                        CStringW(sftp_last_error_text(&m_link)));
            m_pProgress->Message(2, note);
        }
        bFlag = false;
    }
    return true;
}

bool SftpFileSys::SetAttributes(const CStringW& sPath, DWORD nAttrs, DWORD& eErr, CStringW& sErr) {
    // Just the twelve mode bits are compared and sent. If the look saw 0100644, a wanted mode of
    // 0644 is there already.
    const uint32_t mode = NerAttrsToUnixMode(nAttrs) & 07777;
    // A mode the item has already (the look after its rename saw it) needs no request.
    if (Looked(sPath) && (m_looked.flags & SSH_FILEXFER_ATTR_PERMISSIONS) &&
        (m_looked.permissions & 07777) == mode)
        return true;
    return Guarded(eErr, sErr, [&] {
        sftp_attr_set attrs{};
        attrs.flags = SSH_FILEXFER_ATTR_PERMISSIONS;
        attrs.permissions = mode;
        return SetStat(ServerPath(sPath), attrs, m_bSetStatAttrs, eErr, sErr);
    });
}

bool SftpFileSys::SetFileModTime(const CStringW& sPath, DWORD nModTime, DWORD, DWORD& eErr, CStringW& sErr) {
    // Zero stands for no known time, so nothing is sent and the call succeeds.
    if (nModTime == 0)
        return true;
    // Nor a time it has already: the upload gave it the source's before the rename.
    if (Looked(sPath) && (m_looked.flags & SSH_FILEXFER_ATTR_ACMODTIME) && m_looked.mtime == nModTime)
        return true;
    return Guarded(eErr, sErr, [&] {
        sftp_attr_set attrs{};
        attrs.flags = SSH_FILEXFER_ATTR_ACMODTIME;
        // The protocol sends both times under one flag, so an access time has to go along; it is
        // sent as 0.
        attrs.atime = 0;
        attrs.mtime = nModTime;
        return SetStat(ServerPath(sPath), attrs, m_bSetStatTimes, eErr, sErr);
    });
}

} // namespace NER
