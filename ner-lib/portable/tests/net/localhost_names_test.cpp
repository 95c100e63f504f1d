#include <gtest/gtest.h>

#include <netdb.h>

#include <string>
#include <vector>

#include "portable/net/ner-address.h"

using namespace NER;

namespace {

std::vector<std::string> Resolve(const char* host, int family) {
    std::vector<NerResolvedAddress> addresses;
    int err = 0;
    std::vector<std::string> out;
    const int rc = NerResolveHost(host, "8443", family, addresses, err);
    if (rc != 0) {
        out.push_back("rc " + std::to_string(rc));
        return out;
    }
    for (const NerResolvedAddress& a : addresses)
        out.push_back(NerSocketAddressToText(a.m_address.Get(), a.m_address.m_nLength, true).GetString());
    return out;
}

// A resolver that must never be asked for names under localhost.
int Refusing(const char*, const char*, int, std::vector<NerResolvedAddress>&, int&) {
    return EAI_FAIL;
}

} // namespace

TEST(LocalhostNames, ResolveToLoopbackWithoutAResolver) {
    NerSetResolverForTests(&Refusing);
    struct Case {
        const char* host;
        int family;
        std::vector<std::string> want;
    } cases[] = {
        {"bucket.s3.localhost", AF_UNSPEC, {"127.0.0.1:8443", "[::1]:8443"}},
        {"acct.blob.LOCALHOST", AF_INET, {"127.0.0.1:8443"}},
        {"a.localhost.", AF_INET6, {"[::1]:8443"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Resolve(c.host, c.family), c.want) << c.host;
    // Names that only look alike go to the resolver.
    for (const char* host : {"localhost.example", "xlocalhost", "s3.localhostx"})
        EXPECT_EQ(Resolve(host, AF_UNSPEC), std::vector<std::string>{"rc " + std::to_string(EAI_FAIL)})
            << host;
    NerSetResolverForTests(nullptr);
}
