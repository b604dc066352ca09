// libzip, opened when a day's results are first archived instead of when the program
// starts (libzip brings OpenSSL's libcrypto with it). The program links these
// definitions of the libzip functions it calls; each hands the call on to the library.
// Without libzip an archive cannot be opened: zip_open fails with ZIP_ER_INTERNAL.
#include <zip.h>

#include "app/LibraryOnDemand.h"

namespace {

// Function-local static: the library is opened on the first call of any wrapper below, not at
// start-up, and stays open until exit. C++ makes this initialisation thread-safe.
const App::LibraryOnDemand& Zip() {
  static const App::LibraryOnDemand library("libzip.so.4");
  return library;
}

const char kNoLibrary[] = "libzip is not installed";

}  // namespace

extern "C" {

zip_t* zip_open(const char* path, int flags, int* error) {
  // The symbol is looked up once for each function. The pointer, null included, is kept for every
  // later call, so a missing library is not looked for again.
  static auto* const f = Zip().Find<decltype(zip_open)>("zip_open");
  if (f) return f(path, flags, error);
  // Callers that read the error code see ZIP_ER_INTERNAL, and the null archive stops them before
  // they reach any other wrapper.
  if (error) *error = ZIP_ER_INTERNAL;
  return nullptr;
}

int zip_close(zip_t* archive) {
  static auto* const f = Zip().Find<decltype(zip_close)>("zip_close");
  // -1 is the failure result libzip itself gives for this call, so callers take their usual error
  // path.
  return f ? f(archive) : -1;
}

void zip_discard(zip_t* archive) {
  static auto* const f = Zip().Find<decltype(zip_discard)>("zip_discard");
  if (f) f(archive);
}

void zip_error_init_with_code(zip_error_t* error, int code) {
  static auto* const f = Zip().Find<decltype(zip_error_init_with_code)>("zip_error_init_with_code");
  if (f) {
    f(error, code);
  } else {
    *error = zip_error_t{};
    error->zip_err = code;
  }
}

void zip_error_fini(zip_error_t* error) {
  static auto* const f = Zip().Find<decltype(zip_error_fini)>("zip_error_fini");
  if (f) f(error);
}

const char* zip_error_strerror(zip_error_t* error) {
  static auto* const f = Zip().Find<decltype(zip_error_strerror)>("zip_error_strerror");
  // Error texts fall back to kNoLibrary, so a report still says why the archive could not be used.
  return f ? f(error) : kNoLibrary;
}

const char* zip_strerror(zip_t* archive) {
  static auto* const f = Zip().Find<decltype(zip_strerror)>("zip_strerror");
  return f ? f(archive) : kNoLibrary;
}

zip_int64_t zip_name_locate(zip_t* archive, const char* name, zip_flags_t flags) {
  static auto* const f = Zip().Find<decltype(zip_name_locate)>("zip_name_locate");
  return f ? f(archive, name, flags) : -1;
}

void zip_stat_init(zip_stat_t* stat) {
  static auto* const f = Zip().Find<decltype(zip_stat_init)>("zip_stat_init");
  if (f) {
    f(stat);
  } else {
    *stat = zip_stat_t{};
  }
}

int zip_stat_index(zip_t* archive, zip_uint64_t index, zip_flags_t flags, zip_stat_t* stat) {
  static auto* const f = Zip().Find<decltype(zip_stat_index)>("zip_stat_index");
  return f ? f(archive, index, flags, stat) : -1;
}

zip_source_t* zip_source_file(zip_t* archive, const char* path, zip_uint64_t start,
                              zip_int64_t length) {
  static auto* const f = Zip().Find<decltype(zip_source_file)>("zip_source_file");
  // Null is libzip's own failure result here, so callers treat it as a failed source.
  return f ? f(archive, path, start, length) : nullptr;
}

void zip_source_free(zip_source_t* source) {
  static auto* const f = Zip().Find<decltype(zip_source_free)>("zip_source_free");
  if (f) f(source);
}

zip_int64_t zip_file_add(zip_t* archive, const char* name, zip_source_t* source,
                         zip_flags_t flags) {
  static auto* const f = Zip().Find<decltype(zip_file_add)>("zip_file_add");
  return f ? f(archive, name, source, flags) : -1;
}

int zip_file_replace(zip_t* archive, zip_uint64_t index, zip_source_t* source, zip_flags_t flags) {
  static auto* const f = Zip().Find<decltype(zip_file_replace)>("zip_file_replace");
  return f ? f(archive, index, source, flags) : -1;
}

}  // extern "C"
