// krfstool's sequence files: one file-system operation per line, run in order against the file
// system the sequence connects, and the generator of reproducible local files (GenFiles).
#include <vector>

#include "krfilesys/core/KrCopyRoutines.h"
#include "krfilesys/core/KrWholeFile.h"
#include "krfstool/krfstool.h"
#include "portable/base/ner-base.h"
#include "portable/system/ner-file.h"
#include "portable/system/ner-fileinfo.h"
#include "portable/system/ner-number.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-temp.h"
#include "portable/system/ner-textconv.h"
#include "portable/system/ner-time.h"
#include "synclib/engine/item-states.h"

namespace NER {

namespace {

constexpr DWORD kGenInts = 32768;

bool Fail(CStringW& sErr, const CStringW& text) {
    sErr = text;
    return false;
}

// A signed 32-bit decimal: an optional "-", digits, then the end, a blank or LF.
bool ParseInt32W(const CStringW& text, int32_t& value) {
    DWORD e = 0;
    CStringW s;
    return KrParseInt32(text, "operand", value, e, s);
}

bool LocalPath(const CStringW& in, CStringW& out, CStringW& sErr) {
    CStringW p = in;
    NerToPortablePathNoCheck(p);
    return KrfstoolLocalFullPath(p, out, sErr);
}

} // namespace

bool KrfstoolGenFiles(const CStringW& sPattern, uint64_t nSize, int32_t nCount, int32_t nSeed, DWORD& eErr,
                      CStringW& sErr) {
    KrfstoolRand rand(static_cast<uint32_t>(nSeed));
    std::vector<uint32_t> ints(kGenInts);
    std::vector<unsigned char> bytes(kGenInts * 4);
    if (nCount <= 0) {
        sErr.Empty();
        return false;
    }
    for (int32_t j = 0; j < nCount; ++j) {
        // A pattern that says where the number goes ("g%d.bin") gets it there; any other gets it
        // after a "-" at its end.
        CStringW name = sPattern;
        CStringW number;
        number.Format(u"%d", j);
        if (name.Replace(u"%d", number.GetString()) == 0)
            name.Format(u"%s-%d", sPattern, j);
        CNerFile file;
        if (!file.OpenWrite(name, false, 0644, eErr, sErr))
            return false;
        uint64_t written = 0;
        for (;;) {
            const uint64_t left = nSize - written;
            const DWORD chunk = static_cast<DWORD>(left < kGenInts * 4 ? left : kGenInts * 4);
            if (chunk == 0)
                break;
            const DWORD draws = std::min<DWORD>(kGenInts, chunk / 4 + 1);
            for (DWORD k = 0; k < draws; ++k) {
                const uint32_t v = rand.Next();
                bytes[k * 4] = static_cast<unsigned char>(v);
                bytes[k * 4 + 1] = static_cast<unsigned char>(v >> 8);
                bytes[k * 4 + 2] = 0;
                bytes[k * 4 + 3] = 0;
            }
            if (!file.Write(bytes.data(), chunk, eErr, sErr)) {
                file.CloseQuiet();
                return false;
            }
            written += chunk;
        }
        if (!file.Close(eErr, sErr))
            return false;
    }
    return true;
}

bool KrfstoolSplitSequenceLine(const CStringW& line, KrfstoolWords& tokens) {
    bool quoted = false;
    CStringW token;
    bool inToken = false;
    for (int i = 0; i < line.GetLength(); ++i) {
        const char16_t c = line[i];
        if (c == u'"') {
            quoted = !quoted;
            inToken = true;
            continue;
        }
        if (!quoted && (c == u' ' || c == u'\t')) {
            // A run of separators is one separator; a quoted empty text is an empty operand.
            if (inToken)
                tokens.Add(token);
            token.Empty();
            inToken = false;
            continue;
        }
        token += c;
        inToken = true;
    }
    if (quoted)
        return false;
    if (!token.IsEmpty())
        tokens.Add(token);
    return true;
}

bool PerformSequenceOp(const CStringW& line, KrFileSysPtr& fs, DWORD& eErr, CStringW& sErr) {
    KrfstoolWords t;
    if (!KrfstoolSplitSequenceLine(line, t))
        return Fail(sErr, u"mismatched double quotes");
    if (t.GetCount() == 0) {
        NerAssertReport("krfstool-sequence", __LINE__, 0, u"FALSE", 1);
        return Fail(sErr, u"empty sequence");
    }
    const CStringW first = t[0];
    const bool ignore = first.StartsWith(u"~");
    const CStringW op = ignore ? first.Mid(1) : first;
    CStringW echo = u"Op: ";
    if (ignore)
        echo += u"[IGNORE RESULT] ";
    echo += op;
    for (uint32_t i = 1; i < t.GetCount(); ++i) {
        CStringW p;
        p.Format(u" param%d=%s", static_cast<int>(i), NerMaskUrlPasswords(t[i]));
        echo += p;
    }
    NerConsolePrintf(u"%s\n", echo);
    auto is = [&](const char16_t* name) { return op.CompareNoCase(name) == 0; };
    const uint32_t n = t.GetCount();
    auto operand = [&](uint32_t i) { return i < n ? CStringW(t[i]) : CStringW(); };
    if (!fs && !is(u"Connect") && !is(u"GenFiles"))
        return Fail(sErr, u"NULL file sys");

    bool ran = false;
    if (is(u"Connect")) {
        if (n < 2)
            return Fail(sErr, u"Connect command: missing operand 1 (URL)");
        CStringW item;
        KrFileSysPtr next;
        ran = KrfstoolFindFileSys(operand(1), next, item, eErr, sErr);
        if (next) {
            if (fs)
                fs->Close();
            fs = next;
        }
    } else if (is(u"Disconnect")) {
        fs->Close();
        fs.Release();
        ran = true;
    } else if (is(u"GetInfo")) {
        if (n < 2)
            return Fail(sErr, u"GetInfo command: missing operand 1 (path)");
        NerFileInfo info;
        ran = fs->GetInfo(operand(1), info, eErr, sErr);
        if (ran)
            NerConsolePrintf(u"name=%s folder=%d file=%d attrs=%X size=%lld\n", info.m_sName,
                             info.IsFolderNotLink() ? 1 : 0, info.m_bFile && !info.m_bLink ? 1 : 0,
                             info.m_nAttrs, info.m_nSize);
    } else if (is(u"ListDir")) {
        if (n < 2)
            return Fail(sErr, u"ListDir command: missing operand 1 (path)");
        CNerList<NerFileInfo> items;
        ran = fs->ListDir(operand(1), items, eErr, sErr);
        if (ran && n > 2) {
            NerConsolePrintf(u"Listing %d items\n", static_cast<int>(items.GetCount()));
            const bool names = operand(2).CompareNoCase(u"names") == 0;
            const bool verbose = operand(2).CompareNoCase(u"verbose") == 0;
            for (POSITION pos = items.GetHeadPosition(); pos != nullptr;) {
                const NerFileInfo& item = items.GetNext(pos);
                if (names) {
                    NerConsolePrintf(u"%s\n", item.m_sName);
                } else if (verbose) {
                    NerConsolePrintf(u"%s\n", KrFileInfoDump(item));
                }
            }
        }
    } else if (is(u"Upload")) {
        if (n < 2)
            return Fail(sErr, u"Upload: missing operand 1 (path)");
        if (n < 3)
            return Fail(sErr, u"Upload: missing operand 2 (local-path)");
        CStringW local;
        if (!LocalPath(operand(2), local, sErr))
            return Fail(sErr, u"Upload: resolving local path: " + sErr);
        ran = KrUploadFileFromFile(fs.Get(), operand(1), local, eErr, sErr);
    } else if (is(u"Download")) {
        if (n < 2)
            return Fail(sErr, u"Download: missing operand 1 (path)");
        if (n < 3)
            return Fail(sErr, u"Download: missing operand 2 (local-path)");
        if (n < 4)
            return Fail(sErr, u"Download: missing operand 3 (file-size-bytes)");
        if (operand(3).IsEmpty())
            return Fail(sErr, u"Download: empty operand 3 (file-size-bytes)");
        CStringW local;
        if (!LocalPath(operand(2), local, sErr))
            return Fail(sErr, u"Download: resolving local path: " + sErr);
        uint64_t size = 0;
        DWORD e = 0;
        CStringW s;
        if (!KrParseUInt64(KrfstoolNarrow(operand(3)), "file-size-bytes", size, e, s))
            return Fail(sErr, u"Download: failed to parse file-size-bytes: " + s);
        ran = KrDownloadFileToFile(fs.Get(), operand(1), local, static_cast<LONGLONG>(size), eErr, sErr);
    } else if (is(u"MakeFolder") || is(u"DeleteFile") || is(u"DeleteFolder")) {
        if (n < 2) {
            CStringW m;
            m.Format(u"%s: missing operand 1 (path)", is(u"MakeFolder")   ? u"MakeFolder"
                                                      : is(u"DeleteFile") ? u"DeleteFile"
                                                                          : u"DeleteFolder");
            return Fail(sErr, m);
        }
        if (is(u"MakeFolder"))
            ran = fs->MakeFolder(operand(1), eErr, sErr);
        else if (is(u"DeleteFile"))
            ran = fs->DeleteFile(operand(1), eErr, sErr);
        else
            ran = fs->DeleteFolder(operand(1), eErr, sErr);
    } else if (is(u"MoveFile") || is(u"MoveFolder") || is(u"CopyFile")) {
        const char16_t* name = is(u"MoveFile")     ? u"MoveFile"
                               : is(u"MoveFolder") ? u"MoveFolder"
                                                   : u"CopyFile";
        CStringW m;
        if (n < 2) {
            m.Format(u"%s: missing operand 1 (src-path)", name);
            return Fail(sErr, m);
        }
        if (n < 3) {
            m.Format(u"%s: missing operand 2 (dst-path)", name);
            return Fail(sErr, m);
        }
        if (is(u"MoveFile")) {
            if (n > 3 && operand(3).StartsWithNoCase(u"generic"))
                ran = KrCopyMoveFileGeneric(fs.Get(), operand(1), operand(2), true, eErr, sErr);
            else
                ran = fs->MoveFile(operand(1), operand(2), eErr, sErr);
        } else if (is(u"MoveFolder")) {
            if (n > 3 && operand(3).StartsWithNoCase(u"krfunc"))
                ran = KrMoveFolderViaTemp(fs.Get(), operand(1), operand(2), eErr, sErr);
            else
                ran = fs->MoveFolder(operand(1), operand(2), eErr, sErr);
        } else {
            ran = fs->CopyFileFs(operand(1), operand(2), eErr, sErr);
        }
    } else if (is(u"GenFiles")) {
        if (n < 2)
            return Fail(sErr, u"GenFiles: missing operand 1 (filename-pattern)");
        CStringW pattern;
        if (!LocalPath(operand(1), pattern, sErr))
            return Fail(sErr, u"GenFiles: resolving local path: " + sErr);
        if (n < 3)
            return Fail(sErr, u"GenFiles: missing operand 2 (size)");
        uint64_t size = 0;
        DWORD e = 0;
        CStringW s;
        if (!KrParseUInt64(KrfstoolNarrow(operand(2)), "size", size, e, s))
            return Fail(sErr, u"GenFiles: failed to parse size: " + s);
        CStringW countText, seedText;
        for (uint32_t i = 3; i < 5 && i < n; ++i) {
            const CStringW o = operand(i);
            if (o.StartsWithNoCase(u"seed"))
                seedText = o.Mid(4);
            else
                countText = o;
        }
        int32_t count = 1, seed = 1010;
        if (!countText.IsEmpty() && !ParseInt32W(countText, count)) {
            CStringW m;
            m.Format(u"GenFiles: bad number-of-files param '%s'", countText);
            return Fail(sErr, m);
        }
        if (!seedText.IsEmpty() && !ParseInt32W(seedText, seed)) {
            CStringW m;
            m.Format(u"GenFiles: bad seed param '%s'", seedText);
            return Fail(sErr, m);
        }
        ran = KrfstoolGenFiles(pattern, size, count, seed, eErr, sErr);
    } else if (is(u"Sleep")) {
        if (n < 2)
            return Fail(sErr, u"Sleep: missing operand 1 (milliseconds)");
        int32_t ms = 0;
        if (operand(1).IsEmpty() || !ParseInt32W(operand(1), ms)) {
            CStringW m;
            m.Format(u"Sleep: bad millisec param '%s'", operand(1));
            return Fail(sErr, m);
        }
        NerSleepMs(static_cast<DWORD>(ms < 0 ? 0 : ms));
        ran = true;
    } else {
        CStringW m;
        m.Format(u"unrecognized operation '%s'", op);
        return Fail(sErr, m);
    }
    if (ran || ignore) {
        NerConsolePrintf(u"SUCCESSFUL: %s\n", first);
        return true;
    }
    return false;
}

int KrfstoolRunSequenceFile(const CStringW& sOperand) {
    CStringW path, sErr;
    if (!LocalPath(sOperand, path, sErr)) {
        NerConsolePrintf(u"FAILED: resolving sequence-file path: %s\n", sErr);
        return 1;
    }
    if (!NerIsFile(path)) {
        NerConsolePrintf(u"FAILED: sequence file '%s' doesn't exist\n", path);
        return 1;
    }
    CNerBufferedFile file(32768);
    DWORD eErr = 0;
    if (!file.OpenRead(path, eErr, sErr)) {
        NerConsolePrintf(u"FAILED: failed to open sequence file: %s\n", sErr);
        return 1;
    }
    CStringW fileName;
    NerGetFileName(fileName, path);
    KrFileSysPtr fs;
    int lineNo = 1;
    for (;;) {
        CStringA raw;
        bool end = false;
        if (!file.ReadLine(raw, 8192, end, eErr, sErr)) {
            NerConsolePrintf(u"FAILED: reading line %d: %s\n", lineNo, sErr);
            return 1;
        }
        if (end)
            break;
        raw.Trim();
        if (raw.IsEmpty() || raw[0] == '#') {
            ++lineNo;
            continue;
        }
        CStringW line;
        if (!NerUtf8ToWideChecked(raw, line, sErr)) {
            NerConsolePrintf(u"FAILED to decode UTF-8: %s\n", sErr);
            return 2;
        }
        DWORD kind = 0;
        CStringW text;
        if (!PerformSequenceOp(line, fs, kind, text)) {
            NerConsolePrintf(u"FAILED: %s (eErr=%d); %s at line %d\n", text, static_cast<int>(kind), fileName,
                             lineNo);
            return 3;
        }
        NerConsolePrintf(u"\n");
        ++lineNo;
    }
    if (fs)
        fs->Close();
    return 0;
}

} // namespace NER
