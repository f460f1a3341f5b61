// UuidCreate, UuidToStringA, RpcStringFreeA on libuuid.
#include <stdio.h>
#include <stdlib.h>
#include <uuid/uuid.h>

#include <mutex>
#include <new>
#include <unordered_set>

#include "fault.h"
#include "last_error.h"

namespace win32compat {
namespace {

// Strings this library handed out; RpcStringFreeA frees nothing else.
struct Strings {
  std::mutex mutex;
  std::unordered_set<void*> live;
};

Strings& strings() {
  static Strings* instance = new Strings;
  return *instance;
}

// The status of an injected failure: its error, never RPC_S_OK.
RPC_STATUS injected_status() {
  const DWORD error = GetLastError();
  return static_cast<RPC_STATUS>(error != 0 ? error : ERROR_GEN_FAILURE);
}

}  // namespace
}  // namespace win32compat

using namespace win32compat;

extern "C" {

RPC_STATUS UuidCreate(UUID* Uuid) {
  if (injected_failure(Call::UuidCreate)) return injected_status();
  if (Uuid == nullptr) return RPC_S_INVALID_ARG;
  uuid_t bytes;
  uuid_generate(bytes);
  // libuuid gives the RFC 4122 byte string; the first three fields are
  // big-endian numbers there and native numbers in a Win32 UUID.
  Uuid->Data1 = (uint32_t{bytes[0]} << 24) | (uint32_t{bytes[1]} << 16) | (uint32_t{bytes[2]} << 8) | bytes[3];
  Uuid->Data2 = static_cast<uint16_t>((bytes[4] << 8) | bytes[5]);
  Uuid->Data3 = static_cast<uint16_t>((bytes[6] << 8) | bytes[7]);
  for (int i = 0; i < 8; ++i) Uuid->Data4[i] = bytes[8 + i];
  return RPC_S_OK;
}

RPC_STATUS UuidToStringA(const UUID* Uuid, RPC_CSTR* StringUuid) {
  if (injected_failure(Call::UuidToStringA)) return injected_status();
  if (StringUuid == nullptr) return RPC_S_INVALID_ARG;
  static const UUID kNil = {};
  const UUID& u = Uuid != nullptr ? *Uuid : kNil;  // NULL stands for the nil UUID
  constexpr size_t kSize = 37;
  char* text = static_cast<char*>(malloc(kSize));
  if (text == nullptr) return RPC_S_OUT_OF_MEMORY;
  snprintf(text, kSize, "%08x-%04x-%04x-%02x%02x-%02x%02x%02x%02x%02x%02x", static_cast<unsigned>(u.Data1),
           static_cast<unsigned>(u.Data2), static_cast<unsigned>(u.Data3), u.Data4[0], u.Data4[1], u.Data4[2],
           u.Data4[3], u.Data4[4], u.Data4[5], u.Data4[6], u.Data4[7]);
  Strings& s = strings();
  try {
    std::lock_guard<std::mutex> lock(s.mutex);
    s.live.insert(text);
  } catch (const std::bad_alloc&) {
    free(text);
    return RPC_S_OUT_OF_MEMORY;
  }
  *StringUuid = reinterpret_cast<RPC_CSTR>(text);
  return RPC_S_OK;
}

RPC_STATUS RpcStringFreeA(RPC_CSTR* String) {
  if (injected_failure(Call::RpcStringFreeA)) return injected_status();
  if (String == nullptr) return RPC_S_INVALID_ARG;
  if (*String == nullptr) return RPC_S_OK;
  Strings& s = strings();
  {
    std::lock_guard<std::mutex> lock(s.mutex);
    if (s.live.erase(*String) == 0) return RPC_S_INVALID_ARG;
  }
  free(*String);
  *String = nullptr;
  return RPC_S_OK;
}

}  // extern "C"
