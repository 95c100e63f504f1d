// Copies one local file to another through KrCopyFileBetweenFs, as the sync engine does: both
// folders connected as file:// file systems, the destination its own basis. For the copy
// benchmark (bench/copy_bench.sh), which times it against cp.
#include <cstdio>
#include <string>

#include "krfilesys/core/KrCopyBetweenFs.h"
#include "krfilesys/local/WinFileSys.h"
#include "portable/system/ner-path.h"
#include "portable/system/ner-textconv.h"

namespace {

// The folder of a path as a connected file system, and the file's name below it.
bool Connect(const char* path, NER::WinFileSys& fs, CStringW& name) {
    const CStringW full = NER::NerPathFromNative(path);
    CStringW folder, leaf;
    NER::NerGetParentPath(folder, full);
    NER::NerGetFileName(leaf, full);
    NER::KrConnectInfo conn;
    conn.m_sUrl = CStringW(u"file://") + (folder.IsEmpty() ? CStringW(u"/") : folder);
    DWORD eErr = 0;
    CStringW sErr;
    if (!fs.Connect(conn, nullptr, eErr, sErr)) {
        std::fprintf(stderr, "cannot connect %s: %s\n", NER::NerWideToUtf8(conn.m_sUrl).GetString(),
                     NER::NerWideToUtf8(sErr).GetString());
        return false;
    }
    name = CStringW(u"/") + leaf;
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3 || argv[1][0] != '/' || argv[2][0] != '/') {
        std::fprintf(stderr, "usage: kr-copy-file /absolute/source /absolute/destination\n");
        return 2;
    }
    NER::WinFileSys src, dst;
    CStringW srcName, dstName;
    if (!Connect(argv[1], src, srcName) || !Connect(argv[2], dst, dstName))
        return 1;
    LONGLONG length = -1;
    DWORD eErr = 0;
    CStringW sErr;
    if (!NER::KrCopyFileBetweenFs(&src, srcName, &dst, dstName, dstName, length, eErr, sErr)) {
        std::fprintf(stderr, "copy failed (%u): %s\n", eErr, NER::NerWideToUtf8(sErr).GetString());
        return 1;
    }
    return 0;
}
