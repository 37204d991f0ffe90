// The MD5 and SHA-1 modules fed the same input in one call and in pieces cut
// at fuzzer-chosen points: same digest. Each piece lies in a heap buffer of
// its exact size. The folded hashes agree with the digests.
//
// Input: byte 0 is the number of cuts (mod 8), then two bytes per cut (the
// length of the piece before it); the rest is the message.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "hashes/digest_hashes.h"
#include "hashes/md5.h"
#include "hashes/sha1.h"

using filter_bench::MD5_DIGEST_SIZE;
using filter_bench::md5_final;
using filter_bench::md5_hash;
using filter_bench::md5_init;
using filter_bench::md5_update;
using filter_bench::Md5Context;
using filter_bench::SHA1_DIGEST_SIZE;
using filter_bench::sha1_hash;
using filter_bench::sha1_input;
using filter_bench::sha1_reset;
using filter_bench::sha1_result;
using filter_bench::SHA1_STATE_ERROR;
using filter_bench::SHA1_SUCCESS;
using filter_bench::Sha1Context;

namespace {

struct Piece {
  std::unique_ptr<unsigned char[]> bytes;
  uint32_t size;
};

uint32_t fold(const unsigned char* digest, std::size_t size) {
  uint32_t folded = 0;
  for (std::size_t i = 0; i < size; i += 4)
    folded ^= uint32_t{digest[i]} | uint32_t{digest[i + 1]} << 8 | uint32_t{digest[i + 2]} << 16 |
              uint32_t{digest[i + 3]} << 24;
  return folded;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  if (size < 1) return 0;
  const std::size_t cuts = data[0] % 8;
  if (size < 1 + 2 * cuts) return 0;
  const unsigned char* message = data + 1 + 2 * cuts;
  const auto message_size = static_cast<uint32_t>(size - 1 - 2 * cuts);

  std::vector<Piece> pieces;
  uint32_t at = 0;
  for (std::size_t c = 0; c <= cuts; ++c) {
    uint32_t n = message_size - at;
    if (c < cuts) n = std::min<uint32_t>(n, data[1 + 2 * c] | uint32_t{data[2 + 2 * c]} << 8);
    Piece piece{std::unique_ptr<unsigned char[]>(new unsigned char[n]), n};
    if (n > 0) std::memcpy(piece.bytes.get(), message + at, n);
    pieces.push_back(std::move(piece));
    at += n;
  }
  std::unique_ptr<unsigned char[]> whole(new unsigned char[message_size]);
  if (message_size > 0) std::memcpy(whole.get(), message, message_size);

  // MD5.
  unsigned char one[MD5_DIGEST_SIZE], split[MD5_DIGEST_SIZE];
  Md5Context md5;
  md5_init(&md5);
  md5_update(&md5, whole.get(), message_size);
  md5_final(one, &md5);
  for (std::size_t i = 0; i < sizeof md5; ++i)
    if (reinterpret_cast<const unsigned char*>(&md5)[i] != 0) std::abort();  // cleared
  md5_init(&md5);
  for (const Piece& p : pieces) md5_update(&md5, p.bytes.get(), p.size);
  md5_final(split, &md5);
  if (std::memcmp(one, split, sizeof one) != 0) std::abort();
  if (md5_hash(whole.get(), message_size) != fold(one, sizeof one)) std::abort();

  // SHA-1.
  unsigned char first[SHA1_DIGEST_SIZE], pieced[SHA1_DIGEST_SIZE], again[SHA1_DIGEST_SIZE];
  Sha1Context sha1;
  if (sha1_reset(&sha1) != SHA1_SUCCESS) std::abort();
  if (sha1_input(&sha1, whole.get(), message_size) != SHA1_SUCCESS) std::abort();
  if (sha1_result(&sha1, first) != SHA1_SUCCESS) std::abort();
  if (sha1_result(&sha1, again) != SHA1_SUCCESS || std::memcmp(first, again, sizeof first) != 0) std::abort();
  if (message_size > 0 && sha1_input(&sha1, whole.get(), message_size) != SHA1_STATE_ERROR) std::abort();
  if (sha1_reset(&sha1) != SHA1_SUCCESS) std::abort();
  for (const Piece& p : pieces)  // an empty piece may come with a null pointer
    if (sha1_input(&sha1, p.size == 0 ? nullptr : p.bytes.get(), p.size) != SHA1_SUCCESS) std::abort();
  if (sha1_result(&sha1, pieced) != SHA1_SUCCESS) std::abort();
  if (std::memcmp(first, pieced, sizeof first) != 0) std::abort();
  if (sha1_hash(whole.get(), message_size) != fold(first, sizeof first)) std::abort();
  return 0;
}
