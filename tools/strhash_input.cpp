/*
 * Hashes one input with a list of hashes, choosing how to get at the bytes. hash_input handles
 * text directly and opens files; hash_descriptor then picks one of three ways. If every hash has a
 * row in PIECE_HASHES, the input is read in blocks and fed to all of them; otherwise a regular
 * file with bytes left is mapped, and whatever else remains is read into memory, both for
 * hash_whole. The length limit is enforced on each way, since the hashes take a 32-bit length. The
 * jump buffer and its flag are shared with a SIGBUS handler, so hash_whole must not run on two
 * threads at once.
 */
#include "tools/strhash_input.h"

#include <fcntl.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "hashes/digest_hashes.h"
#include "hashes/md5.h"
#include "hashes/sha1.h"
#include "hashes/table_hashes.h"

namespace strhash {

namespace fb = filter_bench;
namespace {

const std::string TOO_LONG = "input longer than " + std::to_string(MAX_INPUT_LEN) + " bytes, not hashed";

// Bytes read per step when reading in blocks: small enough to stay in the
// L2 cache while each hash absorbs the block in turn.
constexpr std::size_t STEP = 256 * 1024;

// XORs the digest's little-endian 32-bit words, so the result is the same on any byte order: bytes
// 01 02 03 04 count as 0x04030201. size must be a multiple of 4; MD5 gives four words and SHA-1
// five.
uint32_t fold_digest(const unsigned char* digest, uint32_t size) {
  uint32_t folded = 0;
  for (uint32_t i = 0; i < size; i += 4)
    folded ^= static_cast<uint32_t>(digest[i]) | (static_cast<uint32_t>(digest[i + 1]) << 8) |
              (static_cast<uint32_t>(digest[i + 2]) << 16) | (static_cast<uint32_t>(digest[i + 3]) << 24);
  return folded;
}

// The running state of one hash that absorbs its input in pieces.
union PieceState {
  fb::Md5Context md5;
  fb::Sha1Context sha1;
  uint32_t crc;
};

// One row per registry hash that can absorb input in pieces; each gives the
// value its HashFn gives for the whole input.
struct PieceHash {
  // Also the key by which piece_hash finds the row.
  fb::HashFn fn;
  void (*start)(PieceState&);
  void (*absorb)(PieceState&, const unsigned char*, uint32_t);
  uint32_t (*finish)(PieceState&);
};

// The states carry no tag for the live union member, so a state must go through start, absorb and
// finish of one and the same row. A new row must match its HashFn exactly, or a hash would change
// its value depending on which other hashes were asked for.
constexpr PieceHash PIECE_HASHES[] = {
    {fb::md5_hash, [](PieceState& s) { fb::md5_init(&s.md5); },
     [](PieceState& s, const unsigned char* p, uint32_t n) { fb::md5_update(&s.md5, p, n); },
     [](PieceState& s) {
       unsigned char digest[fb::MD5_DIGEST_SIZE];
       fb::md5_final(digest, &s.md5);
       return fold_digest(digest, fb::MD5_DIGEST_SIZE);
     }},
    {fb::sha1_hash, [](PieceState& s) { fb::sha1_reset(&s.sha1); },
     [](PieceState& s, const unsigned char* p, uint32_t n) { fb::sha1_input(&s.sha1, p, n); },
     [](PieceState& s) {
       unsigned char digest[fb::SHA1_DIGEST_SIZE];
       fb::sha1_result(&s.sha1, digest);
       return fold_digest(digest, fb::SHA1_DIGEST_SIZE);
     }},
    {fb::crc32_hash, [](PieceState& s) { s.crc = 0xFFFFFFFFu; },
     [](PieceState& s, const unsigned char* p, uint32_t n) { s.crc = fb::crc32_update(s.crc, p, n); },
     [](PieceState& s) { return s.crc ^ 0xFFFFFFFFu; }},
};

// Returns null for a hash that needs its input whole. hash_in_pieces uses the result untested, so
// hash_descriptor checks every hash first.
const PieceHash* piece_hash(fb::HashFn fn) {
  for (const PieceHash& p : PIECE_HASHES)
    if (p.fn == fn) return &p;
  return nullptr;
}

bool hashes_in_pieces(fb::HashFn fn) { return piece_hash(fn) != nullptr; }

std::string system_error(const char* what, int error) { return std::string(what) + std::strerror(error); }

// Closes a descriptor it was given, unless it is standard input.
class Descriptor {
 public:
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor() {
    if (fd_ > 0) ::close(fd_);
  }
  // A copy would close the same descriptor twice.
  Descriptor(const Descriptor&) = delete;
  Descriptor& operator=(const Descriptor&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// read(), retried when a signal interrupts it.
ssize_t read_some(int fd, unsigned char* into, std::size_t size) {
  ssize_t got;
  // May return fewer bytes than asked for, as pipes and terminals do; callers loop until it
  // returns 0, the end of the input.
  while ((got = ::read(fd, into, size)) < 0 && errno == EINTR) {
  }
  return got;
}

// Reads the input once and passes each block to every hash in turn, so memory use does not grow
// with the input. values must already have one element per hash.
bool hash_in_pieces(int fd, std::span<const fb::HashEntry* const> hashes, std::vector<uint32_t>& values,
                    std::string& why) {
  std::vector<PieceState> states(hashes.size());
  for (std::size_t i = 0; i < hashes.size(); ++i) piece_hash(hashes[i]->fn)->start(states[i]);
  std::vector<unsigned char> step(STEP);
  uint64_t total = 0;
  for (;;) {
    const ssize_t got = read_some(fd, step.data(), step.size());
    if (got < 0) {
      why = std::strerror(errno);
      return false;
    }
    if (got == 0) break;
    total += static_cast<uint64_t>(got);
    // Counted as the bytes arrive, because a pipe has no size to test beforehand and a file may
    // grow while it is read.
    if (total > MAX_INPUT_LEN) {
      why = TOO_LONG;
      return false;
    }
    for (std::size_t i = 0; i < hashes.size(); ++i)
      piece_hash(hashes[i]->fn)->absorb(states[i], step.data(), static_cast<uint32_t>(got));
  }
  for (std::size_t i = 0; i < hashes.size(); ++i) values[i] = piece_hash(hashes[i]->fn)->finish(states[i]);
  return true;
}

// A file truncated while it is mapped raises SIGBUS on the first access past
// its new end; the hashing of that input is then abandoned.
sigjmp_buf bus_jump;
// Set only while bus_jump holds a live jump point; volatile sig_atomic_t is the type a handler may
// share with the code it interrupts.
volatile sig_atomic_t bus_armed = 0;

extern "C" void on_bus_error(int sig) {
  // Outside hash_whole there is nowhere to jump to. The default action is put back instead, and
  // the faulting access, run again on return, ends the process.
  if (bus_armed) siglongjmp(bus_jump, 1);
  ::signal(sig, SIG_DFL);
}

// Runs every hash over the whole block, returning false if a SIGBUS cut the work short, in which
// case values may be partly filled. The handler is installed once, on the first call.
bool hash_whole(const unsigned char* data, uint32_t len, std::span<const fb::HashEntry* const> hashes,
                uint32_t* values) {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = on_bus_error;
    sigemptyset(&action.sa_mask);
    return ::sigaction(SIGBUS, &action, nullptr) == 0;
  }();
  (void)installed;
  // The second argument saves the signal mask. SIGBUS is blocked while its handler runs, and
  // jumping out without restoring the mask would leave it blocked, so a second truncated file
  // would kill the process.
  if (sigsetjmp(bus_jump, 1) != 0) {
    bus_armed = 0;
    return false;
  }
  // Armed only after sigsetjmp has filled bus_jump, and disarmed before returning, when the jump
  // point stops being valid.
  bus_armed = 1;
  for (std::size_t i = 0; i < hashes.size(); ++i) values[i] = hashes[i]->fn(data, len);
  bus_armed = 0;
  return true;
}

// Reads what remains of fd into memory grown as it comes (realloc moves
// large blocks by remapping, without copying).
class MemoryInput {
 public:
  ~MemoryInput() { std::free(data_); }
  // Capacity starts at STEP and doubles: 256 KiB, 512 KiB and so on up to 4294967296 bytes, one
  // more than is allowed. Filling that last byte proves the input too long, so size_ fits in 32
  // bits on success. Memory is allocated before the first read, so even an empty input has a
  // non-null data().
  bool read_all(int fd, std::string& why) {
    for (;;) {
      if (size_ == capacity_) {
        // One byte past the limit tells a too-long input.
        const std::size_t limit = static_cast<std::size_t>(MAX_INPUT_LEN) + 1;
        const std::size_t wanted = std::min(limit, std::max<std::size_t>(STEP, capacity_ * 2));
        if (size_ == limit) {
          why = TOO_LONG;
          return false;
        }
        void* grown = std::realloc(data_, wanted);
        // A failed realloc leaves the old block alone; data_ still points to it and the destructor
        // frees it.
        if (grown == nullptr) {
          why = "cannot hold the input in memory (" + std::to_string(size_) +
                " bytes read): " + std::strerror(ENOMEM);
          return false;
        }
        data_ = static_cast<unsigned char*>(grown);
        capacity_ = wanted;
      }
      const ssize_t got = read_some(fd, data_ + size_, capacity_ - size_);
      if (got < 0) {
        why = std::strerror(errno);
        return false;
      }
      if (got == 0) return true;
      size_ += static_cast<std::size_t>(got);
    }
  }
  const unsigned char* data() const { return data_; }
  uint32_t size() const { return static_cast<uint32_t>(size_); }

