// The special operations on a job's worker thread.
#include "synclib/jobs/special-ops.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

#include "krfilesys/core/KrFsUtil.h"
#include "krfilesys/core/KrWholeFile.h"
#include "platform/cmdline.h"
#include "platform/spawn.h"
#include "portable/base/ner-base.h"
#include "portable/base/ner-localize.h"
#include "portable/formats/ner-crypt.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileops.h"
#include "portable/system/ner-log.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "synclib/engine/item-states.h"
#include "synclib/engine/kept-files-db.h"
#include "synclib/engine/kept-files.h"
#include "synclib/engine/progress.h"
#include "synclib/engine/safety-rules.h"
#include "synclib/engine/state-cleanup.h"
#include "synclib/engine/state-file-io.h"
#include "synclib/engine/state-scan-texts.h"
#include "synclib/engine/sync-tree.h"
#include "synclib/jobs/job-from-list.h"
#include "synclib/jobs/program-state.h"

namespace NER {

namespace {

constexpr const char* kSource = "KrSpecialOps";
// Folders below a side's root the state-file walk enters at most.
constexpr int kMaxDepth = 100;

// The codes of the job-log lines of this file, by which the sink groups repeats.
enum : int {
    // The entries after this one count up by one, so kLogStateFiles is 13202 and kLogItemDeleted
    // 13214. A new code belongs at the end: put in between, it would shift the numbers of those
    // after it.
    kLogHeader = 13201,
    kLogStateFiles,
    kLogStamp,
    kLogMirrorFolder,
    kLogStateFolder,
    kLogMarker,
    kLogComparing,
    kLogCompareMissing,
    kLogCompare,
    kLogCompareFailed,
    kLogError,
    kLogDone,
    kLogCommit,
    kLogItemDeleted,
};

// Both pointers refer to string literals, so an OpText can be copied and kept freely. The title
// goes to the progress display after "** ", the header to the job log.
struct OpText {
    const char16_t* title;
    const char16_t* header;
};

// The title doubles as the test for a known operation: the shared branch of DoSpecialOps runs just
// for a code whose title is not null. That branch writes the header unconditionally, so a code
// listed here with a null header needs a branch of its own ahead of it, as the selected-item
// deletes and the compare have.
OpText TextOf(int32_t code) {
    switch (code) {
    case SpOp_DeleteStateFiles:
        return {u"Deleting Korvelan State Files", u"===== User Command: Delete Job State files ====="};
    case SpOp_DeleteRecycledAndHistory:
        return {u"Deleting Recycled and History Files",
                u"===== User Command: Delete Recycled and History Files ====="};
    case SpOp_DeleteStateFolderLeft:
        return {
            u"Deleting _krdata_ Folders on Left side",
            u"===== User Command: Delete _krdata_ folder on Left: state, recycled, history, log files ====="};
    case SpOp_DeleteStateFolderRight:
        return {u"Deleting _krdata_ Folders on Right side",
                u"===== User Command: Delete _krdata_ folder on Right: state, recycled, history, log files "
                u"====="};
    case SpOp_DeleteStateFolders:
        return {u"Deleting _krdata_ Folders",
                u"===== User Command: Delete _krdata_ folder: state, recycled, history, log files ====="};
    case SpOp_Cleanup:
        return {u"Cleanup Recycled and History Files",
                u"===== User Command: Cleanup Recycled and History Files ====="};
    case SpOp_DeleteSelectedLeft:
    case SpOp_DeleteSelectedRight:
    case SpOp_DeleteSelectedBoth:
        return {u"Deleting File or Folder", nullptr};
    case SpOp_Compare:
        return {u"Comparing Files", nullptr};
    case SpOp_DeleteCleanupMarkers:
        return {u"Deleting Recycled File Markers", u"===== User Command: Delete Recycled File Markers ====="};
    // With both texts null, no branch of DoSpecialOps takes the code; its result stays false and
    // the run ends with an error line.
    default:
        return {nullptr, nullptr};
    }
}

// The file system of side 0 (left) or 1 (right), or null when the array has no entry for that side
// yet. The pointer is borrowed from the array's entry, so it must not be used after the sides are
// closed.
KrFileSys* Side(CNerArray<KrFileSysPtr>& fs, int side) {
    return fs.GetCount() > static_cast<size_t>(side) ? fs.GetAt(side).Get() : nullptr;
}

// The whole name must match, without regard to case. DeleteStateFiles spells out the same two
// names for the mirror folder, so a name added here has to be added there too.
bool IsStateFileName(const CStringW& name) {
    return name.CompareNoCase(u"_file_state_v4._kr") == 0 || name.CompareNoCase(u"_file_state._kr") == 0;
}

// Every state file that lies directly in a folder named _krdata_, anywhere below the folder;
// links are never entered.
bool DeleteStateFilesBelow(KrFileSys* pFS, const CStringW& sFolder, int depth, DWORD& eErr, CStringW& sErr) {
    // The root is depth 0, so folders down to depth 100 are listed and one at depth 101 is passed
    // over without an error. The limit bounds the recursion on a very deep tree.
    if (depth > kMaxDepth)
        return true;
    CNerList<NerFileInfo> items(64);
    // The root travels through the walk as an empty string, because children are joined with a
    // slash: "" and "a" give "/a", where "/" would give "//a". Just the listing call needs the
    // root spelled "/".
    if (!pFS->ListDir(sFolder.IsEmpty() ? CStringW(u"/") : sFolder, items, eErr, sErr))
        return false;
    CStringW folderName;
    NerGetFileName(folderName, sFolder);
    // Decided once for the whole listing from the folder's own name, so a file with a state file's
    // name in an ordinary folder is left alone.
    const bool bStateFolder = folderName.CompareNoCase(u"_krdata_") == 0;
    bool ok = true;
    for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
        const NerFileInfo& item = items.GetNext(pos);
        const CStringW path = sFolder + u"/" + item.m_sName;
        // A failure below one subfolder is remembered and its siblings are still walked, so one
        // unreadable folder does not keep the rest from being deleted. eErr and sErr describe the
        // last failure met.
        if (item.m_bFolder && !item.m_bLink) {
            if (!DeleteStateFilesBelow(pFS, path, depth + 1, eErr, sErr))
                ok = false;
        } else if (bStateFolder && item.m_bFile && !item.m_bLink && IsStateFileName(item.m_sName)) {
            DWORD e = 0;
            CStringW t;
            // A file that has vanished since the listing counts as deleted. The error goes to
            // local variables first, so such a "not found" does not overwrite a real failure
            // stored earlier.
            if (!pFS->DeleteFile(path, e, t) && e != kNerErrKindNotFound) {
                eErr = e;
                sErr = path + u": " + t;
                ok = false;
            }
        }
    }
    return ok;
}

// The kept-files folders of a side: below its state folder and in its mirror folder.
bool DeleteKeptFolders(CSyncJobFromList& job, int side, KrFileSys* pFS, DWORD& eErr, CStringW& sErr) {
    bool ok = true;
    CStringW sMirror;
    DWORD e = 0;
    CStringW t;
    // Without a mirror folder just the mirror half of the loop is skipped; that is not a failure
    // by itself.
    const bool bMirror = KrSideMirrorFolder(job, side, sMirror, e, t);
    for (KrKeptKind kind : {KrKeptKind::Recycled, KrKeptKind::History}) {
        const CStringW sub = KrKeptFolderName(kind);
        // The check comes first so that a kept folder that was never made does not turn into a
        // delete error. The mirror is a local folder and is deleted with the local call, while the
        // side's own folder below goes through its file system.
        if (bMirror && NerIsFolderOrLink(sMirror + sub) &&
            !KrRecursiveDeleteFolder(sMirror + sub, 0, false, e, t)) {
            eErr = e;
            sErr = t;
            ok = false;
        }
        // A side that keeps no _krdata_ folder of its own has nothing to delete there; its kept
        // files can then lie in the mirror folder handled above.
        if (!KrSideHasNoKrData(job, side)) {
            const CStringW path = u"/_krdata_" + sub;
            NerFileInfo info;
            if (pFS->GetInfo(path, info, e, t) && !KrDeleteFolderTree(pFS, path, nullptr, e, t)) {
                eErr = e;
                sErr = t;
                ok = false;
            }
        }
    }
    return ok;
}

// Atomic because several jobs may run on their own worker threads at once. It is raised before
// use, so the first file of the process gets 1, and with the process id it tells apart the names
// made by one program.
std::atomic<uint32_t> g_nTempCounter{0};

// A new file of the private temporary folder for a downloaded side, made so that nothing can
// stand in its place: an unpredictable name, O_EXCL and O_NOFOLLOW.
bool MakeCompareTempFile(CStringW& sPath, DWORD& eErr, CStringW& sErr) {
    CStringW folder;
    if (!NerGetTempFolder(folder, eErr, sErr))
        return false;
    // The 8 bytes become 16 hexadecimal digits, so a name looks like krt_4711_1_ followed by those
    // digits and .tmp.
    const CStringA bytes = NerRandomBytes(8);
    const CStringA random = NerHexEncode(bytes.GetString(), bytes.GetLength());
    CStringW name;
    name.Format(u"krt_%d_%u_%s.tmp", static_cast<int>(::getpid()), ++g_nTempCounter, NerUtf8ToWide(random));
    sPath = folder + u"/" + name;
    const CStringA native = NerPathToNative(sPath);
    // Mode 0600 keeps the downloaded content readable to its owner alone. The descriptor is closed
    // again at once: the file stays behind empty, and the download then fills it by its path.
    const int fd = ::open(native.GetString(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        // errno is saved before the message is built, since the string work in between may change
        // it.
        const int err = errno;
        eErr = kNerErrKindGeneral;
        sErr = u"Cannot create temporary file " + sPath + u": " + NerUtf8ToWide(std::strerror(err));
        return false;
    }
    ::close(fd);
    return true;
}

// The compare program's argument vector from the setting and the two local paths, and the
// parameters' text for the log. False with kind 6 for an unclosed quote.
bool CompareCommand(const CStringW& setting, const CStringW& left, const CStringW& right,
                    std::vector<std::string>& argv, CStringW& shown, DWORD& eErr, CStringW& sErr) {
    argv.clear();
    const CStringA leftA = NerPathToNative(left);
    const CStringA rightA = NerPathToNative(right);
    auto quoted = [](const CStringW& p) { return u"\"" + p + u"\""; };
    // A setting without %1 is taken as a program's path and nothing else. It is not split at
    // blanks, so "/opt/my tools/cmp" stays one path, and the two files follow as the second and
    // third argument.
    if (setting.Find(u"%1") < 0) {
        if (setting.IsEmpty()) {
            // runpad hands its whole command line to /bin/sh: each path goes in single quotes
            // (a quote inside as '\''), so a name is never split or run as shell words.
            auto shellQuoted = [](const CStringA& p) {
                // Example: the path /a/it's becomes '/a/it'\''s'. The quote is closed, an escaped
                // quote is added and a new quote is opened, and the shell joins the three pieces
                // to one word again.
                std::string q = "'";
                for (const char* c = p.GetString(); *c != 0; ++c)
                    q += *c == '\'' ? std::string("'\\''") : std::string(1, *c);
                return q + "'";
            };
            // Beside the running program as the installation puts it, else on PATH.
            CStringW folder;
            NerGetModuleFolder(folder);
            const CStringA beside = NerPathToNative(folder + u"/runpad");
            argv.emplace_back(NerIsExecutableFile(beside.GetString()) ? beside.GetString() : "runpad");
            // The whole diff command is a single argument: argv holds two entries, runpad and
            // "diff '/l/a' '/r/a'".
            argv.emplace_back("diff " + shellQuoted(leftA) + " " + shellQuoted(rightA));
            shown = u"diff " + quoted(left) + u" " + quoted(right);
            return true;
        }
        argv.emplace_back(NerPathToNative(setting).GetString());
        shown = quoted(left) + u" " + quoted(right);
        argv.emplace_back(leftA.GetString());
        argv.emplace_back(rightA.GetString());
        return true;
    }
    CStringW program, params;
    // A quoted program may hold blanks. For "/opt/my cmp" -x %1 %2 the closing quote is at index
    // 12, so the program is the 11 characters between the quotes and the parameters are the rest
    // from index 13 on.
    if (setting[0] == u'"') {
        const int close = setting.FindChar(u'"', 1);
        if (close < 0) {
            eErr = kNerErrKindGeneral;
            sErr = u"Unclosed quote: " + setting;
            return false;
        }
        program = setting.Mid(1, close - 1);
        params = setting.Mid(close + 1);
    } else {
        // The first word of the setting names the program, the rest are its parameters.
        const std::u16string line(setting.GetString());
        std::vector<std::u16string> words = NerSplitProgramArguments<char16_t>(line, true);
        program = CStringW(words.empty() ? u"" : words[0].c_str());
        // The parameters begin at the first blank: cmp -x %1 %2 has it at index 3, which leaves "
        // -x %1 %2". A setting that is one word has no parameters.
        const int space = setting.FindOneOf(u" \t");
        params = space < 0 ? CStringW() : setting.Mid(space);
    }
    argv.emplace_back(NerPathToNative(program).GetString());
    // Each word of the parameters is one argument; a path put in for %1 or %2 stays inside its
    // word whatever characters it holds.
    const std::u16string line(params.GetString());
    for (const std::u16string& word : NerSplitProgramArguments<char16_t>(line, false)) {
        CStringW w(word.c_str());
        std::string arg;
        // Example: the word --l=%1 with the left path "/a b" becomes the single argument --l=/a b.
        // Text already put in is not scanned again, so a "%2" inside the left path stays as it is.
        // A "%" before anything but 1 or 2 is copied unchanged.
        for (int i = 0; i < w.GetLength(); ++i) {
            if (w[i] == u'%' && i + 1 < w.GetLength() && (w[i + 1] == u'1' || w[i + 1] == u'2')) {
                arg += (w[i + 1] == u'1' ? leftA : rightA).GetString();
                ++i;
            } else {
                arg += NerWideToUtf8(w.Mid(i, 1)).GetString();
            }
        }
        argv.push_back(arg);
    }
    // This text is for the log alone, where the paths appear without quotes; the program itself is
    // started from argv.
    shown = params;
    shown.Replace(u"%1", left);
    shown.Replace(u"%2", right);
    shown.TrimLeft();
    return true;
}

// The compare command's program found: a name without a "/" is looked up in PATH. False with the
// text that tells the user what is missing.
bool FindCompareProgram(std::vector<std::string>& argv, DWORD& eErr, CStringW& sErr) {
    std::string program;
    // The order of the tests matters: argv[0] may be read just when argv is not empty.
    if (argv.empty() || argv[0].empty() || !NerFindProgram(argv[0], program)) {
        eErr = kNerErrKindNotFound;
        sErr = u"Cannot start the compare program " + NerUtf8ToWide(argv.empty() ? "" : argv[0].c_str()) +
               u": no program of that name can be run. Choose one in Tools > Program Options > Compare "
               u"Program.";
        return false;
    }
    // The entry is replaced by the path that was found, so the start and its messages name the
    // file that really runs and not the short name from the setting.
    argv[0] = program;
    return true;
}

} // namespace

// A trial run for a setting: the command is built for two made-up paths and its program is looked
// up, but nothing is started and the paths are never opened. It goes through the same two
// functions as a real compare, so both judge a setting alike. DoSpecialOps still looks the program
// up again, since it may have gone by then.
bool KrCheckCompareProgram(const CStringW& setting, CStringW& sErr) {
    std::vector<std::string> argv;
    CStringW shown;
    DWORD eErr = 0;
    return CompareCommand(setting, u"/left", u"/right", argv, shown, eErr, sErr) &&
           FindCompareProgram(argv, eErr, sErr);
}

// Notes a node's path and what lies there on each side, so that the operation can work from these
// and need not go back to the tree. A null node gives an item as its constructor leaves it.
KrChosenItem KrChosenItemOf(const KrSyncTreeNode* node) {
    KrChosenItem item;
    if (node == nullptr)
        return item;
    item.m_sPath = KrSyncNodePath(node);
    for (int side = 0; side < 2; ++side) {
        const KrSyncSideItem& cur = node->m_data.m_cur[side];
        // The order of the tests decides the kind: presence comes first, and a link is recognised
        // before a folder. A link that leads to a folder is thus deleted as a link, and the tree
        // behind it is not touched.
        if (!cur.IsPresentItem())
            item.m_kind[side] = KrChosenKind::Absent;
        else if (cur.IsLink())
            item.m_kind[side] = KrChosenKind::Link;
        else if (cur.IsFolder())
            item.m_kind[side] = KrChosenKind::Folder;
        else
            item.m_kind[side] = KrChosenKind::File;
    }
    return item;
}

// Brings the tree in line with a deletion on one side, for the node and all below it. The other
// side's data stays as it is. Children are handled before their parent, so the sink hears of them
// first.
void KrMarkNodeDeleted(KrSyncTreeNode* node, CbJobProgress* pSink, int side) {
    for (KrSyncTreeNode* child = node->m_pFirstChild; child != nullptr; child = child->m_pNext)
        KrMarkNodeDeleted(child, pSink, side);
    KrSyncNodeData& d = node->m_data;
    KrSideItemMarkAbsent(d.m_cur[side], false);
    // A finished node keeps its action as a record of what was done. For the others the planned
    // action and the user's own choice are dropped, since both were made for an item that is no
    // longer there.
    if (d.m_status != KR_STATUS_DONE) {
        d.m_action = NO_COPY;
        d.m_userAction = USESYSTEM;
    }
    // The sink is optional, and a node without a name, such as the root, is not reported.
    if (pSink != nullptr && !d.m_name.IsEmpty())
        pSink->NotifyNodeChanged(node, true);
}

// Works in three steps: connect each side asked for and delete its stamp files, delete the chosen
// items in order up to the first failure, then save the kept-files databases even after a failure.
// The items' m_bDeleted flags tell afterwards what has gone.
bool CSyncJobFromList::DeleteSelectedItems(int32_t code, CNerArray<KrFileSysPtr>& fs, bool& bClose,
                                           DWORD& eErr, CStringW& sErr) {
    KrStateScanAddTexts();
    bClose = true;
    // Each side is asked for unless the code names the other one: the left code gives {true,
    // false}, the right one {false, true} and the code for both {true, true}.
    const bool asked[2] = {code != SpOp_DeleteSelectedRight, code != SpOp_DeleteSelectedLeft};
    for (int side = 0; side < 2; ++side) {
        if (!asked[side])
            continue;
        {
            // The connection lock is held for the connecting alone and let go before the stamp
            // files are deleted. If the right side cannot be connected, the left side's stamp
            // files may already be gone, but no chosen item has been touched.
            CNerLockGuard hold(&GetConnectLock());
            if (!ConnectSide(side, false, GetProgress(), fs, eErr, sErr))
                return false;
        }
        DeleteStampFiles(side, fs);
    }
    // What the job keeps of a deleted file it keeps of a file the user deletes here too, inside a
    // deleted folder as well; and while it keeps files a side's own state folder, which holds
    // them, is never deleted.
    const bool bRecycle = KeepsReplacedFiles(*this, false);
    bool isProtected[2];
    for (int side = 0; side < 2; ++side)
        isProtected[side] = bRecycle && !KrSideHasNoKrData(*this, side);

    bool ok = true;
    for (size_t i = 0; ok && i < m_chosenItems.size(); ++i) {
        KrChosenItem& chosen = m_chosenItems[i];
        // The root is never an item of its own.
        if (chosen.m_sPath.IsEmpty())
            continue;
        const CStringW& path = chosen.m_sPath;
        for (int side = 0; side < 2; ++side) {
            const KrChosenKind kind = chosen.m_kind[side];
            if (!asked[side] || kind == KrChosenKind::Absent)
                continue;
            KrFileSys* pFS = Side(fs, side);
            // The tree delete writes its own line for each item it deletes.
            bool bLogItem = true;
            // The link is tested first and removed itself; what it points to stays.
            if (kind == KrChosenKind::Link) {
                ok = pFS->DeleteLink(path, eErr, sErr);
            } else if (kind == KrChosenKind::Folder) {
                CStringW name;
                NerGetFileName(name, path);
                if (name.CompareNoCase(u"_krdata_") == 0 && isProtected[side])
                    break;
                // Here the call gets the chosen folder's path and deletes that whole tree, not
                // just state files. With bRecycle set the files inside are kept in the same way as
                // a single file is below.
                ok = KrDeleteStateFiles(*this, side, pFS, path, 0, bRecycle, GetProgress(), eErr, sErr);
                bLogItem = false;
            } else if (bRecycle) {
                ok = KrSaveReplacedFile(*this, side, pFS, path, false, GetProgress(), eErr, sErr);
            } else {
                ok = pFS->DeleteFile(path, eErr, sErr);
            }
            if (!ok)
                break;
            // Set for each side right after its success, so that after a later failure the items
            // that did go can still be told from those that did not.
            chosen.m_bDeleted[side] = true;
            if (bLogItem)
                AddLogLine(0, kLogItemDeleted,
                           CLocalizedString::LookupFormat1(Str_Msg_FileDeleted, pFS->MakeTargetPath(path)) +
                               u"\n");
        }
    }
    // The files kept before a failure are recorded too, so that the clean-up finds them; a file
    // kept under the history's time-stamped name is recorded in the history database.
    for (int side = 0; side < 2; ++side) {
        if (!asked[side])
            continue;
        for (KrKeptKind kind : {KrKeptKind::Recycled, KrKeptKind::History}) {
            // Each database is saved under the lock of its own side and kind, which is let go
            // before the next one is taken.
            CNerLockGuard hold(&KrKeptLock(*this, side, kind));
            DWORD e = 0;
            CStringW t;
            if (KrSaveKeptDB(*this, side, Side(fs, side), kind, e, t))
                continue;
            // The error of the failed deletion is the one the caller should see, so a database
            // failure after it is just logged. If the deletions went well, the database failure
            // becomes the operation's error.
            if (!ok) {
                AddLogLine(1, kLogError, u"Cannot save the kept files' database: " + t + u"\n");
                continue;
            }
            eErr = e;
            sErr = t;
            bClose = false;
            return false;
        }
    }
    return ok;
}

// Tries both places a stamp file can lie in, the side's _krdata_ folder and the local mirror
// folder. A delete that fails is passed over in silence, because a missing stamp is the usual
// case; the log names just the files that were really deleted.
void CSyncJobFromList::DeleteStampFiles(int side, CNerArray<KrFileSysPtr>& fs) {
    DWORD e = 0;
    CStringW t;
    if (KrFileSys* pFS = Side(fs, side)) {
        const CStringW stamp = u"/_krdata_/_insync_v4.krl";
        if (pFS->DeleteFile(stamp, e, t))
            AddLogLine(0, kLogStamp, u"Delete Stamp File " + pFS->MakeTargetPath(stamp) + u"\n");
    }
    CStringW sMirror;
    if (KrSideMirrorFolder(*this, side, sMirror, e, t)) {
        const CStringW local = sMirror + u"/_insync_v4.krl";
        if (NerDeleteFile(local, e, t))
            AddLogLine(0, kLogStamp, u"Delete Stamp File " + local + u"\n");
    }
}

// Clears the mirror folder first and then walks the whole side. Failures do not stop it: they end
// in one log line with the text of the last one, and the stamp files are deleted in either case.
void CSyncJobFromList::DeleteStateFiles(int side, CNerArray<KrFileSysPtr>& fs) {
    DWORD eErr = 0;
    CStringW sErr;
    bool ok = true;
    CStringW sMirror;
    if (KrSideMirrorFolder(*this, side, sMirror, eErr, sErr)) {
        for (const char16_t* name : {u"/_file_state_v4._kr", u"/_file_state._kr"}) {
            DWORD e = 0;
            CStringW t;
            // The folder is checked first and "not found" is accepted, so a mirror that was never
            // made, or that holds just one of the two files, is no error.
            if (NerIsFolderOrLink(sMirror) && !NerDeleteFile(sMirror + name, e, t) &&
                e != kNerErrKindNotFound) {
                eErr = e;
                sErr = t;
                ok = false;
            }
        }
    }
    if (KrFileSys* pFS = Side(fs, side);
        pFS != nullptr && !DeleteStateFilesBelow(pFS, CStringW(), 0, eErr, sErr))
        ok = false;
    if (!ok)
        AddLogLine(1, kLogStateFiles, u"Cannot delete state files: " + sErr + u"\n");
    DeleteStampFiles(side, fs);
}

// The mirror and the side's own folder are deleted independently: a failure at the mirror is
// logged and the side's folder is still tried.
void CSyncJobFromList::DeleteStateFolder(int side, CNerArray<KrFileSysPtr>& fs) {
    // No side log may stay open inside a folder that goes.
    CloseJobLogs();
    DWORD e = 0;
    CStringW t;
    CStringW sMirror;
    if (KrSideMirrorFolder(*this, side, sMirror, e, t) && NerIsFolderOrLink(sMirror) &&
        !KrRecursiveDeleteFolder(sMirror, 0, false, e, t))
        AddLogLine(1, kLogMirrorFolder, u"Cannot delete _krdata_ mirror folder: " + t + u"\n");
    KrFileSys* pFS = Side(fs, side);
    if (pFS == nullptr)
        return;
    NerFileInfo info;
    // Asking first tells a missing folder, which needs no line in the log, from one that cannot be
    // reached, which does.
    if (!pFS->GetInfo(u"/_krdata_", info, e, t)) {
        if (e != kNerErrKindNotFound)
            AddLogLine(1, kLogStateFolder, u"Cannot delete _krdata_ folder: " + t + u"\n");
        return;
    }
    if (!KrDeleteFolderTree(pFS, u"/_krdata_", nullptr, e, t))
        AddLogLine(1, kLogStateFolder, u"Cannot delete _krdata_ folder: " + t + u"\n");
}

bool CSyncJobFromList::DoSpecialOps(CSyncMainWorker& ctx, DWORD& eErr, CStringW& sErr) {
    CNerArray<KrFileSysPtr>& fs = ctx.m_fs;
    // The code is read once, so each test below sees the same operation even if the shared value
    // changes meanwhile.
    const int32_t code = m_eDoSpecialOps.load();
    NerMainLog().Printf(u"Job '%s': Special Ops thread started by user\n", m_options.Name);
    MakeJobLogName(CStringW(u".user-oper"), g_bUnattendedRunner.load(), false);
    if (!m_lock_list.IsEmpty())
        NerAssertReport(kSource, 100, 0, u"pJob->m_lock_list.IsEmpty()", 1);
    for (CSyncJobSide& side : m_sides)
        side.m_changedEntries.RemoveAll();
    // What the user is shown at the end is this operation's: a key stored at an analysis before
    // is not told again.
    ClearRunNotices();
    bool result = false;
    const OpText text = TextOf(code);

    if (code == SpOp_DeleteSelectedLeft || code == SpOp_DeleteSelectedRight ||
        code == SpOp_DeleteSelectedBoth) {
        SetProgressPercent(0, u"** " + CStringW(text.title), false);
        bool bClose = true;
        // This call connects just the sides the code asks for, while the other operations connect
        // through ReconnectSides first.
        result = DeleteSelectedItems(code, fs, bClose, eErr, sErr);
        if (!bClose)
            return false;
    } else if (code == SpOp_Compare) {
        SetProgressPercent(0, u"** " + CStringW(text.title), false);
        result = ReconnectSides(fs, false, eErr, sErr);
        for (size_t i = 0; result && i < m_chosenItems.size(); ++i) {
            const KrChosenItem& chosen = m_chosenItems[i];
            if (chosen.m_sPath.IsEmpty())
                continue;
            const CStringW& path = chosen.m_sPath;
            CStringW full[2], local[2];
            for (int side = 0; side < 2; ++side)
                full[side] = Side(fs, side)->MakeTargetPath(path);
            AddLogLine(0, kLogComparing, u"Comparing " + full[0] + u" to " + full[1] + u"\n");
            // A pair with a side missing is logged and skipped without failing the operation; the
            // next chosen item is still compared.
            if (chosen.m_kind[0] == KrChosenKind::Absent || chosen.m_kind[1] == KrChosenKind::Absent) {
                AddLogLine(0, kLogCompareMissing, CStringW(u"Left or/and Right file(s) not exist(s)\n"));
                continue;
            }
            for (int side = 0; side < 2 && result; ++side) {
                KrFileSys* pFS = Side(fs, side);
                // When the file system answers true here, the side's full path serves directly as
                // the local path and nothing is downloaded. Otherwise the file is fetched into a
                // temporary file, whose path takes its place.
                if (pFS->GetFSpropBool(20)) {
                    local[side] = full[side];
                    continue;
                }
                bool bFolder = false;
                if (!pFS->IsConnected()) {
                    sErr = u"File system is not ready";
                    result = false;
                } else if (!pFS->IsFolder(path, bFolder, eErr, sErr)) {
                    sErr = u"Cannot check item: " + full[side];
                    result = false;
                } else if (bFolder) {
                    // Just a side that would need a download refuses a folder. A folder on a side
                    // used in place goes to the compare program as it is.
                    sErr = u"Cannot diff remote folder: " + full[side];
                    result = false;
                } else if (!MakeCompareTempFile(local[side], eErr, sErr) ||
                           !KrDownloadFileToFile(pFS, path, local[side], -1, eErr, sErr)) {
                    result = false;
                }
            }
            if (!result)
                break;
            std::vector<std::string> argv;
            CStringW shown;
            if (!CompareCommand(g_SyncLibOptions.m_sCompareProgram, local[0], local[1], argv, shown, eErr,
                                sErr))
                return false;
            // A compare that cannot start fails, so the view tells the user who waits for it.
            if (!FindCompareProgram(argv, eErr, sErr)) {
                result = false;
                break;
            }
            pid_t pid = -1;
            // The return value is an error number as strerror takes it: 0 means the program was
            // started. The loop then goes on, so each chosen pair gets a program of its own.
            if (const int rc = NerSpawnProgram(argv, NerChildStdio{true, -1, -1}, true, pid); rc != 0) {
                AddLogLine(1, kLogCompareFailed,
                           u"Error executing " + NerUtf8ToWide(argv[0].c_str()) + u": " + shown + u"\n");
                eErr = kNerErrKindGeneral;
                sErr = u"Cannot start the compare program " + NerUtf8ToWide(argv[0].c_str()) + u": " +
                       NerUtf8ToWide(std::strerror(rc));
                result = false;
                break;
            }
            AddLogLine(0, kLogCompare, u"Compare: " + shown + u"\n");
        }
    } else if (text.title != nullptr) {
        SetProgressPercent(0, u"** " + CStringW(text.title), false);
        result = ReconnectSides(fs, false, eErr, sErr);
        // The header is written once the connection stands, so a failed connection leaves an error
        // line in the log but no header.
        if (result) {
            AddLogLine(0, kLogHeader, CStringW(text.header) + u"\n");
            // The steps in these cases log their own failures and leave result alone, so an
            // operation that could not delete some files still returns true. The log tells what
            // was left.
            switch (code) {
            case SpOp_DeleteStateFiles:
                DeleteStateFiles(0, fs);
                DeleteStateFiles(1, fs);
                break;
            case SpOp_DeleteRecycledAndHistory:
                for (int side = 0; side < 2; ++side) {
                    DWORD e = 0;
                    CStringW t;
                    if (!DeleteKeptFolders(*this, side, Side(fs, side), e, t))
                        AddLogLine(1, kLogError, u"Cannot delete Recycled and History files: " + t + u"\n");
                }
                for (int side = 0; side < 2; ++side) {
                    {
                        // The inner block lets go of the recycled lock before the history lock is
                        // taken, so this thread never holds both here and no lock order arises
                        // between them.
                        CNerLockGuard hold(&KrKeptLock(*this, side, KrKeptKind::Recycled));
                        KrDeleteRecycledDB(*this, side, Side(fs, side));
                    }
                    CNerLockGuard hold(&KrKeptLock(*this, side, KrKeptKind::History));
                    KrDeleteHistoryDB(*this, side, Side(fs, side));
                }
                UpdateSidesStatus(fs);
                break;
            case SpOp_DeleteStateFolderLeft:
            case SpOp_DeleteStateFolderRight:
            case SpOp_DeleteStateFolders:
                // The left code passes the first test alone, the right code the second alone, and
                // the code for both sides passes both.
                if (code != SpOp_DeleteStateFolderRight)
                    DeleteStateFolder(0, fs);
                if (code != SpOp_DeleteStateFolderLeft)
                    DeleteStateFolder(1, fs);
                UpdateSidesStatus(fs);
                break;
            case SpOp_Cleanup:
                for (int side = 0; side < 2; ++side) {
                    DWORD e = 0;
                    CStringW t;
                    // If the recycled clean-up of a side fails, its history clean-up is not tried,
                    // and the log line gives that first failure. The other side is still handled.
                    if (!KrCleanupRecycled(*this, side, Side(fs, side), e, t) ||
                        !KrCleanupHistory(*this, side, Side(fs, side), e, t))
                        AddLogLine(1, kLogError, u"Cannot clean up Recycled and History files: " + t + u"\n");
                }
                UpdateSidesStatus(fs);
                break;
            case SpOp_DeleteCleanupMarkers:
                for (int side = 0; side < 2; ++side) {
                    DWORD e = 0;
                    CStringW t;
                    // The marker lies in the mirror folder for a side without its own _krdata_
                    // folder, else in that folder. A marker that cannot be deleted, for instance
                    // because there is none, is not reported.
                    if (KrSideHasNoKrData(*this, side)) {
                        CStringW sMirror;
                        if (KrSideMirrorFolder(*this, side, sMirror, e, t) &&
                            NerDeleteFile(sMirror + u"/_cleanup.krs", e, t))
                            AddLogLine(0, kLogMarker, u"Deleted " + sMirror + u"/_cleanup.krs\n");
                    } else {
                        KrFileSys* pFS = Side(fs, side);
                        // The file system can supply its own extension for the marker; if it gives
                        // none, the name is /_krdata_/_cleanup.krs.
                        CStringW ext = pFS->GetFsString(3);
                        if (ext.IsEmpty())
                            ext = u".krs";
                        const CStringW marker = u"/_krdata_/_cleanup" + ext;
                        if (pFS->DeleteFile(marker, e, t))
                            AddLogLine(0, kLogMarker, u"Deleted " + pFS->MakeTargetPath(marker) + u"\n");
                    }
                }
                break;
            default:
                break;
            }
        }
    }

    if (!result)
        AddLogLine(1, kLogError, sErr + u"\n");
    AddLogLine(0, kLogDone, CStringW(u"===== Done =====\n"));
    AddLogLine(0, kLogDone, CStringW(u"\n"));
    CloseJobLogs();
    // The program log's file is complete on disk now; the log stays on, so that the next line
    // (of the program, or of another job's run still under way) opens it again.
    NerMainLog().CloseFile(true);
    for (int side = 0; side < 2; ++side) {
        KrFileSys* pFS = Side(fs, side);
        DWORD e = 0;
        CStringW t;
        // A failed flush is logged and shown as progress text but does not change the result. The
        // flush has to come before CloseSides below, while the file systems are still open.
        if (pFS != nullptr && !pFS->Flush(e, t)) {
            const CStringW line = u"Cannot Commit: " + t;
            AddLogLine(1, kLogCommit, line + u"\n");
            SetProgressPercent(0, line, false);
        }
    }
    ctx.CloseSides();
    return result;
}

} // namespace NER
