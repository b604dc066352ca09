// libcurl, opened when the program makes its first request instead of when it starts.
//
// libcurl brings some thirty libraries with it (TLS, Kerberos, LDAP, SSH, IDN ...), and
// loading them, before main runs, took longer than building the whole window. So the
// program is not linked against libcurl: it links these definitions of the libcurl
// functions it calls, and the first call opens the library and hands every call on.
// Without libcurl a request fails as one that could not start: no handle from
// curl_easy_init, CURLE_FAILED_INIT from the others.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>

#include <cstdarg>
#include <type_traits>

#include "app/LibraryOnDemand.h"

namespace {

struct CurlFunctions {
  CURLcode (*global_init)(long) = nullptr;
  void (*global_cleanup)() = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  char* (*easy_escape)(CURL*, const char*, int) = nullptr;
  char* (*easy_unescape)(CURL*, const char*, int, int*) = nullptr;
  void (*free)(void*) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  char* (*version)() = nullptr;
  curl_version_info_data* (*version_info)(CURLversion) = nullptr;
};

CurlFunctions Load() {
  static const App::LibraryOnDemand library("libcurl.so.4");
  CurlFunctions f;
  auto get = [](auto& function, const char* name) {
    using Pointer = std::remove_reference_t<decltype(function)>;
    function = library.Find<std::remove_pointer_t<Pointer>>(name);
  };
  get(f.global_init, "curl_global_init");
  get(f.global_cleanup, "curl_global_cleanup");
  get(f.easy_init, "curl_easy_init");
  get(f.easy_setopt, "curl_easy_setopt");
  get(f.easy_perform, "curl_easy_perform");
  get(f.easy_cleanup, "curl_easy_cleanup");
  get(f.easy_getinfo, "curl_easy_getinfo");
  get(f.easy_reset, "curl_easy_reset");
  get(f.easy_strerror, "curl_easy_strerror");
  get(f.easy_escape, "curl_easy_escape");
  get(f.easy_unescape, "curl_easy_unescape");
  get(f.free, "curl_free");
  get(f.slist_append, "curl_slist_append");
  get(f.slist_free_all, "curl_slist_free_all");
  get(f.version, "curl_version");
  get(f.version_info, "curl_version_info");
  // A handle only from a library that can also be given options and run.
  if (!f.easy_setopt || !f.easy_perform || !f.easy_cleanup || !f.easy_getinfo)
    f.easy_init = nullptr;
  return f;
}

const CurlFunctions& Curl() {
  static const CurlFunctions functions = Load();
  return functions;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return Curl().global_init ? Curl().global_init(flags) : CURLE_FAILED_INIT;
}

void curl_global_cleanup(void) {
  if (Curl().global_cleanup) Curl().global_cleanup();
}

CURL* curl_easy_init(void) { return Curl().easy_init ? Curl().easy_init() : nullptr; }

// The option's number tells the type of its one argument, as in libcurl itself: a long,
// a pointer (data, text, list or function), a curl_off_t, or a pointer to a blob.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!Curl().easy_setopt) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT)
    result = Curl().easy_setopt(handle, option, va_arg(args, long));
  else if (option < CURLOPTTYPE_OFF_T)
    result = Curl().easy_setopt(handle, option, va_arg(args, void*));
  else if (option < CURLOPTTYPE_BLOB)
    result = Curl().easy_setopt(handle, option, va_arg(args, curl_off_t));
  else
    result = Curl().easy_setopt(handle, option, va_arg(args, void*));
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  return Curl().easy_perform ? Curl().easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (Curl().easy_cleanup) Curl().easy_cleanup(handle);
}

// Every piece of information is written through the one pointer given.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!Curl().easy_getinfo) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode result = Curl().easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return result;
}

void curl_easy_reset(CURL* handle) {
  if (Curl().easy_reset) Curl().easy_reset(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return Curl().easy_strerror ? Curl().easy_strerror(code) : "libcurl is not installed";
}

char* curl_easy_escape(CURL* handle, const char* text, int length) {
  return Curl().easy_escape ? Curl().easy_escape(handle, text, length) : nullptr;
}

char* curl_easy_unescape(CURL* handle, const char* text, int length, int* outLength) {
  return Curl().easy_unescape ? Curl().easy_unescape(handle, text, length, outLength) : nullptr;
}

void curl_free(void* pointer) {
  if (Curl().free) Curl().free(pointer);
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return Curl().slist_append ? Curl().slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (Curl().slist_free_all) Curl().slist_free_all(list);
}

char* curl_version(void) {
  static char none[] = "libcurl is not installed";
  return Curl().version ? Curl().version() : none;
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
  return Curl().version_info ? Curl().version_info(stamp) : nullptr;
}

}  // extern "C"
