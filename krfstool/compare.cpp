// krfstool's commands on whole items: compare, replicate (a deep copy, times carried and shifted)
// and timeshift (local times moved by hours).
#include <sys/stat.h>

#include <deque>
#include <vector>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/core/KrFsUtil.h"
#include "krfstool/krfstool.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "synclib/engine/sync-job.h"

namespace NER {

// The result is 0 for the same and 1 for everything else, so the number alone does not tell a
// mismatch from a failed connection; the printed line does. The checks go from kind to size to
// time, and the first difference found ends the command.
int KrfstoolCmdCompare(const KrfstoolWords& words) {
    if (words.GetCount() < 3) {
        NerConsolePrintf(u"\nUSAGE: krfstool compare <url1> <url2>\n");
        return 1;
    }
    // Both items are looked up before anything is compared. A failure on the first returns from
    // within the loop, so the second file system is then not connected at all.
    NerFileInfo info[2];
    KrFileSysPtr fs[2];
    for (int i = 0; i < 2; ++i) {
        KrConnectInfo conn;
        CStringW item, sErr;
        DWORD eErr = 0;
        // Word 0 is the command itself, so pass 0 reads words[1] and pass 1 reads words[2].
        const CStringW url = words[static_cast<uint32_t>(i + 1)];
        if (!KrfstoolParseUrl(url, conn, item, sErr)) {
            NerConsolePrintf(u"FAILED: %s\n", sErr);
            return 1;
        }
        // The parsed URL is split in two: the file system is made and connected from the
        // connection's part, and the item's name is what GetInfo is asked about afterwards. The
        // messages print the typed URL through NerMaskUrlPasswords, as it may carry a password.
        fs[i] = KrCreateFileSysForUrl(conn.m_sUrl);
        if (!fs[i]) {
            NerConsolePrintf(u"FAILED: Don't have file system for '%s'\n", NerMaskUrlPasswords(url));
            return 1;
        }
        if (!fs[i]->Connect(conn, KrfstoolProgress(), eErr, sErr)) {
            NerConsolePrintf(u"FAILED: Failed to connect for '%s': '%s'\n", NerMaskUrlPasswords(url), sErr);
            return 1;
        }
        if (!fs[i]->GetInfo(item, info[i], eErr, sErr)) {
            NerConsolePrintf(u"FAILED: Failed to retrieve info of '%s': '%s'\n", NerMaskUrlPasswords(url),
                             sErr);
            return 1;
        }
    }
    // A link counts as neither file nor folder here, so the two kind checks below let a pair with
    // a link in it pass.
    const bool file0 = info[0].m_bFile && !info[0].m_bLink;
    const bool file1 = info[1].m_bFile && !info[1].m_bLink;
    const bool folder0 = info[0].IsFolderNotLink();
    const bool folder1 = info[1].IsFolderNotLink();
    if (file0 && folder1) {
        NerConsolePrintf(u"MISMATCH: First item = file, second item = folder\n");
        return 1;
    }
    if (folder0 && file1) {
        NerConsolePrintf(u"MISMATCH: First item = folder, second item = file\n");
        return 1;
    }
    // Sizes are looked at for a plain file only; two folders go straight on to their times.
    if (file0 && info[0].m_nSize != info[1].m_nSize) {
        NerConsolePrintf(u"MISMATCH: Size, first item: %s (%s bytes), second item: %s (%s bytes)\n",
                         KrfstoolSizeShort(info[0].m_nSize), NerFormatInt64(info[0].m_nSize),
                         KrfstoolSizeShort(info[1].m_nSize), NerFormatInt64(info[1].m_nSize));
        return 1;
    }
    // The times must be equal to the unit: there is no tolerance for file systems that round them,
    // so a copy whose time was rounded by one second is a mismatch.
    if (info[0].m_nModTime != info[1].m_nModTime) {
        NerConsolePrintf(u"MISMATCH: Modification time, first item %s, second item %s\n",
                         KrfstoolTimeText(info[0].m_nModTime, true),
                         KrfstoolTimeText(info[1].m_nModTime, true));
        return 1;
    }
    // The verdict is said also when it is good: silence would look like a command that did nothing.
    const CStringW modified = KrfstoolTimeText(info[0].m_nModTime, true);
    // The verdict claims no more than was checked. The last branch takes what is left over, such
    // as two links, and speaks of the times alone.
    if (file0)
        NerConsolePrintf(u"SAME: both items are files of %s (%s bytes), modified %s\n",
                         KrfstoolSizeShort(info[0].m_nSize), NerFormatInt64(info[0].m_nSize), modified);
    else if (folder0 && folder1)
        NerConsolePrintf(u"SAME: both items are folders, modified %s (their contents are not compared)\n",
                         modified);
    else
        NerConsolePrintf(u"SAME: both items were modified %s\n", modified);
    return 0;
}

namespace {

void ReplicateUsage() {
    NerConsolePrintf(
        u"\nUSAGE: krfstool replicate <source-url> <destination-url> [--silent] [--remove-target] "
        u"[--time-shift=[+|-]N]\n");
    NerConsolePrintf(u"\nMakes a deep copy of source folder <source-url> in <destination-url>\n");
    NerConsolePrintf(u"File/folder creation/modification times are copied, if possible\n");
    NerConsolePrintf(u"--silent option will cancel any output except for fatal errors\n");
    NerConsolePrintf(u"--remove-target will remove target folder if it exists (take care!)\n");
    NerConsolePrintf(
        u"--time-shift=[+|-]N will shift file creation/modification time by N hours (positive or "
        u"negative)\n\n");
    NerConsolePrintf(u"Example: krfstool replicate file:///c:/temp file:///c:/target\n");
    NerConsolePrintf(u"will create a folder c:\\target\\temp and copy c:\\temp contents into it\n\n");
}

// The leading digits of the text (at least one) as hours.
bool LeadingHours(const CStringW& text, int& hours) {
    // At least one digit must come first, so a sign has to be taken off by the caller. What
    // follows the digits is ignored: "12h" gives 12. On false the hours are left as they were.
    if (text.IsEmpty() || text[0] < u'0' || text[0] > u'9')
        return false;
    int64_t v = 0;
    for (int i = 0; i < text.GetLength() && text[i] >= u'0' && text[i] <= u'9'; ++i) {
        v = v * 10 + (text[i] - u'0');
        // The limit is tested after each digit, so a long row of digits stops the loop long before
        // the 64-bit value could overflow, and the result fits an int. 1000000 is still taken,
        // 1000001 is refused.
        if (v > 1000000)
            return false;
    }
    hours = static_cast<int>(v);
    return true;
}

// Makes the folder the file system was connected at, and the folders above it; a wrapping
// file system's are made on its target.
bool MakeDestination(KrFileSys* fs, DWORD& eErr, CStringW& sErr) {
    // A wrapping file system has a target below it, and the folders have to be made there; one
    // without a target makes them itself.
    KrFileSys* holder = fs->GetTargetFileSys() != nullptr ? fs->GetTargetFileSys() : fs;
    // The root is read first, because the next step empties the holder's root directory. From that
    // empty root the whole path can be made, parents included, and at the end the file system is
    // put back on the folder. The chain stops at the first step that fails, with that step's error
    // in eErr and sErr.
    const CStringW root = KrGetUrlRootPath(fs);
    return holder->SetRootDir(CStringW(), eErr, sErr) && KrMakeFolderPath(holder, root, false, eErr, sErr) &&
           fs->SetRootDir(root, eErr, sErr);
}

} // namespace

// Returns 0 when all was copied, 2 when a source folder cannot be listed and 1 for the other
// failures. Nothing is rolled back: a failure during the copy leaves the target with what it had
// got by then.
int KrfstoolCmdReplicate(const KrfstoolWords& words) {
    if (words.GetCount() < 3) {
        ReplicateUsage();
        return 1;
    }
    bool silent = false, removeTarget = false;
    int shiftHours = 0;
    // Words 1 and 2 are the URLs, so options start at word 3. An unknown one ends the command
    // before anything is connected, and a repeated time shift replaces the earlier one.
    for (uint32_t i = 3; i < words.GetCount(); ++i) {
        const CStringW word = words[i];
        if (word.CompareNoCase(u"--silent") == 0) {
            silent = true;
        } else if (word.CompareNoCase(u"--remove-target") == 0) {
            removeTarget = true;
        } else if (word.StartsWith(u"--time-shift=")) {
            // 13 is the length of "--time-shift=". For "--time-shift=-5" the rest is "-5": the
            // sign is remembered and cut off, LeadingHours reads 5, and the shift becomes -5. As
            // just one sign is cut, "+-5" is refused for not starting with a digit.
            CStringW rest = word.Mid(13);
            if (rest.IsEmpty()) {
                NerConsolePrintf(u"FAILED: empty time shift value\n");
                return 1;
            }
            bool negative = false;
            if (rest[0] == u'+') {
                rest = rest.Mid(1);
            } else if (rest[0] == u'-') {
                rest = rest.Mid(1);
                negative = true;
            }
            if (rest.IsEmpty()) {
                NerConsolePrintf(u"FAILED: bad time shift value\n");
                return 1;
            }
            if (!LeadingHours(rest, shiftHours)) {
                NerConsolePrintf(u"FAILED: bad time shift value '%s'\n", rest);
                return 1;
            }
            if (negative)
                shiftHours = -shiftHours;
        } else {
            NerConsolePrintf(u"FAILED: Unrecognized option '%s'\n", word);
            return 1;
        }
    }
    KrFileSysPtr src, dst;
    CStringW targetName, dstName, sErr;
    DWORD eErr = 0;
    if (!KrfstoolFindFileSys(words[1], src, targetName, eErr, sErr)) {
        NerConsolePrintf(u"FAILED: connecting source: %s\n", sErr);
        return 1;
    }
    NerFileInfo info;
    // The empty name asks for the folder the file system is connected at, here the source folder
    // itself.
    if (!src->GetInfo(CStringW(), info, eErr, sErr)) {
        NerConsolePrintf(u"FAILED: Failed to retrieve attributes of '%s': '%s'\n",
                         NerMaskUrlPasswords(words[1]), sErr);
        return 1;
    }
    if (!info.m_bFolder) {
        NerConsolePrintf(u"FAILED: Source folder '%s' is not a folder\n", NerMaskUrlPasswords(words[1]));
        return 1;
    }
    if (!KrfstoolFindFileSys(words[2], dst, dstName, eErr, sErr)) {
        NerConsolePrintf(u"FAILED: connecting destination: %s\n", sErr);
        return 1;
    }
    // Only an error of the not-found kind leads to making the folder; any other one, such as a
    // refused access, is reported as it is. After the making, the info is asked for again, since
    // the folder check below needs it filled in.
    if (!dst->GetInfo(CStringW(), info, eErr, sErr)) {
        // A destination that is not there yet is made, with the folders above it.
        if (eErr != kNerErrKindNotFound || !MakeDestination(dst.Get(), eErr, sErr) ||
            !dst->GetInfo(CStringW(), info, eErr, sErr)) {
            NerConsolePrintf(u"FAILED: Failed to retrieve attributes of '%s': '%s'\n",
                             NerMaskUrlPasswords(words[2]), sErr);
            return 1;
        }
        if (!silent)
            NerConsolePrintf(u"Destination folder created: %s\n", NerMaskUrlPasswords(words[2]));
    }
    if (!info.m_bFolder) {
        NerConsolePrintf(u"FAILED: Destination folder '%s' is not a folder\n", NerMaskUrlPasswords(words[2]));
        return 1;
    }
    const CStringW target = targetName;
    {
        // Not finding the target is the normal case here, so its error goes into variables of its
        // own and stays out of eErr and sErr.
        DWORD e = 0;
        CStringW s;
        if (dst->GetInfo(target, info, e, s)) {
            // Without the option an existing target is refused, whether file or folder, so a
            // replica is not mixed with what was there before.
            if (!removeTarget) {
                NerConsolePrintf(u"FAILED: Target folder already exists\n");
                return 1;
            }
            if (!silent)
                NerConsolePrintf(u"WARNING: Will remove existing target folder\n");
            if (!KrDeleteFolderTree(dst.Get(), target, nullptr, eErr, sErr)) {
                NerConsolePrintf(u"FAILED: Failed to remove existing target folder: %s\n", sErr);
                return 1;
            }
        }
    }
    // The walk below makes the subfolders it meets but not the top one, so the top one must exist
    // before the first item is copied.
    if (!dst->MakeFolder(target, eErr, sErr)) {
        NerConsolePrintf(u"FAILED: Failed to create replication root: '%s'\n", sErr);
        return 1;
    }
    // Times are set after each copy where the copy does not keep them, and wherever a shift was
    // asked for: a copy that keeps the times would carry them unshifted.
    const bool canSet = src->GetFSpropBool(kKrPropSetModTime) && dst->GetFSpropBool(kKrPropSetModTime);
    const bool copyKeeps =
        src->GetFSpropBool(kKrPropMoveKeepsModTime) && dst->GetFSpropBool(kKrPropMoveKeepsModTime);
    // Without a shift, times that cannot be set are no error: the files then keep whatever times
    // the copy gave them.
    if (shiftHours != 0 && !canSet) {
        // The URL named is the side in the way: the source when the destination can set times,
        // otherwise the destination, also when neither can.
        NerConsolePrintf(
            u"FAILED: the time shift cannot be applied: modification times cannot be set on %s\n",
            NerMaskUrlPasswords(words[dst->GetFSpropBool(kKrPropSetModTime) ? 1 : 2]));
        return 1;
    }
    // With no shift and a copy that keeps times, nothing is set. With no shift and a copy that
    // loses them, they are set unchanged. With a shift they are set in either case.
    const bool setTimes = canSet && (shiftHours != 0 || !copyKeeps);
    // Widened before the multiplication: the largest shift, 1000000 hours, is 3600000000 seconds,
    // more than a 32-bit int holds.
    const int64_t shift = static_cast<int64_t>(shiftHours) * 3600;
    if (!silent)
        NerConsolePrintf(u"Starting replication\n");
    // Folders still to be listed, as paths relative to the source folder; the empty text is that
    // folder itself. The walk goes level by level, and a folder is made on the destination when it
    // is found, so it exists before its own contents are copied.
    std::deque<CStringW> queue;
    queue.push_back(CStringW());
    while (!queue.empty()) {
        const CStringW folder = queue.front();
        CNerList<NerFileInfo> items;
        if (!src->ListDir(folder, items, eErr, sErr)) {
            NerConsolePrintf(u"FAILED: Cannot list '%s': %s\n", folder.IsEmpty() ? CStringW(u"/") : folder,
                             sErr);
            return 2;
        }
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& item = items.GetNext(pos);
            // A name that is not one component would put the copy outside the target.
            if (!KrfstoolCheckName(item.m_sName, eErr, sErr)) {
                NerConsolePrintf(u"FAILED: Refused item of '%s': %s\n",
                                 folder.IsEmpty() ? CStringW(u"/") : folder, sErr);
                return 1;
            }
            // Paths start with a slash, so the target's name can be put straight before them:
            // "temp" and "/a/b.txt" give "temp/a/b.txt".
            const CStringW path = folder + u"/" + item.m_sName;
            if (!silent)
                NerConsolePrintf(u"%s\n", path);
            // What is not a real folder, a link to one included, goes on to the file copy and is
            // not entered, so a link back to a parent cannot make the walk endless.
            if (item.IsFolderNotLink()) {
                queue.push_back(path);
                if (!dst->MakeFolder(target + path, eErr, sErr)) {
                    NerConsolePrintf(u"FAILED: Failed to create folder '%s': %s\n", item.m_sName, sErr);
                    return 1;
                }
                continue;
            }
            LONGLONG length = item.m_nSize;
            if (!KrCopyFileBetweenFs(src.Get(), path, dst.Get(), target + path, CStringW(), length, eErr,
                                     sErr)) {
                NerConsolePrintf(u"FAILED: Failed to copy file '%s': %s\n", item.m_sName, sErr);
                return 1;
            }
            if (setTimes) {
                DWORD mod = 0, cre = 0;
                if (!src->GetFileModTime(path, mod, cre, eErr, sErr)) {
                    NerConsolePrintf(u"FAILED: Failed to get mod time on file '%s': %s\n", item.m_sName,
                                     sErr);
                    return 1;
                }
                // The sum is made in 64 bits because the shift may be negative: 1700000000 shifted
                // by -2 hours is 1700000000 - 7200 = 1699992800.
                const DWORD newMod = static_cast<DWORD>(static_cast<int64_t>(mod) + shift);
                // A creation time of 0 is passed on as 0: adding the shift would turn it into a
                // date the source did not give.
                const DWORD newCre = cre == 0 ? 0 : static_cast<DWORD>(static_cast<int64_t>(cre) + shift);
                if (!dst->SetFileModTime(target + path, newMod, newCre, eErr, sErr)) {
                    NerConsolePrintf(u"FAILED: Failed to set mod time on file '%s': %s\n", item.m_sName,
                                     sErr);
                    return 1;
                }
            }
        }
        // The folder leaves the queue after all its items are done; the subfolders found meanwhile
        // stand behind it, so an empty queue means the whole tree was walked.
        queue.pop_front();
    }
    if (!silent) {
        // A shift that got this far was applied, since one that cannot be was refused before the
        // walk. When times were neither set nor kept by the copy, nothing is said about them.
        if (shift != 0)
            NerConsolePrintf(
                u"Modification times were shifted by %+d hours; creation times cannot be set here "
                u"and are left as the destination made them\n",
                shiftHours);
        else if (setTimes || copyKeeps)
            NerConsolePrintf(
                u"Modification times were carried; creation times cannot be set here and are left "
                u"as the destination made them\n");
        NerConsolePrintf(u"All done\n");
    }
    return 0;
}