 private:
  unsigned char* data_ = nullptr;
  std::size_t size_ = 0, capacity_ = 0;
};

// The rest of a regular file, mapped read-only.
class MappedInput {
 public:
  ~MappedInput() {
    if (map_ != MAP_FAILED) ::munmap(map_, map_size_);
  }
  // offset: where the descriptor stands; size: bytes from there to the end.
  bool map(int fd, uint64_t offset, uint64_t size, std::string& why) {
    const uint64_t page = static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
    // mmap needs an offset on a page boundary. With 4096-byte pages, offset 5000 and size 3000,
    // start is 4096, 3904 bytes are mapped, and data_ points 904 bytes into the map.
    const uint64_t start = offset / page * page;
    map_size_ = static_cast<std::size_t>(size + (offset - start));
    map_ = ::mmap(nullptr, map_size_, PROT_READ, MAP_PRIVATE, fd, static_cast<off_t>(start));
    if (map_ == MAP_FAILED) {
      why = system_error("cannot map the file: ", errno);
      return false;
    }
    ::madvise(map_, map_size_, MADV_SEQUENTIAL);
    data_ = static_cast<const unsigned char*>(map_) + (offset - start);
    // No loss here: hash_descriptor has refused anything above MAX_INPUT_LEN.
    size_ = static_cast<uint32_t>(size);
    return true;
  }
  const unsigned char* data() const { return data_; }
  uint32_t size() const { return size_; }

