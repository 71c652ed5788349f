// Windows path to host path mapping with a case-insensitive fallback, as Wine does it.
#include "platform/Paths.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <vector>

#include "common/CaseFold.h"
#include "common/PathParts.h"
#include "platform/Rig.h"
#include "sim/Machine.h"

namespace platform {

namespace {

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// The entry of folder whose name equals name ignoring case, or name itself. missing: the name is
// known not to exist as spelled.
std::string matchCase(const std::string& folder, const std::string& name, bool missing) {
  if (!missing && exists(folder + "/" + name)) return name;
  DIR* dir = ::opendir(folder.empty() ? "/" : folder.c_str());
  if (!dir) return name;
  std::string found = name;
  while (dirent* e = ::readdir(dir))
    if (SameAsciiText(e->d_name, name)) {
      found = e->d_name;
      break;
    }
  ::closedir(dir);
  return found;
}

// base followed by the first count of parts.
std::string joined(const std::string& base, const std::vector<std::string>& parts, size_t count) {
  std::string path = base;
  for (size_t i = 0; i < count; ++i) path += "/" + parts[i];
  return path;
}

// How many leading parts under base are known to exist as spelled: all of them or all but the last
// when that path exists, else none.
size_t spelledAsGiven(const std::string& base, const std::vector<std::string>& parts) {
  for (size_t count = parts.size(); count > 0 && count + 2 > parts.size(); --count)
    if (exists(joined(base, parts, count))) return count;
  return 0;
}

// Joins components under base, resolving . and .. (never above base) and the case of each.
std::string resolveUnder(const std::string& base, const std::string& rest, bool fixCase) {
  std::vector<std::string> out;
  for (auto& part : SplitPathComponents(rest)) {
    if (part == ".") continue;
    if (part == "..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(part);
  }
  std::string path = base == "/" ? "" : base;
  // Most paths name what exists with its exact case: one look at the whole path, or at its folder for
  // a file about to be made, settles every component it holds, without a look at each.
  size_t exact = fixCase ? spelledAsGiven(path, out) : out.size();
  // When the folder exists as spelled, spelledAsGiven has found the whole path missing.
  bool lastMissing = exact > 0 && exact + 1 == out.size();
  for (size_t i = 0; i < out.size(); ++i)
    path += "/" + (i < exact ? out[i] : matchCase(path, out[i], lastMissing && i + 1 == out.size()));
  return path.empty() ? "/" : path;
}

std::string hostCwd() {
  char buf[4096];
  return ::getcwd(buf, sizeof buf) ? std::string(buf) : std::string("/");
}

}  // namespace

MappedPath MapPath(const char* windowsPath) {
  MappedPath m;
  if (!windowsPath) return m;
  std::string p = windowsPath;
  if (p.rfind("\\\\?\\", 0) == 0) {
    // \\?\X:\... is a file path without length limit; any other \\?\ name is a device, such as
    // an interface path of the setup functions.
    std::string rest = p.substr(4);
    bool drivePath = rest.size() >= 2 && rest[1] == ':' && std::isalpha(static_cast<unsigned char>(rest[0]));
    p = drivePath ? rest : "\\\\.\\" + rest;
  }
  if (p.rfind("\\\\.\\", 0) == 0) {
    std::string name = p.substr(4);
    if (name.size() == 2 && name[1] == ':' && std::isalpha(static_cast<unsigned char>(name[0]))) {
      m.kind = MappedPath::Kind::Volume;
      m.letter = static_cast<char>(std::toupper(static_cast<unsigned char>(name[0])));
    } else if (!name.empty()) {
      m.kind = MappedPath::Kind::Device;
      m.device = name;
    }
    return m;
  }
  if (p.size() >= 2 && p[1] == ':' && std::isalpha(static_cast<unsigned char>(p[0]))) {
    char letter = static_cast<char>(std::toupper(static_cast<unsigned char>(p[0])));
    std::string rest = p.substr(2);
    if (letter == sim::Machine::HostLetter) {
      m.kind = MappedPath::Kind::Host;
      m.host = resolveUnder("/", rest, true);
    } else if (letter == sim::Machine::SystemLetter) {
      m.kind = MappedPath::Kind::Host;
      m.host = resolveUnder(CurrentMachine().systemDriveFolder(), rest, true);
    } else {
      m.kind = MappedPath::Kind::UnitFile;
      m.letter = letter;
      m.host = resolveUnder("/", rest, false);
    }
    return m;
  }
  if (p.empty()) return m;
  m.kind = MappedPath::Kind::Host;
  // A rooted path without a letter is on the current drive, which is the host root's.
  bool rooted = p[0] == '\\' || p[0] == '/';
  m.host = resolveUnder(rooted ? "/" : hostCwd(), p, true);
  return m;
}

std::string WindowsPathOfHost(const std::string& hostPath) {
  std::string out = "Z:";
  for (char c : hostPath) out += c == '/' ? '\\' : c;
  if (out == "Z:") out += '\\';
  return out;
}

}  // namespace platform