namespace {

void TimeshiftUsage(bool bCompensate) {
    if (bCompensate)
        NerConsolePrintf(
            u"\nUSAGE: krfstool timeshift <local-path> <time-shift-hours>|compensate [<source-offset>] "
            u"[<dest-offset>]\n");
    else
        NerConsolePrintf(
            u"\nUSAGE: krfstool timeshift <local-path> <time-shift-hours>|compensate [<source-offset>] "
            u"[<dest-offset>] [--silent]\n");
}

// "+0300", "-0500", "0100": the hours with their sign; false for another form.
bool ParseOffset(const CStringW& word, const char* name, int& hours, bool& bSuffix) {
    // The flag tells the caller why a word was refused: false when it does not end in "00", true
    // when the part before it is no number. Offsets are whole hours, so "+0530" is refused.
    bSuffix = word.EndsWith(u"00");
    if (!bSuffix)
        return false;
    // For "-0500" the cut leaves "-05", the sign is taken off, "05" is read as 5, and the hours
    // are -5. A bare "00" leaves nothing and is refused. The hours are written on success only.
    CStringW rest = word.Left(word.GetLength() - 2);
    int sign = 1;
    if (rest.StartsWith(u"-")) {
        rest = rest.Mid(1);
        sign = -1;
    }
    if (rest.StartsWith(u"+"))
        rest = rest.Mid(1);
    int32_t v = 0;
    DWORD e = 0;
    CStringW s;
    if (rest.IsEmpty() || !KrParseInt32(rest, name, v, e, s) || rest.Find(u" ") >= 0)
        return false;
    hours = sign * v;
    return true;
}

} // namespace

