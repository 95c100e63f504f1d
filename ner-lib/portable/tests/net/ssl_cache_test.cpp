// The client TLS session cache: capacity and eviction, replacement, the age sweep and its
// schedule, and the keys.
#include <gtest/gtest.h>

#include <openssl/ssl.h>

#include <string>

#include "portable/net/ner-ssl-cache.h"
#include "portable/tests/support/test_util.h"

namespace {

using testutil::A;

// Drives the session cache with sessions whose creation time is set by hand and hands the current
// time to Expire, so no test has to wait for a clock. Store puts an entry at the head of a queue,
// while the age sweep and the capacity limit take entries from its tail; a lookup leaves the order
// alone. The last test reaches the caches that belong to contexts, which are shared and used under
// a lock.
constexpr int64_t kNow = 1700000000;

// A session made at a time; the cache takes over the reference.
SSL_SESSION* SessionAt(int64_t created) {
    SSL_SESSION* session = SSL_SESSION_new();
    SSL_SESSION_set_time(session, static_cast<long>(created));
    return session;
}

// Walks from the head, so the keys come newest first, each followed by a space; an empty queue
// gives "".
std::string Queue(const NerSslSessionCache& cache) {
    std::string keys;
    for (POSITION pos = cache.GetQueue().GetHeadPosition(); pos != nullptr;)
        keys += A(cache.GetQueue().GetNext(pos)) + " ";
    return keys;
}

TEST(TlsSessionCache, TheFirstSweepOnlySchedulesTheNext) {
    NerSslSessionCache cache;
    // Far older than any limit used here, so it survives the first call only because that call
    // does not sweep.
    cache.Store("old", SessionAt(kNow - 10000));
    cache.Expire(kNow);
    EXPECT_EQ(cache.GetCount(), 1u) << "nothing is removed yet";
    EXPECT_EQ(cache.GetNextCheck(), kNow + 150);
    cache.Expire(kNow + 149);
    EXPECT_EQ(cache.GetCount(), 1u) << "not due";
    // The sweep is due at exactly the scheduled second, and the next one is set 150 seconds after
    // it.
    cache.Expire(kNow + 150);
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_EQ(cache.GetNextCheck(), kNow + 300);
}

TEST(TlsSessionCache, TheSweepStopsAtTheFirstYoungSession) {
    NerSslSessionCache cache;
    // Uses up the first call, which only schedules: the next check falls on kNow, so the sweep
    // below is due.
    cache.Expire(kNow - 150);
    // In the order stored: the oldest stored first, whatever its age.
    cache.Store("a400", SessionAt(kNow - 400));
    cache.Store("b300", SessionAt(kNow - 300));
    cache.Store("c299", SessionAt(kNow - 299));
    cache.Store("d500", SessionAt(kNow - 500));
    // From the oldest stored: ages 400 and 300 go, as 300 is already too old. 299 is young enough
    // and ends the sweep, so the session aged 500 that was stored after it stays.
    cache.Expire(kNow);
    EXPECT_EQ(Queue(cache), "d500 c299 ");
    EXPECT_NE(cache.Lookup("c299"), nullptr);
    EXPECT_EQ(cache.Lookup("b300"), nullptr);
}

TEST(TlsSessionCache, TheOldestGoesWhenTheCacheIsFull) {
    NerSslSessionCache cache;
    for (int i = 0; i < 256; ++i)
        cache.Store(("key" + std::to_string(i)).c_str(), SessionAt(kNow));
    EXPECT_EQ(cache.GetCount(), 256u);
    // A lookup does not make an entry younger.
    EXPECT_NE(cache.Lookup("key0"), nullptr);
    // The 257th key pushes out key0, the first one stored.
    cache.Store("key256", SessionAt(kNow));
    EXPECT_EQ(cache.GetCount(), 256u);
    EXPECT_EQ(cache.Lookup("key0"), nullptr);
    EXPECT_NE(cache.Lookup("key1"), nullptr);
    EXPECT_NE(cache.Lookup("key256"), nullptr);
}

TEST(TlsSessionCache, StoringUnderAKnownKeyReplacesAndMakesItNewest) {
    NerSslSessionCache cache;
    cache.Store("a", SessionAt(kNow));
    cache.Store("b", SessionAt(kNow));
    SSL_SESSION* replacement = SessionAt(kNow + 5);
    cache.Store("a", replacement);
    EXPECT_EQ(cache.GetCount(), 2u);
    // Compared by address: the cache must hand out the new session itself. The test frees neither,
    // since the cache owns both.
    EXPECT_EQ(cache.Lookup("a"), replacement);
    EXPECT_EQ(Queue(cache), "a b ");
    cache.Remove("a");
    // Removing a key that is not there changes nothing.
    cache.Remove("absent");
    EXPECT_EQ(Queue(cache), "b ");
    cache.RemoveAll();
    EXPECT_EQ(cache.GetCount(), 0u);
    EXPECT_EQ(Queue(cache), "");
}

TEST(TlsSessionCache, KeysDifferingInCaseAreDifferentPeers) {
    NerSslSessionCache cache;
    cache.Store("Host:1.2.3.4:443", SessionAt(kNow));
    cache.Store("host:1.2.3.4:443", SessionAt(kNow));
    EXPECT_EQ(cache.GetCount(), 2u);
    // A third spelling finds neither entry.
    EXPECT_EQ(cache.Lookup("HOST:1.2.3.4:443"), nullptr);
}

TEST(TlsSessionCache, OneCachePerContext) {
    SSL_CTX* one = SSL_CTX_new(TLS_method());
    SSL_CTX* two = SSL_CTX_new(TLS_method());
    {
        // The lock covers both getting a cache and using the reference that comes back.
        CNerLockGuard guard(&NerSslSessionCacheLock());
        NerSslGetSessionCache(one).Store("k", SessionAt(kNow));
        // The second call must return the cache made by the first, or stored sessions would be
        // lost.
        EXPECT_EQ(&NerSslGetSessionCache(one), &NerSslGetSessionCache(one));
        EXPECT_EQ(NerSslGetSessionCache(one).GetCount(), 1u);
        EXPECT_EQ(NerSslGetSessionCache(two).GetCount(), 0u);
        // Drops the stored session while its context still exists.
        NerSslGetSessionCache(one).RemoveAll();
    }
    SSL_CTX_free(one);
    SSL_CTX_free(two);
}

} // namespace
