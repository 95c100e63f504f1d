#include "ssh/transport/kex-lists.h"

#include "ssh/settings/ssh-settings.h"

namespace {

const kex_alg* const kGroup1[] = {&ssh_diffiehellman_group1_sha1};
const kex_alg* const kGroup14[] = {&ssh_diffiehellman_group14_sha1, &ssh_diffiehellman_group14_sha256};
const kex_alg* const kGroup16[] = {&ssh_diffiehellman_group16_sha512};
const kex_alg* const kGroup18[] = {&ssh_diffiehellman_group18_sha512};
const kex_alg* const kCurve25519[] = {&ssh_ec_kex_curve25519};
const kex_alg* const kP256[] = {&ssh_ec_kex_nistp256};
const kex_alg* const kP384[] = {&ssh_ec_kex_nistp384};
const kex_alg* const kP521[] = {&ssh_ec_kex_nistp521};
const kex_alg* const kGex[] = {&ssh_diffiehellman_gex_sha256, &ssh_diffiehellman_gex_sha1};

const kex_family kKexFamilies[] = {
    {0, nullptr},     {1, kGroup1}, {2, kGroup14}, {1, kGroup16}, {1, kGroup18},
    {1, kCurve25519}, {1, kP256},   {1, kP384},    {1, kP521},    {2, kGex},
};

const cipher_alg* const k3des[] = {&ssh_3des_ctr, &ssh_3des_cbc};
const cipher_alg* const kBlowfish[] = {&ssh_blowfish_ctr, &ssh_blowfish_cbc};
const cipher_alg* const kAes[] = {&ssh_aes256_ctr, &ssh_aes256_cbc, &ssh_rijndael_lysator, &ssh_aes192_ctr,
                                  &ssh_aes192_cbc, &ssh_aes128_ctr, &ssh_aes128_cbc};
const cipher_alg* const kDes[] = {&ssh_des_cbc, &ssh_des_sshcom};
const cipher_alg* const kArcfour[] = {&ssh_arcfour256, &ssh_arcfour128};

const cipher_family kCipherFamilies[] = {
    {0, nullptr}, {2, k3des}, {2, kBlowfish}, {7, kAes}, {2, kDes}, {2, kArcfour},
};

} // namespace

const kex_family* ssh2_kex_family(int id) {
    if (id <= KEX_WARN || id > KEX_DHGEX)
        return nullptr;
    return &kKexFamilies[id];
}

const cipher_family* ssh2_cipher_family(int id) {
    if (id <= CIPHER_WARN || id > CIPHER_ARCFOUR)
        return nullptr;
    return &kCipherFamilies[id];
}

// RSA first: a server that has an RSA key keeps offering the key this client stored for it;
// the curves reach a server that has no other.
const hostkey_alg* const ssh2_hostkey_algs[kSshHostKeyAlgCount] = {&hostkey_alg_rsa_sha512,
                                                                   &hostkey_alg_rsa_sha256,
                                                                   &hostkey_alg_rsa,
                                                                   &hostkey_alg_ed25519,
                                                                   &hostkey_alg_ecdsa_nistp256,
                                                                   &hostkey_alg_ecdsa_nistp384,
                                                                   &hostkey_alg_ecdsa_nistp521,
                                                                   &hostkey_alg_dss};
const char* const kSshHostKeyAlgText =
    "rsa-sha2-512, rsa-sha2-256, ssh-rsa, ssh-ed25519, ecdsa-sha2-nistp256, "
    "ecdsa-sha2-nistp384, ecdsa-sha2-nistp521 and ssh-dss";

const mac_alg* const ssh2_macs[kSshMacCount] = {&mac_hmac_sha2_256, &mac_hmac_sha1, &mac_hmac_sha1_96,
                                                &mac_hmac_md5};
const mac_alg* const ssh2_buggymacs[kSshBuggyMacCount] = {&mac_hmac_sha1_bugcompat,
                                                          &mac_hmac_sha1_96_bugcompat, &mac_hmac_md5};