// The shift is either a plain number of hours or, after "compensate", the difference of two
// offsets; from there on both forms run the same code. Returns 0 when done or when there is
// nothing to shift, 1 otherwise.
int KrfstoolCmdTimeshift(const KrfstoolWords& words) {
    if (words.GetCount() < 3) {
        TimeshiftUsage(false);
        return 1;
    }
    const CStringW path = words[1];
    if (path.IsEmpty()) {
        NerConsolePrintf(u"FAILED: Empty path specified\n");
        return 1;
    }
    NerFileInfo info;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerGetFileInfo(path, info, eErr, sErr)) {
        NerConsolePrintf(u"FAILED: Bad path: err=%s\n", sErr);
        return 1;
    }
    bool silent = false;
    // The option is looked for in all words after the hours, and other words are passed over
    // without an error.
    for (uint32_t i = 3; i < words.GetCount(); ++i)
        if (CStringW(words[i]).CompareNoCase(u"--silent") == 0)
            silent = true;
    int shift = 0;
    const CStringW hoursWord = words[2];
    if (hoursWord.CompareNoCase(u"compensate") != 0) {
        CStringW digits = hoursWord;
        bool negative = false;
        // The minus is taken off before parsing and put back at the end, so "-3" is read as 3 and
        // gives -3.
        if (digits.StartsWith(u"-")) {
            digits = digits.Mid(1);
            negative = true;
        }
        int32_t v = 0;
        // The number must end at the end of the text, and a '+' sign is no number here.
        if (digits.IsEmpty() || digits.FindOneOf(u"+ \n") >= 0 ||
            !KrParseInt32(digits, "nHours", v, eErr, sErr)) {
            // The tests before the parser can refuse the text without a message of their own, so
            // one is made here.
            if (sErr.IsEmpty())
                sErr.Format(u"bad int32 number in nHours: %s", digits);
            NerConsolePrintf(u"FAILED: Bad timeshift value: err=%s\n", sErr);
            return 1;
        }
        shift = negative ? -v : v;
    } else {
        // Both offsets are read below as words 3 and 4, so both have to be there.
        if (words.GetCount() < 5) {
            TimeshiftUsage(true);
            return 1;
        }
        int source = 0, dest = 0;
        bool suffix = false;
        if (!ParseOffset(words[3], "nSourceOffset", source, suffix)) {
            if (!suffix)
                NerConsolePrintf(u"FAILED: Bad source-offset %s, should look like: +|-0N00\n", words[3]);
            else
                NerConsolePrintf(u"FAILED: Bad source-offset: %s\n", words[3]);
            return 1;
        }
        if (!ParseOffset(words[4], "nDestOffset", dest, suffix)) {
            if (!suffix)
                NerConsolePrintf(u"FAILED: Bad dest-offset %s, should look like: +|-0N00\n", words[4]);
            else
                NerConsolePrintf(u"FAILED: Bad dest-offset: %s\n", words[4]);
            return 1;
        }
        // The shift takes times from the source's offset to the destination's: from +0300 to +0100
        // it is 1 - 3 = -2, two hours back.
        shift = dest - source;
    }
    // Equal offsets or a typed 0 end here as a success, before any time is written.
    if (shift == 0) {
        if (!silent)
            NerConsolePrintf(u"No time shift compensation is necessary\n");
        return 0;
    }
    if (!silent) {
        NerConsolePrintf(u"Will shift all times by %d hours\n", shift);
        // Linux has no call that sets a birth time.
        NerConsolePrintf(u"Modification times are shifted; creation times cannot be set here and are left\n");
    }
    const int64_t seconds = static_cast<int64_t>(shift) * 3600;
    // A single file takes its new time from the info read at the start, and no walk is needed.
    if (!info.m_bFolder) {
        if (!KrfstoolSetLocalModTime(path, static_cast<int64_t>(info.m_nModTime) + seconds, eErr, sErr)) {
            NerConsolePrintf(u"FAILED to set time: err=%s\n", sErr);
            return 1;
        }
        return 0;
    }
    std::deque<CStringW> queue;
    queue.push_back(path);
    // Folders with their new times, worked out from the listing that showed them: a folder at
    // 10000 shifted by one hour is kept as 13600. They are set once the walk is over, so none of
    // the walk's work inside a folder comes after its time is set.
    std::vector<std::pair<CStringW, int64_t>> folders;
    while (!queue.empty()) {
        // A copy, not a reference: the next line removes the element, and the path is still needed
        // for the listing and the names below.
        const CStringW folder = queue.front();
        queue.pop_front();
        CNerList<NerFileInfo> items;
        if (!NerReadFolder(folder, items, eErr, sErr)) {
            NerConsolePrintf(u"FAILED to set time for %s: err=%s\n", folder, sErr);
            return 1;
        }
        for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
            const NerFileInfo& item = items.GetNext(pos);
            if (item.m_bLink)
                continue; // links are neither changed nor entered
            const CStringW full = folder + u"/" + item.m_sName;
            const int64_t mod = static_cast<int64_t>(item.m_nModTime) + seconds;
            if (item.m_bFolder) {
                queue.push_back(full);
                folders.emplace_back(full, mod);
                continue;
            }
            if (!silent)
                NerConsolePrintf(u"Setting file time:\t%s\n", full);
            // A failure stops the run with the files before this one already shifted and no folder
            // time set yet. The shift is relative, so running the command again would move those
            // files a second time.
            if (!KrfstoolSetLocalModTime(full, mod, eErr, sErr)) {
                NerConsolePrintf(u"FAILED to set time for %s: err=%s\n", full, sErr);
                return 1;
            }
        }
    }
    // In the order found, so a parent's time is set before those of the folders in it.
    for (const auto& folder : folders) {
        if (!silent)
            NerConsolePrintf(u"Setting folder time:\t%s\n", folder.first);
        if (!KrfstoolSetLocalModTime(folder.first, folder.second, eErr, sErr)) {
            NerConsolePrintf(u"FAILED to set time for %s: err=%s\n", folder.first, sErr);
            return 1;
        }
    }
    return 0;
}

} // namespace NER
