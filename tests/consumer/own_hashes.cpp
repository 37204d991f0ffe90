// The consumer's own library named `hashes`.
#include "own_hashes.h"

unsigned own_checksum(const unsigned char* data, unsigned len) {
  unsigned sum = 0;
  for (unsigned i = 0; i < len; ++i) sum = sum * 31 + data[i];
  return sum;
}