 private:
  void* map_ = MAP_FAILED;
  std::size_t map_size_ = 0;
  const unsigned char* data_ = nullptr;
  uint32_t size_ = 0;
};

bool hash_descriptor(int fd, std::span<const fb::HashEntry* const> hashes, std::vector<uint32_t>& values,
                     std::string& why) {
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    why = std::strerror(errno);
    return false;
  }
  if (S_ISDIR(info.st_mode)) {
    why = std::strerror(EISDIR);
    return false;
  }
  // Where the descriptor stands (standard input may have been read from).
  const off_t offset = S_ISREG(info.st_mode) ? ::lseek(fd, 0, SEEK_CUR) : -1;
  // Only the bytes from the current position count: a size of 1000 at position 200 leaves 800.
  // Pipes and devices, with offset -1, and positions at or past the end give 0.
  const uint64_t rest =
      offset >= 0 && info.st_size > offset ? static_cast<uint64_t>(info.st_size - offset) : 0;
  if (rest > MAX_INPUT_LEN) {
    why = TOO_LONG;
    return false;
  }
  // A single hash that needs its input whole sends all of them the other way, so the input is
  // still gone through only once as a source.
  if (std::all_of(hashes.begin(), hashes.end(), [](const fb::HashEntry* e) { return hashes_in_pieces(e->fn); }))
    return hash_in_pieces(fd, hashes, values, why);

  // Files that report no size (as in /proc) are read like a pipe.
  if (rest > 0) {
    MappedInput mapped;
    if (!mapped.map(fd, static_cast<uint64_t>(offset), rest, why)) return false;
    if (!hash_whole(mapped.data(), mapped.size(), hashes, values.data())) {
      why = "the file was cut short while it was hashed";
      return false;
    }
    return true;
  }
  // Also takes a regular file with nothing left, since mmap refuses a length of 0.
  MemoryInput memory;
  if (!memory.read_all(fd, why)) return false;
  hash_whole(memory.data(), memory.size(), hashes, values.data());
  return true;
}

}  // namespace

bool hash_input(const Input& in, std::span<const fb::HashEntry* const> hashes, std::vector<uint32_t>& values,
                std::string& why, bool regular_only) {
  // Sized here because the functions below write to values by index.
  values.assign(hashes.size(), 0);
  if (in.kind == InputKind::text) {
    if (in.arg.size() > MAX_INPUT_LEN) {
      why = TOO_LONG;
      return false;
    }
    const auto* bytes = reinterpret_cast<const unsigned char*>(in.arg.data());
    for (std::size_t i = 0; i < hashes.size(); ++i) values[i] = hashes[i]->fn(bytes, uint32_t(in.arg.size()));
    return true;
  }
  // Standard input is exempt, so a list line naming "-" may read from a pipe.
  const bool checked = regular_only && in.kind == InputKind::file;
  const int fd = in.kind == InputKind::file ? ::open(in.arg.c_str(), O_RDONLY | O_CLOEXEC | (checked ? O_NONBLOCK : 0)) : 0;
  if (fd < 0) {
    why = std::strerror(errno);
    return false;
  }
  // From here on every return closes the file.
  const Descriptor owned(fd);
  // Tests the open descriptor rather than the path, so the file tested is the one that gets read.
  // O_NONBLOCK served only to keep open from waiting on a FIFO, and is cleared again for the
  // reads.
  if (checked) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
      why = std::strerror(errno);
      return false;
    }
    if (!S_ISREG(info.st_mode)) {
      why = S_ISDIR(info.st_mode) ? std::strerror(EISDIR) : "not a regular file, not read";
      return false;
    }
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0) (void)::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  }
  return hash_descriptor(fd, hashes, values, why);
}

}  // namespace strhash
