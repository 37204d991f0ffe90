// md5_hash and sha1_hash: digests folded to 32 bits.
#include "hashes/digest_hashes.h"

#include <cstdint>

#include "core/byte_order.h"
#include "hashes/md5.h"
#include "hashes/sha1.h"

namespace filter_bench {

namespace {

using byte_order::load_le32;

}  // namespace

// The context lives on the stack for one call, so calls share no state; init, update and final
// must run in this order.
uint32_t md5_hash(const unsigned char* key, uint32_t len) {
  Md5Context md5Text;
  unsigned char messageDegest[MD5_DIGEST_SIZE];
  md5_init(&md5Text);
  md5_update(&md5Text, key, len);
  md5_final(messageDegest, &md5Text);
  uint32_t folded = 0;
  // XORs four words, so every digest byte influences the result.
  for (uint32_t i = 0; i < MD5_DIGEST_SIZE; i += 4) folded ^= load_le32(messageDegest + i);
  return folded;
}

uint32_t sha1_hash(const unsigned char* key, uint32_t len) {
  Sha1Context sha1Text;
  unsigned char messageDegest[SHA1_DIGEST_SIZE];
  sha1_reset(&sha1Text);
  sha1_input(&sha1Text, key, len);
  sha1_result(&sha1Text, messageDegest);
  uint32_t folded = 0;
  // A SHA-1 digest has 20 bytes, so five words are folded here, one more than for MD5.
  for (uint32_t i = 0; i < SHA1_DIGEST_SIZE; i += 4) folded ^= load_le32(messageDegest + i);
  return folded;
}

}  // namespace filter_bench
