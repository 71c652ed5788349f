// The simulated registry: a tree of keys with typed values, names compared ignoring case, and the
// entries that a rig adds to it by hand (rig.ini's [registry] section).
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace sim {

// Registry value types, as Windows numbers them.
constexpr uint32_t RegNone = 0, RegSz = 1, RegBinary = 3, RegDword = 4;

struct RegistryValue {
  uint32_t type = RegNone;
  std::vector<uint8_t> data;  // texts with their terminator, as the 8-bit functions return them
};

struct CaseLess {
  using is_transparent = void;  // also looks up by string_view
  bool operator()(std::string_view a, std::string_view b) const;
};

class RegistryTree {
 public:
  struct Key {
    std::string name;  // as created
    std::map<std::string, std::unique_ptr<Key>, CaseLess> subkeys;  // in the order of their names
    std::map<std::string, RegistryValue, CaseLess> values;
  };

  RegistryTree();
  // Paths are backslash-separated from the root, such as HKLM\SYSTEM\MountedDevices.
  const Key* find(const std::string& path) const;
  Key& ensure(const std::string& path);
  void setValue(const std::string& path, const std::string& name, RegistryValue value);
  void setText(const std::string& path, const std::string& name, const std::string& text);
  void remove(const std::string& path);
  void removeValue(const std::string& path, const std::string& name);

 private:
  Key root_;
};

// An edit of a rig's own registry entries: PATH (a key) or PATH|NAME (a value) set by SPEC:
//   key              the key exists (with no values of its own)
//   delete           the key or value is removed, also one the rig itself derives
//   sz:TEXT          a text value                  dword:HEX     a 32-bit value
//   hex:BYTES        binary bytes (hex, blank-separated)
//   hex(N):BYTES     bytes stored with type N, such as hex(1) for a text without terminator
//   utf16:TEXT       binary bytes holding TEXT in UTF-16, without terminator
struct RegistryEdit {
  enum class Kind { Key, Delete, Value };
  Kind kind = Kind::Key;
  std::string path;
  std::string name;   // empty and !hasName for a key edit
  bool hasName = false;
  RegistryValue value;
};
// where = "HKLM\\...|Name" or "HKLM\\..."; false with a message for a malformed edit.
bool parseRegistryEdit(const std::string& where, const std::string& spec, RegistryEdit* edit, std::string* error);
void applyRegistryEdit(RegistryTree& tree, const RegistryEdit& edit);

// One entry of an access list: allow or deny a SID the rights of a mask; flags are the ACE's
// inheritance flags. Access lists are kept as text in rig.ini: entries separated by ';', each
// "allow|deny SID MASK FLAGS" with the mask and flags in hex, such as "deny S-1-1-0 F003F 2".
struct AccessEntry {
  bool deny = false;
  std::string sid;  // S-1-...
  uint32_t mask = 0;
  uint8_t flags = 0;
  bool operator==(const AccessEntry&) const = default;
};
using AccessList = std::vector<AccessEntry>;
std::string formatAccessList(const AccessList& list);
// False with a message for a malformed list; an empty text is an empty list.
bool parseAccessList(const std::string& text, AccessList* out, std::string* error);
bool validSidText(const std::string& sid);

// Text as UTF-16LE bytes, without terminator (8-bit characters widen unchanged).
std::vector<uint8_t> utf16Bytes(const std::string& text);

}  // namespace sim
