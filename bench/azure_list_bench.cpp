// The listing of an Azure container of 10,000, 100,000 and 1,000,000 blobs as the Azure file
// system reads it: pages of 5,000 blobs (the service's largest) parsed by AzureListReader into
// one list, beside the bare Expat pass over the same pages (the floor: the XML read with no
// handler doing anything). The pages are made in memory, as a service of that many blobs cannot
// be run here; the listing's own cost is what grew with the list. Each size runs ROUNDS rounds
// (3; round 2 with the peer first), and the goals, printed met or MISSED:
//   - linear: the reader's time per blob against the bare pass's at 1,000,000 within 1.5x that
//     at 10,000 (the bare pass itself slows per blob as the list outgrows the caches; a
//     quadratic listing grows with the size, 100x here);
//   - 1,000,000 blobs in seconds: under 10 s;
//
//   build/release/bench/azure_list_bench   (ROUNDS=n, MAX=n: the largest size)
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "krfilesys/azure/AzureListReader.h"
#include "portable/formats/ner-expat.h"

namespace {

constexpr int kPage = 5000;

class BarePass : public NER::CExpatParserT<BarePass> {
public:
    BarePass() { Create(1); }
    void OnStartElement(const char*, const char**) {}
    void OnEndElement(const char*) {}
    void OnText(const CStringA&) {}
};

// The pages of a container of n blobs, each with its size, time and checksum, named as a
// sync's files are ("d0012/f0001234.dat").
std::vector<CStringA> Pages(int n) {
    std::vector<CStringA> pages;
    for (int first = 0; first < n; first += kPage) {
        std::string body = "<?xml version=\"1.0\" encoding=\"utf-8\"?><EnumerationResults><Blobs>";
        const int last = std::min(n, first + kPage);
        char name[64];
        for (int i = first; i < last; ++i) {
            std::snprintf(name, sizeof name, "f%07d.dat", i);
            body += "<Blob><Name>";
            body += name;
            body += "</Name><Properties><Last-Modified>Mon, 28 Dec 2026 22:00:00 GMT</Last-Modified>"
                    "<Content-Length>4096</Content-Length><Content-MD5>1B2M2Y8AsgTpgAmY7PhCfg==</Content-MD5>"
                    "</Properties></Blob>";
        }
        body += "</Blobs><NextMarker>";
        if (last < n) {
            std::snprintf(name, sizeof name, "f%07d.dat", last - 1);
            body += name;
        }
        body += "</NextMarker></EnumerationResults>";
        pages.emplace_back(body.c_str());
    }
    return pages;
}

double Seconds(std::chrono::steady_clock::time_point since) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

// The reader's listing of the pages; false when it did not list every blob once.
bool Listing(const std::vector<CStringA>& pages, int n, double& secs) {
    const auto t0 = std::chrono::steady_clock::now();
    NER::AzureListReader reader;
    CNerList<NerFileInfo> items;
    CStringA marker;
    for (const CStringA& page : pages) {
        DWORD eErr = 0;
        CStringW sErr;
        reader.m_sMarker = marker;
        if (!reader.ParseReply(page, items, u"c", u"c", eErr, sErr))
            return false;
        marker = reader.m_sNextMarker;
    }
    secs = Seconds(t0);
    return static_cast<int>(items.GetCount()) == n;
}

double Bare(const std::vector<CStringA>& pages) {
    const auto t0 = std::chrono::steady_clock::now();
    for (const CStringA& page : pages) {
        BarePass pass;
        CStringW sErr;
        pass.Parse(page, sErr, true);
    }
    return Seconds(t0);
}

double Median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
}

} // namespace

int main() {
    const int rounds = std::max(3, std::getenv("ROUNDS") ? std::atoi(std::getenv("ROUNDS")) : 3);
    const int largest = std::getenv("MAX") ? std::atoi(std::getenv("MAX")) : 1000000;
    std::printf("Azure listing: pages of %d blobs parsed into one list beside the bare XML pass, %d rounds\n",
                kPage, rounds);
    std::printf("  %9s %22s %22s %14s %20s\n", "blobs", "reader s (min-max)", "bare s (min-max)",
                "reader us/blob", "reader/bare median");
    std::vector<int> sizes;
    for (int n = 10000; n <= largest; n *= 10)
        sizes.push_back(n);
    std::vector<double> perBlob, ratioMedians;
    double largestSecs = 0;
    for (int n : sizes) {
        const std::vector<CStringA> pages = Pages(n);
        std::vector<double> reader, bare, ratios;
        for (int r = 1; r <= rounds; ++r) {
            double secs = 0, peer = 0;
            if (r == 2)
                peer = Bare(pages);
            if (!Listing(pages, n, secs)) {
                std::printf("azure_list_bench: the listing of %d blobs did not give every blob once\n", n);
                return 1;
            }
            if (r != 2)
                peer = Bare(pages);
            reader.push_back(secs);
            bare.push_back(peer);
            ratios.push_back(secs / peer);
        }
        const double best = *std::min_element(reader.begin(), reader.end());
        perBlob.push_back(best / n);
        ratioMedians.push_back(Median(ratios));
        largestSecs = *std::max_element(reader.begin(), reader.end());
        std::printf("  %9d %10.3f-%-11.3f %10.3f-%-11.3f %14.3f %14.2fx (%.2f-%.2f)\n", n, best,
                    *std::max_element(reader.begin(), reader.end()),
                    *std::min_element(bare.begin(), bare.end()), *std::max_element(bare.begin(), bare.end()),
                    best * 1e6 / n, ratioMedians.back(), *std::min_element(ratios.begin(), ratios.end()),
                    *std::max_element(ratios.begin(), ratios.end()));
    }
    const double growth = ratioMedians.back() / ratioMedians.front();
    std::printf("targets:\n");
    std::printf(
        "  time per blob against the bare pass, %d / 10,000: %.2fx (per blob alone %.2fx)  <= 1.5  %s\n",
        sizes.back(), growth, perBlob.back() / perBlob.front(), growth <= 1.5 ? "met" : "MISSED");
    std::printf("  %d blobs listed in %.2f s (the slowest round)  < 10 s  %s\n", sizes.back(), largestSecs,
                largestSecs < 10 ? "met" : "MISSED");
    return 0;
}
