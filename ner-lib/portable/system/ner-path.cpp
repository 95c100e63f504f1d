#include "portable/system/ner-path.h"

#include <limits.h>
#include <unistd.h>

#include <string>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "platform/errors.h"
#include "platform/pathcodec.h"

namespace NER {

namespace {

// ERROR_INVALID_NAME: a name the kernel cannot be given.
constexpr DWORD kInvalidNameError = 123;

bool IsAsciiLetter(char16_t c) {
    return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z');
}

// Index of the last "." of the last component, or -1.
int LastComponentDot(const CStringW& sPath) {
    int slash = sPath.ReverseFind(u'/');
    int dot = sPath.ReverseFind(u'.');
    return dot > slash ? dot : -1;
}

} // namespace

// --- separators ---------------------------------------------------------------------------

void NerToWindowsPath(CStringW& sPath) {
    if (!(sPath.FindChar(u'\\') < 0))
        NerAssertReport("ner-file", __LINE__, 0, u"sPath.Find('\\\\') < 0", 1);
    sPath.ReplaceChar(u'/', u'\\');
}

void NerToWindowsPathA(CStringA& sPathA) {
    if (!(sPathA.FindChar('\\') < 0))
        NerAssertReport("ner-file", __LINE__, 0, u"sPathA.Find('\\\\') < 0", 1);
    sPathA.ReplaceChar('/', '\\');
}

int NerToPortablePath(CStringW& sPath, bool bVerifyBackslash) {
    int nRepl = sPath.ReplaceChar(u'\\', u'/');
    if (!(!bVerifyBackslash || nRepl == 0))
        NerAssertReport("ner-file", __LINE__, 0, u"!bVerifyBackslash || nRepl==0", 1);
    return nRepl;
}

int NerToPortablePathNoCheck(CStringW& sPath) {
    return sPath.ReplaceChar(u'\\', u'/');
}

void NerToRootedPortablePath(CStringW& sOut, const CStringW& sPath) {
    CStringW copy = sPath;
    copy.ReplaceChar(u'\\', u'/');
    sOut = CStringW(u"/") + copy;
}

// --- kernel and long forms ----------------------------------------------------------------

bool NerMakeLongPath(const CStringW& sPath, CStringW& sLong, DWORD& eErr, CStringW& sErr) {
    if (!(sPath.FindChar(u'\\') < 0))
        NerAssertReport("ner-file", __LINE__, 0, u"sPath.Find('\\\\') < 0", 1);
    if (sPath.IsEmpty() || sPath[0] != u'/') {
        eErr = 6;
        sErr = CStringW(u"not absolute file path: ") + sPath;
        return false;
    }
    sLong = sPath;
    return true;
}

bool NerToLongPath(const CStringW& sPath, CStringW& sLong, DWORD& eErr, CStringW& sErr) {
    const int n = sPath.GetLength();
    if (sPath.StartsWith(u"\\\\?\\")) {
        sLong = sPath;
        return true;
    }
    if (n > 2 && sPath[0] == u'\\' && sPath[1] == u'\\' && sPath[2] != u'\\' && sPath[2] != u'=') {
        sLong = CStringW(u"\\\\?\\UNC") + sPath.Mid(1);
        return true;
    }
    if ((n >= 1 && sPath[0] == u'\\') || (n >= 2 && IsAsciiLetter(sPath[0]) && sPath[1] == u':')) {
        sLong = CStringW(u"\\\\?\\") + sPath;
        return true;
    }
    eErr = 6;
    sErr = CStringW(u"not absolute file path: ") + sPath;
    return false;
}

void NerStripLongPathPrefix(CStringW& sOut, const CStringW& sPath) {
    if (sPath.StartsWith(u"\\\\?\\UNC"))
        sOut = CStringW(u"\\") + sPath.Mid(7);
    else if (sPath.StartsWith(u"\\\\?\\"))
        sOut = sPath.Mid(4);
    else
        sOut = sPath;
}

void NerFromWindowsPath(CStringW& sOut, const CStringW& sPath) {
    CStringW stripped;
    NerStripLongPathPrefix(stripped, sPath);
    stripped.ReplaceChar(u'\\', u'/');
    NerNormalizePath(sOut, stripped);
    NerRemoveTrailingSlash(sOut);
}

CStringW NerToWindowsPathCopy(const CStringW& sPath) {
    CStringW copy = sPath;
    copy.ReplaceChar(u'/', u'\\');
    return copy;
}

CStringW NerGetLongPathNameWin(const CStringW& sPath) {
    return sPath;
}

void NerAddTrailingBackslash(CStringW& sPath) {
    if (sPath.IsEmpty() || sPath[sPath.GetLength() - 1] != u'\\')
        sPath += u'\\';
}

void NerRemoveTrailingBackslash(CStringW& sPath) {
    if (!sPath.IsEmpty() && sPath[sPath.GetLength() - 1] == u'\\')
        sPath.Truncate(sPath.GetLength() - 1);
}

bool NerPathToNative(const CStringW& sPath, CStringA& native, DWORD& eErr, CStringW& sErr) {
    std::string bytes;
    if (!NerPathToKernel(std::u16string_view(sPath.GetString(), sPath.GetLength()), bytes)) {
        NerSetLastError(kInvalidNameError);
        eErr = NerWin32ErrorKind(kInvalidNameError);
        sErr = CStringW(u"the path holds a zero character: ") + NerGetLastErrorText();
        native.Empty();
        return false;
    }
    native = CStringA(bytes.data(), static_cast<int>(bytes.size()));
    return true;
}

CStringA NerPathToNative(const CStringW& sPath) {
    std::string bytes;
    if (!NerPathToKernel(std::u16string_view(sPath.GetString(), sPath.GetLength()), bytes)) {
        // One relative name longer than the kernel's whole path limit: every call refuses it
        // before it looks at any folder, and no string operation mistakes it for a real path.
        CStringA refused("(a path that holds a zero character)");
        while (refused.GetLength() <= PATH_MAX)
            refused += '.';
        return refused;
    }
    return CStringA(bytes.data(), static_cast<int>(bytes.size()));
}

CStringW NerPathFromNative(const char* bytes, int length) {
    // One text returned on every way, so that it is made in the caller's place and not copied
    // there: a copy counts and releases the block of every name of a scan.
    CStringW out;
    if (bytes)
        NerPathFromNative(bytes, length, out);
    return out;
}

void NerPathFromNative(const char* bytes, int length, CStringW& out) {
    if (!bytes) {
        out.Empty();
        return;
    }
    std::string_view view = length < 0 ? std::string_view(bytes) : std::string_view(bytes, length);
    // Nearly every name a listing or a state file gives is plain ASCII, whose bytes are its
    // code units: made in place, without the decoder's pieces.
    size_t ascii = 0;
    while (ascii < view.size() && static_cast<unsigned char>(view[ascii]) < 0x80)
        ++ascii;
    if (ascii == view.size()) {
        const int n = static_cast<int>(view.size());
        if (n == 0) {
            out.Empty();
            return;
        }
        if (char16_t* w = out.GetBuffer(n)) {
            for (int i = 0; i < n; ++i)
                w[i] = static_cast<char16_t>(view[static_cast<size_t>(i)]);
            out.ReleaseBuffer(n);
            return;
        }
    }
    const std::u16string name = NerPathFromBytes(view);
    out.SetString(name.data(), static_cast<int>(name.size()));
}

// --- trailing separators --------------------------------------------------------------------

void NerAddTrailingSlash(CStringW& sPath) {
    if (sPath.IsEmpty() || sPath[sPath.GetLength() - 1] != u'/')
        sPath += u'/';
}

void NerAddTrailingSlashIfNotEmpty(CStringW& sPath) {
    if (!sPath.IsEmpty() && sPath[sPath.GetLength() - 1] != u'/')
        sPath += u'/';
}

void NerRemoveTrailingSlash(CStringW& sPath) {
    if (!sPath.IsEmpty() && sPath[sPath.GetLength() - 1] == u'/')
        sPath.Truncate(sPath.GetLength() - 1);
}

void NerRemoveTrailingSlashA(CStringA& sPath) {
    if (!sPath.IsEmpty() && sPath[sPath.GetLength() - 1] == '/')
        sPath.Truncate(sPath.GetLength() - 1);
}

void NerRemoveTrailingSlashUrl(CStringW& sText) {
    if (sText.EndsWith(u"://") || sText.EndsWith(u":///"))
        return;
    NerRemoveTrailingSlash(sText);
}

// --- parts of a path ------------------------------------------------------------------------

void NerGetFileName(CStringW& sOut, const CStringW& sPath) {
    int slash = sPath.ReverseFind(u'/');
    sOut = slash < 0 ? sPath : sPath.Mid(slash + 1);
}

void NerGetParentPath(CStringW& sOut, const CStringW& sPath) {
    int slash = sPath.ReverseFind(u'/');
    sOut = slash < 0 ? CStringW() : sPath.Left(slash);
}

void NerGetExtension(CStringW& sOut, const CStringW& sPath) {
    int dot = LastComponentDot(sPath);
    sOut = dot < 0 ? CStringW() : sPath.Mid(dot);
}

void NerRemoveExtension(CStringW& sOut, const CStringW& sPath) {
    int dot = LastComponentDot(sPath);
    sOut = dot < 0 ? sPath : sPath.Left(dot);
}

void NerReplaceExtension(CStringW& sOut, const CStringW& sPath, const CStringW& sExtension) {
    CStringW stem;
    NerRemoveExtension(stem, sPath);
    sOut = stem + sExtension;
}

int NerCountSlashes(const CStringW& sPath) {
    int count = 0;
    for (int i = 0; i < sPath.GetLength(); ++i)
        count += sPath[i] == u'/';
    return count;
}

// --- composition and tests ------------------------------------------------------------------

void NerJoinPath(CStringW& sOut, const CStringW& sBase, const CStringW& sRelative) {
    CStringW joined = sBase;
    if (!sRelative.IsEmpty() && sRelative[0] == u'/')
        NerRemoveTrailingSlash(joined);
    else
        NerAddTrailingSlashIfNotEmpty(joined);
    joined += sRelative;
    NerRemoveTrailingSlash(joined);
    sOut = joined;
}

void NerCommonFolderPath(CStringW& sOut, const CStringW& sFirst, const CStringW& sSecond) {
    const int n1 = sFirst.GetLength();
    const int n2 = sSecond.GetLength();
    int shared = 0;
    while (shared < n1 && shared < n2 && sFirst[shared] == sSecond[shared])
        ++shared;
    // A path that goes on past the shared text is cut back to its last folder boundary at or
    // before that point, so /x/y and /x/yy share /x, not /x/y.
    auto boundary = [shared](const CStringW& s) {
        if (s.GetLength() <= shared)
            return s.GetLength();
        for (int i = shared; i >= 0; --i) {
            if (s[i] == u'/')
                return i;
        }
        return 0;
    };
    int end = std::min(boundary(sFirst), boundary(sSecond));
    sOut = sFirst.Left(end);
}

bool NerIsFullPath(const CStringW& sPath) {
    if (sPath.GetLength() < 2)
        return false;
    return sPath[0] == u'/' || (IsAsciiLetter(sPath[0]) && sPath[1] == u':');
}

void NerNormalizePath(CStringW& sOut, const CStringW& sPath) {
    CStringW copy = sPath;
    copy.ReplaceChar(u'\\', u'/');
    if (copy.GetLength() > 2) {
        // A leading "//" of a network path stays; every other run of "/" becomes one.
        CStringW collapsed;
        const int n = copy.GetLength();
        for (int i = 0; i < n; ++i) {
            char16_t c = copy[i];
            if (c == u'/' && collapsed.GetLength() >= 2 && collapsed[collapsed.GetLength() - 1] == u'/')
                continue;
            collapsed += c;
        }
        copy = collapsed;
    }
    NerResolveDotSegments(sOut, copy, u'/', 1);
}

void NerResolveDotSegments(CStringW& sOut, const CStringW& sPath, char16_t separator, int start) {
    CStringW s = sPath;
    int i = start < 0 ? 0 : start;
    for (;;) {
        if (i >= s.GetLength())
            break;
        int j = s.FindChar(separator, i);
        if (j < 0)
            j = s.GetLength();
        if (j == i)
            break;
        const int segment = j - i;
        if (segment == 1 && s[i] == u'.') {
            if (i > 0)
                s.Delete(i - 1, 2);
            else
                s.Delete(0, j < s.GetLength() ? 2 : 1);
        } else if (segment == 2 && s[i] == u'.' && s[i + 1] == u'.') {
            int k = i - 2;
            while (k >= 0 && s[k] != separator)
                --k;
            if (k < 0)
                break;
            s.Delete(k, j - k);
            i = k + 1;
        } else {
            i = j + 1;
        }
    }
    if (!s.IsEmpty() && s[s.GetLength() - 1] == separator)
        s.Truncate(s.GetLength() - 1);
    sOut = s;
}

void NerCleanPathInput(CStringW& sPath) {
    sPath.Trim();
    sPath.TrimRight(u'\'');
    sPath.TrimLeft(u'\'');
    sPath.ReplaceChar(u'\\', u'/');
    NerRemoveTrailingSlash(sPath);
}

// --- file URLs ------------------------------------------------------------------------------

void NerFileUrlToPath(CStringW& sOut, const CStringW& sText) {
    if (sText.StartsWithNoCase(u"file:///"))
        sOut = sText.Mid(8);
    else if (sText.StartsWith(u"smb://"))
        sOut = CStringW(u"//") + sText.Mid(6);
    else
        sOut.Empty();
}

void NerLocalPathToFileUrl(CStringW& sOut, const CStringW& sPath) {
    CStringW copy = sPath;
    copy.ReplaceChar(u'\\', u'/');
    sOut = CStringW(u"file:///") + copy;
}

// --- file names -----------------------------------------------------------------------------

namespace {

// The characters a file name may not hold: the colon alone, or every character some file system
// refuses; the slash besides when asked.
bool IsInvalidNameChar(char16_t c, bool bSlashInvalid, bool bColonOnly) {
    switch (c) {
    case u':':
        return true;
    case u'/':
        return bSlashInvalid;
    case u'?':
    case u'\\':
    case u'<':
    case u'>':
    case u'|':
    case u'*':
    case u'"':
    case u'\r':
    case u'\n':
        return !bColonOnly;
    default:
        return false;
    }
}

} // namespace

void NerMakeValidFileName(CStringW& sOut, const CStringW& sName, bool bSlashInvalid, bool bColonOnly,
                          bool& bChanged) {
    // Most names are valid as they are: they are shared, never copied or rebuilt.
    const char16_t* p = sName.GetString();
    const int n = sName.GetLength();
    int first = 0;
    while (first < n && !IsInvalidNameChar(p[first], bSlashInvalid, bColonOnly))
        ++first;
    if (first == n) {
        sOut = sName;
        bChanged = false;
        return;
    }
    CStringW fixed = sName;
    char16_t* q = fixed.GetBuffer(n);
    if (q == nullptr) {
        // No memory for the copy: the slower way, which reports it.
        for (int i = first; i < n; ++i)
            if (IsInvalidNameChar(fixed[i], bSlashInvalid, bColonOnly))
                fixed.SetAt(i, u'_');
        sOut = fixed;
        bChanged = true;
        return;
    }
    for (int i = first; i < n; ++i) {
        if (IsInvalidNameChar(q[i], bSlashInvalid, bColonOnly))
            q[i] = u'_';
    }
    fixed.ReleaseBuffer(n);
    sOut = fixed;
    bChanged = true;
}

bool NerValidFileNamesEqual(const char16_t* a, const char16_t* b, bool bSlashInvalid, bool bColonOnly) {
    // One text read twice, as an item's saved and listed names nearly always are: nothing to
    // compare.
    if (a == b)
        return true;
    // Each character as the valid form holds it: an invalid one is "_", like the "_" it becomes.
    for (;; ++a, ++b) {
        const char16_t ca = IsInvalidNameChar(*a, bSlashInvalid, bColonOnly) ? u'_' : *a;
        const char16_t cb = IsInvalidNameChar(*b, bSlashInvalid, bColonOnly) ? u'_' : *b;
        if (ca != cb)
            return false;
        if (ca == 0)
            return true;
    }
}

void NerReplaceInvalidChars(CStringW& sName, bool bCollapse) {
    static const char16_t kInvalid[] = u"\\/:*?\"<>|\r\n\t";
    for (const char16_t* p = kInvalid; *p; ++p)
        sName.ReplaceChar(*p, u'_');
    if (bCollapse) {
        for (int pass = 0; pass < 3; ++pass)
            sName.Replace(u"__", u"_");
    }
}

// --- program paths --------------------------------------------------------------------------

void NerGetModuleFilePath(CStringW& sOut) {
    char buffer[2048];
    ssize_t n = ::readlink("/proc/self/exe", buffer, sizeof buffer);
    if (n < 0 || n >= static_cast<ssize_t>(sizeof buffer)) {
        sOut.Empty();
        return;
    }
    sOut = NerPathFromNative(buffer, static_cast<int>(n));
}

void NerGetModuleFolder(CStringW& sOut) {
    CStringW file;
    NerGetModuleFilePath(file);
    int slash = file.ReverseFind(u'/');
    sOut = slash < 0 ? CStringW() : file.Left(slash);
}

void NerGetLongPathName(CStringW& sOut, const CStringW& sPath) {
    CStringW copy = sPath;
    copy.ReplaceChar(u'\\', u'/');
    CStringW native;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NerMakeLongPath(copy, native, eErr, sErr)) {
        NerAssertReport("ner-file", __LINE__, 0, u"FALSE", 1);
        sOut = copy;
        return;
    }
    // No short names exist to be expanded: the answer is the path in its normal form.
    NerNormalizePath(sOut, native);
    NerRemoveTrailingSlash(sOut);
}

} // namespace NER
