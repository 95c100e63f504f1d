// A host program that carries the server inside its own process, for the embedding test: it
// prepares the server with the profile folder of its first argument, starts the servers, prints
// "STARTED" with the number of its threads, and on "stop" (or the end of its input) stops them,
// waits, and prints "STOPPED" with the number of threads left, then "EXIT".
#include <dirent.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "kr-server/core/context.h"
#include "kr-server/core/embed.h"
#include "kr-server/core/start.h"
#include "portable/net/ner-socket-server.h"
#include "portable/system/ner-textconv.h"

namespace {

int ThreadCount() {
    int n = 0;
    if (DIR* d = ::opendir("/proc/self/task")) {
        while (dirent* e = ::readdir(d))
            n += e->d_name[0] != '.';
        ::closedir(d);
    }
    return n;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kr_embed_test_server <profile folder>\n");
        return 2;
    }
    const int before = ThreadCount();
    DWORD eErr = 0;
    CStringW sErr;
    if (!NER::KrMobileServerInit(NER::NerUtf8ToWide(argv[1]), CStringW(), CStringW(), eErr, sErr)) {
        std::printf("INIT FAILED %s\n", NER::NerWideToUtf8(sErr).GetString());
        return 1;
    }
    if (!NER::KrLoadAndStartServer(CStringW(), CStringW(), false, eErr, sErr)) {
        std::printf("START FAILED %s\n", NER::NerWideToUtf8(sErr).GetString());
        return 1;
    }
    std::printf("STARTED threads=%d before=%d\n", ThreadCount(), before);
    std::fflush(stdout);
    std::string line;
    while (std::getline(std::cin, line) && line != "stop") {
    }
    NER::KrStopAndWaitServer("the host ends");
    std::printf("STOPPED connection-threads=%d servers=%d\n", NER::NerConnThreadCount.load(),
                static_cast<int>(NER::KrServer().m_root.GetServerCount()));
    NER::KrServerCleanup(true);
    std::printf("EXIT\n");
    std::fflush(stdout);
    return 0;
}
