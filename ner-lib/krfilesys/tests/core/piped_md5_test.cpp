// The MD5 of a download taken behind the reading, against the digest of the whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>

#include "krfilesys/core/KrHashWorker.h"
#include "portable/formats/ner-crypt.h"

// The hashing thread against the digest of the whole: many pieces from a reader faster than the
// digest (the queue fills and the reader waits), a hasher abandoned midway and started again.
TEST(KrPipedMd5, GivesTheDigestOfEveryPieceInOrder) {
    std::string data(96 * 1024 * 1024, '\0');
    for (size_t i = 0; i < data.size(); i += 4096)
        data[i] = static_cast<char>(i >> 12);
    NER::NerMd5Digest whole, got;
    CStringW why;
    ASSERT_TRUE(NER::NerMd5(data.data(), static_cast<int>(data.size()), whole, why));
    NER::KrPipedMd5 hasher;
    hasher.Start();
    hasher.Add(data.data(), 1000);
    hasher.Abandon();
    hasher.Add(data.data(), 1000); // after the abandon: not counted
    for (const size_t piece : {size_t{65536}, size_t{1048576 + 3}}) {
        SCOPED_TRACE(piece);
        hasher.Start();
        for (size_t at = 0; at < data.size(); at += piece)
            hasher.Add(data.data() + at, std::min(piece, data.size() - at));
        ASSERT_TRUE(hasher.Finish(got));
        EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.bytes), 16),
                  std::string(reinterpret_cast<const char*>(whole.bytes), 16));
    }
    EXPECT_FALSE(hasher.Finish(got)) << "a second finish has nothing to give";
}
