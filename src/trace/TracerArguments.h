#pragma once
// The command line of our own tracer, which takes the arguments the worker gives mtr
// (MtrArguments) and the few spellings of them mtr itself accepts.
#include <cstdint>
#include <string>
#include <vector>

namespace Trace {

struct TracerArguments {
  bool Ok = false;
  std::string Error;      // why not, in mtr's manner ("unknown option -x")
  std::string Target;     // the one host argument
  int32_t Count = 10;     // probes per hop (-c); mtr's default is 10
  bool Version = false;   // -v / --version: print the version and end
};

// args are the arguments after the program name. -4 -n -r -w -j (and their long names)
// are accepted and change nothing: the tracer always does IPv4, numeric, wide, JSON.
// The count comes as "-c N", "-c" "N", "-cN" or --report-cycles[=]N; "--" ends options.
TracerArguments ParseTracerArguments(const std::vector<std::string>& args);

}  // namespace Trace
