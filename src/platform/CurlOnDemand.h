#pragma once

namespace Platform {

// The program is not linked against libcurl: the libcurl functions it calls are defined
// in CurlOnDemand.cpp, and the first call opens the library (libcurl brings some thirty
// libraries with it, which made the program slow to start). OpenCurl opens it at once,
// for a caller that wants it ready before the first request; false without libcurl.
bool OpenCurl();

}  // namespace Platform
