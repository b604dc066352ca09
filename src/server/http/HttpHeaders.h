#pragma once
// Request headers that may come in more than one line.
#include <string>

#include "server/http/HttpMessage.h"

namespace Server {

// Every line of the header, joined by commas as HTTP allows for list headers. A proxy that
// appends its own X-Forwarded-For line below one the client sent must not be overlooked:
// reading only the first line would believe the client's forged address.
inline std::string JoinedHeader(const Http::Request& req, const char* name) {
  std::string joined;
  const size_t lines = req.get_header_value_count(name);
  for (size_t i = 0; i < lines; ++i) {
    if (!joined.empty()) joined += ", ";
    joined += req.get_header_value(name, i);
  }
  return joined;
}

}  // namespace Server
