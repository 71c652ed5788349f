// The simulated registry tree and the hand-made entries of a rig.
#include "sim/Registry.h"

#include <strings.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "sim/StateFile.h"

namespace sim {

namespace {

// The backslash-separated parts of a path, empty ones left out; views into path.
std::vector<std::string_view> splitPath(std::string_view path) {
  // Backslashes at the start or end, or doubled ones, give empty parts, which are skipped, so
  // `\HKLM\\SYSTEM\` yields only HKLM and SYSTEM. The views point into the caller's string, so
  // that string must outlive them.
  std::vector<std::string_view> parts;
  while (!path.empty()) {
    size_t cut = path.find('\\');
    std::string_view part = path.substr(0, cut);
    if (!part.empty()) parts.push_back(part);
    // This stop is needed: with no backslash left, cut + 1 would wrap to 0, nothing would be
    // removed, and the loop would never end.
    if (cut == std::string_view::npos) break;
    path.remove_prefix(cut + 1);
  }
  return parts;
}

}  // namespace

// Compares the shared prefix ignoring ASCII case, then the shorter text sorts first. So "enum" and
// "ENUM" count as the same key, and a map holds only one of them.
bool CaseLess::operator()(std::string_view a, std::string_view b) const {
  size_t n = std::min(a.size(), b.size());
  int c = strncasecmp(a.data(), b.data(), n);
  return c != 0 ? c < 0 : a.size() < b.size();
}

// The root stands above HKLM and HKCU, so the first part of every path is one of its subkeys.
RegistryTree::RegistryTree() { root_.name = ""; }

// An empty path, or one made only of backslashes, gives the root. A missing part anywhere along
// the path gives nullptr.
const RegistryTree::Key* RegistryTree::find(const std::string& path) const {
  const Key* k = &root_;
  for (auto part : splitPath(path)) {
    auto it = k->subkeys.find(part);
    if (it == k->subkeys.end()) return nullptr;
    k = it->second.get();
  }
  return k;
}

// Creates each missing key on the way, named as first written. A key that already exists keeps its
// original case, even when the path spells it differently.
RegistryTree::Key& RegistryTree::ensure(const std::string& path) {
  Key* k = &root_;
  for (auto part : splitPath(path)) {
    auto it = k->subkeys.find(part);
    if (it == k->subkeys.end()) it = k->subkeys.emplace(std::string(part), nullptr).first;
    auto& slot = it->second;
    // emplace leaves a null pointer, which is filled right away, so no subkey stays null.
    if (!slot) {
      slot = std::make_unique<Key>();
      slot->name = std::string(part);
    }
    k = slot.get();
  }
  return *k;
}

// Replaces a value whose name differs only in case, and keeps the stored spelling of that name.
void RegistryTree::setValue(const std::string& path, const std::string& name, RegistryValue value) {
  ensure(path).values[name] = std::move(value);
}

// The zero terminator is stored too, so "AB" becomes the bytes 41 42 00 of type RegSz.
void RegistryTree::setText(const std::string& path, const std::string& name, const std::string& text) {
  RegistryValue v;
  v.type = RegSz;
  v.data.assign(text.begin(), text.end());
  v.data.push_back(0);
  setValue(path, name, std::move(v));
}

// Only the last part is erased, and erasing it drops that key's whole subtree. A missing parent,
// or an empty path, leaves the tree unchanged.
void RegistryTree::remove(const std::string& path) {
  auto parts = splitPath(path);
  if (parts.empty()) return;
  Key* k = &root_;
  for (size_t i = 0; i + 1 < parts.size(); ++i) {
    auto it = k->subkeys.find(parts[i]);
    if (it == k->subkeys.end()) return;
    k = it->second.get();
  }
  auto last = k->subkeys.find(parts.back());
  if (last != k->subkeys.end()) k->subkeys.erase(last);
}

void RegistryTree::removeValue(const std::string& path, const std::string& name) {
  // A missing key or value does nothing.
  Key* k = const_cast<Key*>(find(path));
  if (k) k->values.erase(name);
}

// Each character becomes its byte followed by a zero, so "AB" gives 41 00 42 00.
std::vector<uint8_t> utf16Bytes(const std::string& text) {
  std::vector<uint8_t> out;
  out.reserve(text.size() * 2);
  for (char c : text) {
    out.push_back(static_cast<uint8_t>(c));
    out.push_back(0);
  }
  return out;
}

bool parseRegistryEdit(const std::string& where, const std::string& spec, RegistryEdit* edit, std::string* error) {
  auto fail = [&](const std::string& what) {
    if (error) *error = "registry entry '" + where + "': " + what;
    return false;
  };
  RegistryEdit e;
  // Only the first bar splits, so any later bars stay in the name. The check on the next lines is
  // case-sensitive and needs at least one character after the root.
  size_t bar = where.find('|');
  e.path = where.substr(0, bar);
  if (bar != std::string::npos) {
    e.hasName = true;
    e.name = where.substr(bar + 1);
  }
  bool rooted = e.path.rfind("HKLM\\", 0) == 0 || e.path.rfind("HKCU\\", 0) == 0;
  if (!rooted || e.path.size() <= 5) return fail("the path starts with HKLM\\ or HKCU\\");
  size_t colon = spec.find(':');
  std::string kind = spec.substr(0, colon);
  std::string data = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
  // "delete" and "key" must match the whole spec. "delete" removes a value when a name was given,
  // and the key otherwise.
  if (spec == "delete") {
    e.kind = RegistryEdit::Kind::Delete;
  } else if (spec == "key") {
    if (e.hasName) return fail("'key' names a key, not a value");
    e.kind = RegistryEdit::Kind::Key;
  } else {
    if (!e.hasName) return fail("a value is written as PATH|NAME");
    if (colon == std::string::npos) return fail("'" + spec + "' is not key, delete or TYPE:DATA");
    e.kind = RegistryEdit::Kind::Value;
    if (kind == "sz") {
      e.value.type = RegSz;
      e.value.data.assign(data.begin(), data.end());
      e.value.data.push_back(0);
    } else if (kind == "utf16") {
      e.value.type = RegBinary;
      e.value.data = utf16Bytes(data);
    } else if (kind == "dword") {
      int64_t n = 0;
      // The data is read as hex, so "dword:1F" stores 1F 00 00 00, little-endian.
      if (!parseInteger("0x" + data, &n) || n > 0xFFFFFFFFLL) return fail("dword takes up to 8 hex digits");
      e.value.type = RegDword;
      for (int i = 0; i < 4; ++i) e.value.data.push_back(uint8_t(n >> (8 * i)));
    } else if (kind == "hex" || kind.rfind("hex(", 0) == 0) {
      e.value.type = RegBinary;
      if (kind != "hex") {
        int64_t type = 0;
        // For "hex(7)" the text between the parentheses is kind.substr(4, 1), which is "7".
        if (kind.back() != ')' || !parseInteger(kind.substr(4, kind.size() - 5), &type) || type < 0 || type > 11)
          return fail("hex(N) takes a type from 0 to 11");
        e.value.type = uint32_t(type);
      }
      if (!parseHexBytes(data, &e.value.data)) return fail("'" + data + "' is not a list of hex bytes");
    } else {
      return fail("type '" + kind + "' is not sz, utf16, dword, hex or hex(N)");
    }
  }
  *edit = std::move(e);
  // The edit is written only on success, so a failure leaves *edit as it was.
  return true;
}

void applyRegistryEdit(RegistryTree& tree, const RegistryEdit& e) {
  switch (e.kind) {
    // The key is created if missing, and a key that already exists keeps its values.
    case RegistryEdit::Kind::Key: tree.ensure(e.path); break;
    case RegistryEdit::Kind::Delete:
      if (e.hasName)
        tree.removeValue(e.path, e.name);
      else
        tree.remove(e.path);
      break;
    case RegistryEdit::Kind::Value: tree.setValue(e.path, e.name, e.value); break;
  }
}

bool validSidText(const std::string& sid) {
  // S-1-authority-subauthority..., at most 15 subauthorities, each a 32-bit number.
  if (sid.rfind("S-1-", 0) != 0) return false;
  size_t parts = 0;
  // "S-1-5-32" gives the parts "5" and "32". A trailing dash leaves an empty part, which is
  // refused. The limit of 16 parts allows the authority plus 15 subauthorities.
  for (size_t at = 4; at <= sid.size();) {
    size_t dash = sid.find('-', at);
    std::string part = sid.substr(at, dash == std::string::npos ? std::string::npos : dash - at);
    int64_t n = 0;
    // Ten digits are checked before parsing, so no overlong number reaches parseInteger.
    if (part.empty() || part.size() > 10 || part.find_first_not_of("0123456789") != std::string::npos ||
        !parseInteger(part, &n) || n > 0xFFFFFFFFLL)
      return false;
    ++parts;
    if (dash == std::string::npos) break;
    at = dash + 1;
  }
  return parts >= 1 && parts <= 16;
}

std::string formatAccessList(const AccessList& list) {
  std::string out;
  char mask[32];
  for (const AccessEntry& e : list) {
    // Mask and flags are written in uppercase hex without "0x", for example "allow S-1-5-18 1F01FF
    // 0".
    std::snprintf(mask, sizeof mask, " %X %X", e.mask, unsigned(e.flags));
    if (!out.empty()) out += ";";
    out += (e.deny ? "deny " : "allow ") + e.sid + mask;
  }
  return out;
}

bool parseAccessList(const std::string& text, AccessList* out, std::string* error) {
  AccessList list;
  size_t at = 0;
  while (at < text.size()) {
    size_t semi = text.find(';', at);
    std::string item = text.substr(at, semi == std::string::npos ? std::string::npos : semi - at);
    at = semi == std::string::npos ? text.size() : semi + 1;
    char kind[8] = {}, sid[200] = {};
    unsigned mask = 0, flags = 0;
    char extra = 0;
    // Exactly four fields must match. Any further non-blank text fills extra and makes the count
    // five, which is refused. The widths keep within kind and sid. An empty item from ";;" is
    // refused, while a single trailing ';' simply ends the loop.
    if (std::sscanf(item.c_str(), " %7s %199s %x %x %c", kind, sid, &mask, &flags, &extra) != 4 ||
        (std::strcmp(kind, "allow") != 0 && std::strcmp(kind, "deny") != 0) || !validSidText(sid) || flags > 0xFF) {
      if (error) *error = "'" + item + "' is not 'allow|deny SID MASK FLAGS'";
      return false;
    }
    // Flags above FF were refused just before, so the narrowing loses nothing.
    list.push_back(AccessEntry{kind[0] == 'd', sid, mask, uint8_t(flags)});
  }
  *out = std::move(list);
  return true;
}

}  // namespace sim
