// Connects to an SSH server on 127.0.0.1 the number of times asked and times each connection
// from the TCP connect to the client's switch to the new keys in both directions (the first
// NEWKEYS each way), for bench/ssh_kex_bench.sh. The host key is accepted without the store.
//
//   kr-ssh-newkeys <port> <count>
// Prints "connections=<n> median_ms=<m> mean_ms=<a> kex=<name>".
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <vector>

#include "portable/net/ner-socket.h"
#include "ssh/base/ssh-error.h"
#include "ssh/kex/kex-alg.h"
#include "ssh/link/ssh-link.h"
#include "ssh/settings/ssh-settings.h"
#include "ssh/transport/ssh-conn.h"

namespace {

bool g_done = false;

int Started(ssh_conn*, const unsigned char* in, int inlen, ssh_pkt* pkt) {
    if (!pkt && !in && inlen == 0)
        g_done = true;
    return 0;
}

int AcceptKey(sftp_ssh_link*, void*, const char*, int, const char*, const char*, const char*,
              const unsigned char*, int, ssh_answer_fn, void*) {
    return 1;
}

constexpr ssh_session_layer kLayer = {Started, nullptr, nullptr};

} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: kr-ssh-newkeys <port> <count>\n");
        return 2;
    }
    const int port = std::atoi(argv[1]);
    const int count = std::atoi(argv[2]);
    std::vector<double> ms;
    const char* kex = "?";
    for (int i = 0; i < count; ++i) {
        ssh_settings cfg;
        ssh_settings_load_defaults(&cfg);
        sftp_ssh_link link;
        sftp_ssh_link_init(&link);
        NER::NerSocket socket;
        link.socket = &socket;
        link.layer = &kLayer;
        link.host_key = AcceptKey;
        g_done = false;
        const auto start = std::chrono::steady_clock::now();
        DWORD eErr = 0;
        CStringW sErr;
        if (!socket.Connect("127.0.0.1", port, false, true, 0, 10, 20, 20, nullptr, eErr, sErr)) {
            std::fprintf(stderr, "connect failed\n");
            return 1;
        }
        link.ssh = ssh_conn_new(&link, &link, &cfg);
        try {
            while (!g_done) {
                int code = 0;
                CStringW message;
                if (!ssh_link_pump(&link, &code, &message)) {
                    std::fprintf(stderr, "connection failed (%d)\n", code);
                    return 1;
                }
            }
        } catch (const SftpException& e) {
            std::fprintf(stderr, "connection failed (%d)\n", e.code);
            return 1;
        }
        ms.push_back(
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
        kex = link.ssh->kex->name;
        sftp_ssh_link_reset(&link);
        sftp_ssh_link_release_texts(&link);
        socket.Close(true);
    }
    std::vector<double> sorted = ms;
    std::sort(sorted.begin(), sorted.end());
    const double median = sorted[sorted.size() / 2];
    const double mean = std::accumulate(ms.begin(), ms.end(), 0.0) / static_cast<double>(ms.size());
    std::printf("connections=%d median_ms=%.3f mean_ms=%.3f kex=%s\n", count, median, mean, kex);
    return 0;
}
