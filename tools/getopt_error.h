// The one-line usage error of a getopt_long that returned ':' (an option
// without its argument) or '?' (an option it does not know), as the tools
// word them.
#pragma once

#include <getopt.h>

#include <string>

namespace filter_bench::tools {

inline std::string getopt_error(int code, char* const argv[]) {
  if (code == ':') return std::string("option '") + argv[optind - 1] + "' needs an argument";
  return optopt != 0 ? std::string("unknown option '-") + char(optopt) + "'"
                     : std::string("unknown option '") + argv[optind - 1] + "'";
}

}  // namespace filter_bench::tools
