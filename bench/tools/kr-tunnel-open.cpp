// Opens the remote desktop tunnel for a krtp URL to an end point port on the server's side, as
// the file manager's command does but with no desktop client, prints the tunnel's local port on
// a line of its own and keeps it open until its standard input ends; for bench/tunnel_bench.sh.
//   kr-tunnel-open <krtp URL> <remote port>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

#include "krfilesys/core/KrFileSysRegistry.h"
#include "krfilesys/krtp/KrspFileSys.h"
#include "krfilesys/tunnel/KrTunnel.h"
#include "portable/system/ner-textconv.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: kr-tunnel-open <krtp URL> <remote port>\n");
        return 2;
    }
    NER::KrFsPrototypeMakers makers;
    makers.make[int(NER::KrFsKind::Krtp)] = [] { return new NER::KrspFileSys(); };
    DWORD eErr = 0;
    CStringW sErr;
    if (!NER::KrFillFileSysList(makers, nullptr, eErr, sErr)) {
        std::fprintf(stderr, "%s\n", NER::NerWideToUtf8(sErr).GetString());
        return 1;
    }
    NER::NerServerTreeRoot root;
    root.m_logCallback = [](int level, const CStringA& text) {
        if (level <= 1)
            std::fprintf(stderr, "%s\n", text.GetString());
    };
    NER::KrConnectInfo bookmark;
    bookmark.m_sUrl = NER::NerUtf8ToWide(CStringA(argv[1]));
    NER::KrRemoteDesktopClient client;
    client.m_program = {"true"};
    int port = 0;
    if (!NER::KrOpenRemoteDesktop(root, bookmark, std::atoi(argv[2]), client, port, eErr, sErr)) {
        std::fprintf(stderr, "%s\n", NER::NerWideToUtf8(sErr).GetString());
        return 1;
    }
    std::printf("%d\n", port);
    std::fflush(stdout);
    char b;
    while (::read(0, &b, 1) > 0) {
    }
    root.StopAll(u"User Close");
    root.WaitAll();
    NER::KrFileSysDone();
    return 0;
}
