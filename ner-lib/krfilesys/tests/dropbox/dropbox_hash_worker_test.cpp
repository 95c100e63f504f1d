// The content hash worked out on the hash worker's thread: the same value as hashing in place,
// however the content is cut into pieces; a reset drops what is still waiting; memory stays
// bounded.
#include <gtest/gtest.h>

#include <string>

#include "krfilesys/core/KrHashWorker.h"
#include "krfilesys/dropbox/DropboxFileSys.h"

namespace {

std::string Bytes(size_t n) {
    std::string s(n, '\0');
    for (size_t i = 0; i < n; ++i)
        s[i] = static_cast<char>(i % 251);
    return s;
}

// The Dropbox content hash fed by a hash worker, as a download has them.
struct PipedHash {
    explicit PipedHash(size_t maxWaiting = 2)
        : worker([this](const void* p, size_t n) { hasher.Update(p, n); }, maxWaiting) {}
    void Reset() {
        worker.Reset();
        hasher.Reset();
    }
    std::string FinalHex() {
        worker.Wait();
        return hasher.FinalHex().GetString();
    }
    NER::DropboxContentHasher hasher;
    NER::KrHashWorker worker;
};

void AddInPieces(NER::KrHashWorker& worker, const std::string& data, size_t piece) {
    for (size_t at = 0; at < data.size(); at += piece) {
        const size_t n = std::min(piece, data.size() - at);
        worker.Add(CStringA(data.data() + at, static_cast<int>(n)));
    }
}

// The values are the published scheme's, computed apart from this code.
constexpr const char* kBigHash = "6faca9167a42713c588bf8e5919e373a24a52e72b99fe2a8763b90c81a924049";

TEST(DropboxHashWorker, PiecesGiveTheHashOfTheWholeContent) {
    const std::string big = Bytes(4 * 1024 * 1024 + 10);
    struct Case {
        std::string data;
        size_t piece;
        size_t maxWaiting;
        const char* hash;
    } cases[] = {
        {"", 1, 2, "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"hello", 2, 1, "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50"},
        {big, 1000003, 2, kBigHash}, // a piece across the 4 MiB block boundary
        {big, 4096, 1, kBigHash},    // many small pieces, one waiting at a time
        {big, big.size(), 3, kBigHash},
    };
    for (const Case& c : cases) {
        PipedHash hash(c.maxWaiting);
        // The same worker twice: a second content after FinalHex and Reset starts from nothing.
        for (int round = 0; round < 2; ++round) {
            hash.Reset();
            AddInPieces(hash.worker, c.data, c.piece);
            EXPECT_EQ(hash.FinalHex(), c.hash) << c.data.size() << " in " << c.piece << ", round " << round;
        }
    }
}

TEST(DropboxHashWorker, AResetDropsTheContentBeforeIt) {
    PipedHash hash;
    // A download given up halfway: its pieces, hashed or still waiting, count for nothing.
    AddInPieces(hash.worker, Bytes(3 * 1024 * 1024), 512 * 1024);
    hash.Reset();
    AddInPieces(hash.worker, "hello", 5);
    EXPECT_EQ(hash.FinalHex(), "9595c9df90075148eb06860365df33584b75bff782a510c6cd4883a419833d50");
    // Dropped without Wait: the destructor stops the thread with pieces still waiting.
    PipedHash left(4);
    AddInPieces(left.worker, Bytes(8 * 1024 * 1024), 1024 * 1024);
}

TEST(DropboxHashWorker, PiecesWaitingAreBoundedWhateverTheHashLags) {
    // Handing over a shared piece costs nothing; hashing 4 MiB costs milliseconds. Without the
    // bound, nearly all forty would be waiting at once.
    const std::string piece = Bytes(4 * 1024 * 1024);
    const CStringA shared(piece.data(), static_cast<int>(piece.size()));
    for (size_t bound : {1u, 2u}) {
        PipedHash hash(bound);
        for (int i = 0; i < 40; ++i)
            hash.worker.Add(shared);
        hash.FinalHex();
        EXPECT_LE(hash.worker.PeakWaiting(), bound);
        EXPECT_GE(hash.worker.PeakWaiting(), 1u);
    }
}

} // namespace
