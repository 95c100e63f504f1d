#include "portable/http/ner-hash-pair.h"

#include "portable/base/ner-base.h"

namespace NER {

void NerHashPair::Init(int32_t kind) {
    const EVP_MD* main = nullptr;
    const EVP_MD* second = nullptr;
    switch (kind) {
    case 0:
        break;
    case 1:
        main = second = EVP_sha1();
        break;
    case 2:
        main = second = EVP_sha224();
        break;
    case 3:
    case 4:
        main = second = EVP_sha256();
        break;
    case 5:
        main = EVP_sha256();
        second = EVP_sha512();
        break;
    default:
        NerAssertReport("ner-hash-pair", __LINE__, 0, u"NerHashPair: unknown kind", 1);
        kind = 0;
        break;
    }
    m_nKind = kind;
    m_pMain = main;
    m_nMainSize = m_nMainSize2 = main != nullptr ? EVP_MD_get_size(main) : 0;
    m_pSecond = second;
    m_nSecondSize = second != nullptr ? EVP_MD_get_size(second) : 0;
}

} // namespace NER
