// The consumer's own library named `hashes`: a name the package must leave free.
#pragma once

unsigned own_checksum(const unsigned char* data, unsigned len);
