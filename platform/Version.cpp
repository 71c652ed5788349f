// Version resources of program files: the VS_VERSIONINFO block that a file carries.
// Entry points: GetFileVersionInfoSizeA GetFileVersionInfoA VerQueryValueA
#include <algorithm>
#include <cstring>
#include <strings.h>
#include <fstream>
#include <string>

#include "platform/Paths.h"
#include "platform/windows.h"

namespace {

// Block header: wLength, wValueLength, wType (three 16-bit words), then the key in UTF-16 with its
// terminator, padded to 32 bits: the fixed record starts at byte 40.
constexpr char16_t VersionKey[] = u"VS_VERSION_INFO";
constexpr size_t KeyOffset = 6;
constexpr size_t FixedOffset = 40;
constexpr size_t FixedSize = 13 * 4;

uint16_t Word(const char* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// The block inside the file's bytes; empty when the file has none.
std::string FindBlock(const std::string& bytes) {
  std::string key(reinterpret_cast<const char*>(VersionKey), sizeof VersionKey);
  for (size_t at = bytes.find(key); at != std::string::npos; at = bytes.find(key, at + 1)) {
    if (at < KeyOffset) continue;
    size_t start = at - KeyOffset;
    uint16_t length = Word(&bytes[start]);
    uint32_t signature = 0;
    if (Word(&bytes[start + 2]) != FixedSize || length < FixedOffset + FixedSize || start + length > bytes.size())
      continue;
    std::memcpy(&signature, &bytes[start + FixedOffset], 4);
    if (signature == VS_FFI_SIGNATURE) return bytes.substr(start, length);
  }
  return {};
}

std::string BlockOfFile(LPCSTR fileName) {
  platform::MappedPath m = platform::MapPath(fileName);
  if (m.kind != platform::MappedPath::Kind::Host) return {};
  std::ifstream in(m.host, std::ios::binary);
  // The running program is named with ".exe" (GetModuleFileNameA), which its host file lacks.
  if (!in && m.host.size() > 4 && strcasecmp(m.host.c_str() + m.host.size() - 4, ".exe") == 0)
    in.open(m.host.substr(0, m.host.size() - 4), std::ios::binary);
  if (!in) return {};
  // In one read: a program file runs to tens of megabytes (hundreds in a sanitizer build).
  in.seekg(0, std::ios::end);
  std::string bytes(size_t(std::max<std::streamoff>(in.tellg(), 0)), '\0');
  in.seekg(0);
  if (!in.read(bytes.data(), std::streamsize(bytes.size()))) return {};
  return FindBlock(bytes);
}

}  // namespace

DWORD GetFileVersionInfoSizeA(LPCSTR fileName, LPDWORD handle) {
  if (handle) *handle = 0;
  std::string block = fileName ? BlockOfFile(fileName) : std::string();
  if (block.empty()) SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
  return DWORD(block.size());
}

BOOL GetFileVersionInfoA(LPCSTR fileName, DWORD, DWORD size, LPVOID data) {
  std::string block = fileName && data ? BlockOfFile(fileName) : std::string();
  if (block.empty()) {
    SetLastError(ERROR_RESOURCE_TYPE_NOT_FOUND);
    return FALSE;
  }
  std::memcpy(data, block.data(), std::min<size_t>(size, block.size()));
  return TRUE;
}

BOOL VerQueryValueA(LPCVOID block, LPCSTR subBlock, LPVOID* buffer, UINT* length) {
  if (!block || !subBlock || !buffer || !length || std::strcmp(subBlock, "\\") != 0) return FALSE;
  const char* p = static_cast<const char*>(block);
  uint32_t signature = 0;
  std::memcpy(&signature, p + FixedOffset, 4);
  if (Word(p) < FixedOffset + FixedSize || signature != VS_FFI_SIGNATURE) return FALSE;
  *buffer = const_cast<char*>(p + FixedOffset);
  *length = UINT(FixedSize);
  return TRUE;
}
