#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "portable/base/ner-base.h"
#include "portable/system/ner-error.h"
#include "portable/system/ner-fileops-internal.h"
#include "portable/system/ner-path.h"

namespace NER {

using namespace fileops;

bool NerCreateLink(const CStringW& linkPath, bool bJunction, bool bFolder, const CStringW& target,
                   DWORD& eErr, CStringW& sErr) {
    (void)bFolder; // Linux links have no folder kind of their own
    if (!(target.FindChar(u'\\') < 0))
        NerAssertReport("ner-file", __LINE__, 0, u"sPath.Find('\\\\') < 0", 1);
    CStringA native;
    if (!NativePath(linkPath, native, eErr, sErr))
        return false;
    CStringA targetNative;
    if (bJunction) {
        // A junction names a folder by its full path, never relative to where it stands.
        CStringW longTarget;
        if (!NerMakeLongPath(target, longTarget, eErr, sErr))
            return false;
        targetNative = NerPathToNative(longTarget);
    } else {
        targetNative = NerPathToNative(target);
    }
    if (targetNative.IsEmpty()) {
        eErr = kNerErrKindGeneral;
        sErr = u"Cannot create symlink: the target is empty";
        return false;
    }
    if (::symlink(targetNative.GetString(), native.GetString()) != 0)
        return SystemFailure(errno, NerErrnoObject::File,
                             bJunction ? CStringW() : CStringW(u"Cannot create symlink: "), eErr, sErr);
    return true;
}

bool NerGetLinkTarget(const CStringW& path, bool& bJunction, CStringW& target, bool& bTargetIsFolder,
                      bool& bNoTarget, DWORD& eErr, CStringW& sErr) {
    bJunction = false;
    bTargetIsFolder = false;
    bNoTarget = false;
    target.Empty();
    CStringA native;
    if (!NativePath(path, native, eErr, sErr))
        return false;
    struct stat st;
    if (::lstat(native.GetString(), &st) != 0)
        return SystemFailure(errno, NerErrnoObject::File, u"Cannot open link: ", eErr, sErr);
    // The size lstat gives is only a hint: a link may change between the two calls, so a full
    // buffer is read again with more room.
    size_t room = static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1;
    for (;;) {
        std::vector<char> buffer(room);
        ssize_t n = ::readlink(native.GetString(), buffer.data(), buffer.size());
        if (n < 0) {
            SystemFailure(errno, NerErrnoObject::File, u"DeviceIoControl: ", eErr, sErr);
            bNoTarget = true;
            target = CStringW(u"target-unknown: ") + sErr;
            return true;
        }
        if (static_cast<size_t>(n) < buffer.size()) {
            target = NerPathFromNative(buffer.data(), static_cast<int>(n));
            break;
        }
        room *= 2;
    }
    struct stat followed;
    if (::stat(native.GetString(), &followed) == 0 && S_ISDIR(followed.st_mode)) {
        bJunction = true;
        bTargetIsFolder = true;
    }
    return true;
}

} // namespace NER
