// The rig backend of the security calls: SIDs, access lists, and the access lists of the rig's
// registry keys and of files on units the rig keeps no file system for.
//
// Entry points: AllocateAndInitializeSid FreeSid EqualSid IsValidSid GetLengthSid GetAce DeleteAce
// GetAclInformation LocalFree SetEntriesInAclA GetNamedSecurityInfoA SetNamedSecurityInfoA
// BuildTrusteeWithSidA ConvertSidToStringSidA
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/aclapi.h"
#include "platform/Rig.h"
#include "platform/sddl.h"
#include "platform/winreg.h"
#include "sim/Machine.h"

namespace {

// The upper bound sidValid allows; with SidHeader and 4 bytes each, the largest SID is 8 + 60 = 68
// bytes.
constexpr BYTE MaxSubAuthorities = 15;
// Revision, sub-authority count and the six authority bytes precede the sub-authorities.
constexpr size_t SidHeader = 8;
// Self-relative security descriptor: revision, padding, control, then the offsets of owner,
// group, SACL and DACL from its start.
constexpr size_t DescriptorSize = 20;
// Control bits written by GetNamedSecurityInfoA; SeSelfRelative marks the owner, group, SACL and
// DACL fields as offsets from the descriptor's start.
constexpr WORD SeDaclPresent = 0x0004, SeSelfRelative = 0x8000;

const SID* asSid(PSID p) { return static_cast<const SID*>(p); }

bool sidValid(PSID p) {
  // Only the header is checked: revision and count. The buffer's real length is not.
  return p && asSid(p)->Revision == SID_REVISION && asSid(p)->SubAuthorityCount <= MaxSubAuthorities;
}

// A SID with 2 sub-authorities takes 8 + 8 = 16 bytes.
size_t sidLength(const SID* s) { return SidHeader + 4u * s->SubAuthorityCount; }

std::string sidText(const SID* s) {
  uint64_t authority = 0;
  // The six authority bytes are read most significant first into one number, while each
  // sub-authority is copied in host order. Revision 1, authority bytes 0 0 0 0 0 7 and
  // sub-authorities 3 and 9 give "S-1-7-3-9".
  for (int i = 0; i < 6; ++i) authority = authority << 8 | s->IdentifierAuthority.Value[i];
  std::string text = "S-" + std::to_string(s->Revision) + "-" + std::to_string(authority);
  const BYTE* sub = reinterpret_cast<const BYTE*>(s) + SidHeader;
  for (int i = 0; i < s->SubAuthorityCount; ++i) {
    DWORD v;
    std::memcpy(&v, sub + 4 * i, 4);
    text += "-" + std::to_string(v);
  }
  return text;
}

// The SID bytes of "S-1-A-S1-S2...".
std::vector<BYTE> sidBytes(const std::string& text) {
  std::vector<uint64_t> parts;
  for (size_t at = 4; at <= text.size();) {
    size_t dash = text.find('-', at);
    parts.push_back(std::strtoull(text.substr(at, dash - at).c_str(), nullptr, 10));
    if (dash == std::string::npos) break;
    at = dash + 1;
  }
  std::vector<BYTE> b(SidHeader + 4 * (parts.size() - 1));
  b[0] = SID_REVISION;
  b[1] = BYTE(parts.size() - 1);
  for (int i = 0; i < 6; ++i) b[2 + i] = BYTE(parts[0] >> (8 * (5 - i)));
  for (size_t i = 1; i < parts.size(); ++i) {
    DWORD v = DWORD(parts[i]);
    std::memcpy(b.data() + SidHeader + 4 * (i - 1), &v, 4);
  }
  return b;
}

// An access list read from its binary form; false for a malformed one.
bool readAcl(const ACL* acl, sim::AccessList* out) {
  // A null list reads as no entries and counts as well formed.
  out->clear();
  if (!acl) return true;
  // Revision ACL_REVISION or 4 is accepted; the header must fit in the size it claims.
  if ((acl->AclRevision != ACL_REVISION && acl->AclRevision != 4) || acl->AclSize < sizeof(ACL)) return false;
  const BYTE* base = reinterpret_cast<const BYTE*>(acl);
  size_t at = sizeof(ACL);
  for (WORD i = 0; i < acl->AceCount; ++i) {
    // The fixed part of an entry must fit before its header is read, and the entry's own AceSize
    // must also stay inside AclSize.
    if (at + sizeof(ACCESS_ALLOWED_ACE) > acl->AclSize) return false;
    ACE_HEADER h;
    std::memcpy(&h, base + at, sizeof h);
    if (h.AceSize < sizeof(ACCESS_ALLOWED_ACE) || at + h.AceSize > acl->AclSize) return false;
    // Only allow and deny entries are understood; any other type makes the whole list malformed.
    if (h.AceType != ACCESS_ALLOWED_ACE_TYPE && h.AceType != ACCESS_DENIED_ACE_TYPE) return false;
    const SID* sid = reinterpret_cast<const SID*>(base + at + offsetof(ACCESS_ALLOWED_ACE, SidStart));
    // The SID must be valid and must end inside its entry, so sidText reads no byte past AceSize.
    if (!sidValid(const_cast<SID*>(sid)) || offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidLength(sid) > h.AceSize) return false;
    DWORD mask;
    std::memcpy(&mask, base + at + offsetof(ACCESS_ALLOWED_ACE, Mask), 4);
    out->push_back(sim::AccessEntry{h.AceType == ACCESS_DENIED_ACE_TYPE, sidText(sid), mask, h.AceFlags});
    at += h.AceSize;
  }
  return true;
}

// Each entry takes the bytes up to SidStart plus its SID. Assuming the SDK's 8-byte ACL header and
// SidStart at 8, one entry whose SID has 2 sub-authorities gives 8 + 8 + 16 = 32.
size_t aclBytes(const sim::AccessList& list) {
  size_t n = sizeof(ACL);
  for (auto& e : list) n += offsetof(ACCESS_ALLOWED_ACE, SidStart) + sidBytes(e.sid).size();
  return n;
}

// Writes the binary form of list at out (aclBytes(list) bytes).
void writeAcl(const sim::AccessList& list, BYTE* out) {
  // The header's AclSize is exactly aclBytes(list), and each entry is packed to the size its SID
  // needs, so the buffer must hold that many bytes.
  ACL header{ACL_REVISION, 0, WORD(aclBytes(list)), WORD(list.size()), 0};
  std::memcpy(out, &header, sizeof header);
  size_t at = sizeof(ACL);
  for (auto& e : list) {
    std::vector<BYTE> sid = sidBytes(e.sid);
    ACE_HEADER h{e.deny ? ACCESS_DENIED_ACE_TYPE : ACCESS_ALLOWED_ACE_TYPE, e.flags,
                 WORD(offsetof(ACCESS_ALLOWED_ACE, SidStart) + sid.size())};
    std::memcpy(out + at, &h, sizeof h);
    std::memcpy(out + at + offsetof(ACCESS_ALLOWED_ACE, Mask), &e.mask, 4);
    std::memcpy(out + at + offsetof(ACCESS_ALLOWED_ACE, SidStart), sid.data(), sid.size());
    at += h.AceSize;
  }
}

// The rig's name of a Windows object name, or an error code.
DWORD objectOf(LPCSTR name, SE_OBJECT_TYPE type, std::string* object) {
  if (!name) return ERROR_INVALID_PARAMETER;
  std::string n = name;
  sim::Machine& m = platform::CurrentMachine();
  // On a rig that reports Win98, every named-object call fails here before the name is examined.
  if (m.windows() == sim::WindowsVersion::Win98) return ERROR_CALL_NOT_IMPLEMENTED;
  if (type == SE_REGISTRY_KEY) {
    // A case-insensitive prefix match that needs something after the root: "machine\SOFTWARE\X"
    // becomes "HKLM\SOFTWARE\X".
    auto rooted = [&](const char* root, const char* rig) {
      size_t len = std::strlen(root);
      if (n.size() <= len || strncasecmp(n.c_str(), root, len) != 0) return false;
      *object = std::string(rig) + n.substr(len);
      return true;
    };
    if (!rooted("CURRENT_USER\\", "HKCU\\") && !rooted("MACHINE\\", "HKLM\\")) return ERROR_INVALID_PARAMETER;
    while (object->size() > 5 && object->back() == '\\') object->pop_back();
    return m.usbView()->registry.find(*object) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
  }
  if (type == SE_FILE_OBJECT) {
    // Only "X:\..." names carry a letter; anything else leaves 0 and fails the range test. The
    // path handed on starts at the backslash.
    char letter = n.size() >= 3 && n[1] == ':' && n[2] == '\\' ? char(std::toupper(uint8_t(n[0]))) : 0;
    if (letter < 'A' || letter > 'Z') return ERROR_INVALID_NAME;
    if (!m.unitByLetter(letter)) return ERROR_NOT_SUPPORTED;  // the system drive and the host root keep none
    std::string why;
    *object = m.unitFileObject(letter, n.substr(2), &why);
    return object->empty() ? ERROR_NOT_SUPPORTED : ERROR_SUCCESS;  // FAT keeps no access lists
  }
  return ERROR_INVALID_PARAMETER;
}

}  // namespace

BOOL AllocateAndInitializeSid(PSID_IDENTIFIER_AUTHORITY authority, BYTE count, DWORD s0, DWORD s1, DWORD s2,
                              DWORD s3, DWORD s4, DWORD s5, DWORD s6, DWORD s7, PSID* sid) {
  // Eight sub-authority arguments exist, so count must be 1 to 8; the arguments past count are
  // ignored.
  if (!authority || !sid || count == 0 || count > 8) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD subs[8] = {s0, s1, s2, s3, s4, s5, s6, s7};
  // Count 2 asks for 16 zeroed bytes. The SID is released with FreeSid, which calls std::free.
  BYTE* b = static_cast<BYTE*>(std::calloc(1, SidHeader + 4u * count));
  b[0] = SID_REVISION;
  b[1] = count;
  std::memcpy(b + 2, authority->Value, 6);
  std::memcpy(b + SidHeader, subs, 4u * count);
  *sid = b;
  return TRUE;
}

PVOID FreeSid(PSID sid) {
  std::free(sid);
  return nullptr;
}

BOOL IsValidSid(PSID sid) { return sidValid(sid) ? TRUE : FALSE; }

// An invalid SID reports length 0.
DWORD GetLengthSid(PSID sid) { return sidValid(sid) ? DWORD(sidLength(asSid(sid))) : 0; }

BOOL EqualSid(PSID a, PSID b) {
  if (!sidValid(a) || !sidValid(b)) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  // The last error is cleared on valid input, so a FALSE result can be told apart from an invalid
  // one.
  SetLastError(ERROR_SUCCESS);
  // Lengths are compared first, so memcmp never reads past the shorter SID.
  size_t n = sidLength(asSid(a));
  return n == sidLength(asSid(b)) && std::memcmp(a, b, n) == 0;
}

BOOL GetAclInformation(PACL acl, LPVOID info, DWORD length, ACL_INFORMATION_CLASS kind) {
  sim::AccessList list;
  // Only AclSizeInformation is served, and the list must read as well formed.
  if (!acl || !info || kind != AclSizeInformation || length < sizeof(ACL_SIZE_INFORMATION) || !readAcl(acl, &list)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The bytes in use are recomputed from the parsed entries and the rest of AclSize counts as
  // free: with AclSize 64 and entries needing 32, free is 32.
  ACL_SIZE_INFORMATION s{acl->AceCount, DWORD(aclBytes(list)), DWORD(acl->AclSize - aclBytes(list))};
  std::memcpy(info, &s, sizeof s);
  return TRUE;
}

BOOL GetAce(PACL acl, DWORD index, LPVOID* ace) {
  sim::AccessList list;
  // The whole list is validated before the walk, so following the AceSize fields stays inside
  // AclSize.
  if (!acl || !ace || !readAcl(acl, &list) || index >= acl->AceCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  BYTE* at = reinterpret_cast<BYTE*>(acl) + sizeof(ACL);
  for (DWORD i = 0; i < index; ++i) {
    ACE_HEADER h;
    std::memcpy(&h, at, sizeof h);
    at += h.AceSize;
  }
  *ace = at;
  return TRUE;
}

BOOL DeleteAce(PACL acl, DWORD index) {
  sim::AccessList list;
  if (!acl || !readAcl(acl, &list) || index >= list.size()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  list.erase(list.begin() + index);
  // The list shrinks inside its buffer; the buffer's size stays the list's size, as on Windows.
  WORD size = acl->AclSize;
  // The list is rebuilt from the parsed entries, so the entries after the removed one move down.
  writeAcl(list, reinterpret_cast<BYTE*>(acl));
  acl->AclSize = size;
  return TRUE;
}

// Releases what this backend hands out with malloc or calloc: SID text, new access lists and
// descriptors.
HLOCAL LocalFree(HLOCAL memory) {
  std::free(memory);
  return nullptr;
}

void BuildTrusteeWithSidA(PTRUSTEE_A trustee, PSID sid) {
  if (!trustee) return;
  trustee->pMultipleTrustee = nullptr;
  trustee->MultipleTrusteeOperation = NO_MULTIPLE_TRUSTEE;
  trustee->TrusteeForm = TRUSTEE_IS_SID;
  trustee->TrusteeType = TRUSTEE_IS_UNKNOWN;
  // The trustee keeps the caller's SID pointer without copying, so that SID must outlive the
  // trustee.
  trustee->ptstrName = static_cast<LPSTR>(sid);
}

BOOL ConvertSidToStringSidA(PSID sid, LPSTR* text) {
  if (!sidValid(sid) || !text) {
    SetLastError(ERROR_INVALID_SID);
    return FALSE;
  }
  std::string s = sidText(asSid(sid));
  *text = static_cast<LPSTR>(std::malloc(s.size() + 1));
  std::memcpy(*text, s.c_str(), s.size() + 1);
  return TRUE;
}

// Starts from oldAcl's entries (none when it is null) and applies each request in order. The
// result is sorted, merged and allocated with calloc; the caller releases it with LocalFree. On
// any error *newAcl stays null.
DWORD SetEntriesInAclA(ULONG count, PEXPLICIT_ACCESS_A entries, PACL oldAcl, PACL* newAcl) {
  if (!newAcl || (count && !entries)) return ERROR_INVALID_PARAMETER;
  *newAcl = nullptr;
  sim::AccessList list;
  if (!readAcl(oldAcl, &list)) return ERROR_INVALID_ACL;
  for (ULONG i = 0; i < count; ++i) {
    const EXPLICIT_ACCESS_A& e = entries[i];
    // Only SID trustees are supported; a request in any other form fails the whole call.
    if (e.Trustee.TrusteeForm != TRUSTEE_IS_SID) return ERROR_NONE_MAPPED;  // names are not looked up
    if (!sidValid(e.Trustee.ptstrName)) return ERROR_INVALID_SID;
    std::string sid = sidText(asSid(e.Trustee.ptstrName));
    // Only the four inheritance bits become entry flags; any other bits in grfInheritance are
    // dropped.
    BYTE flags = BYTE(e.grfInheritance & (OBJECT_INHERIT_ACE | CONTAINER_INHERIT_ACE | NO_PROPAGATE_INHERIT_ACE | INHERIT_ONLY_ACE));
    // Matches the trustee's explicit entries, allow and deny alike; inherited entries are never
    // removed.
    auto ofTrustee = [&](const sim::AccessEntry& a) { return a.sid == sid && !(a.flags & INHERITED_ACE); };
    switch (e.grfAccessMode) {
      case NOT_USED_ACCESS: break;
      case GRANT_ACCESS: list.push_back({false, sid, e.grfAccessPermissions, flags}); break;
      case SET_ACCESS:
        list.erase(std::remove_if(list.begin(), list.end(), ofTrustee), list.end());
        list.push_back({false, sid, e.grfAccessPermissions, flags});
        break;
      case DENY_ACCESS: list.push_back({true, sid, e.grfAccessPermissions, flags}); break;
      case REVOKE_ACCESS: list.erase(std::remove_if(list.begin(), list.end(), ofTrustee), list.end()); break;
      default: return ERROR_INVALID_PARAMETER;
    }
  }
  // Canonical order: explicit deny, explicit allow, then inherited entries, each kept in order.
  auto rank = [](const sim::AccessEntry& a) { return (a.flags & INHERITED_ACE) ? 2 : a.deny ? 0 : 1; };
  // The stable sort keeps the original order within each of the three ranks.
  std::stable_sort(list.begin(), list.end(), [&](const auto& a, const auto& b) { return rank(a) < rank(b); });
  // Grants for one trustee and kind merge into one entry, as Windows does.
  sim::AccessList merged;
  // Entries match only when SID, kind and flags are all the same. The first one keeps its place
  // and ORs in the later masks: allow mask 1 and allow mask 2 for one SID with flags 0 become one
  // allow entry with mask 3.
  for (auto& a : list) {
    auto same = std::find_if(merged.begin(), merged.end(),
                             [&](const sim::AccessEntry& m) { return m.sid == a.sid && m.deny == a.deny && m.flags == a.flags; });
    if (same != merged.end()) same->mask |= a.mask;
    else merged.push_back(a);
  }
  BYTE* out = static_cast<BYTE*>(std::calloc(1, aclBytes(merged)));
  writeAcl(merged, out);
  *newAcl = reinterpret_cast<PACL>(out);
  return ERROR_SUCCESS;
}

DWORD GetNamedSecurityInfoA(LPCSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID* owner, PSID* group,
                            PACL* dacl, PACL* sacl, PSECURITY_DESCRIPTOR* descriptor) {
  // Every output is cleared first, so any failure leaves them all null.
  if (owner) *owner = nullptr;
  if (group) *group = nullptr;
  if (sacl) *sacl = nullptr;
  if (dacl) *dacl = nullptr;
  if (descriptor) *descriptor = nullptr;
  // Only the DACL can be asked for, and a descriptor pointer is required.
  if (info != DACL_SECURITY_INFORMATION || !descriptor) return ERROR_INVALID_PARAMETER;
  std::string object, why;
  DWORD code = objectOf(name, type, &object);
  if (code != ERROR_SUCCESS) return code;
  sim::AccessList list;
  // A failure to read the object becomes ERROR_FILE_NOT_FOUND, and its text is dropped.
  if (!platform::CurrentMachine().objectSecurity(object, &list, &why)) return ERROR_FILE_NOT_FOUND;
  // The header is followed directly by the list: one entry with a two-sub-authority SID gives 20 +
  // 32 = 52 bytes. calloc leaves the owner, group and SACL offsets at 0.
  BYTE* d = static_cast<BYTE*>(std::calloc(1, DescriptorSize + aclBytes(list)));
  d[0] = 1;
  WORD control = SeDaclPresent | SeSelfRelative;
  std::memcpy(d + 2, &control, 2);
  DWORD daclOffset = DescriptorSize;
  // Byte 16 is the DACL offset, the fourth field after the 4 bytes of revision, padding and
  // control.
  std::memcpy(d + 16, &daclOffset, 4);
  writeAcl(list, d + DescriptorSize);
  *descriptor = d;
  // *dacl points inside the descriptor, so releasing the descriptor with LocalFree releases both;
  // the DACL must not be freed on its own.
  if (dacl) *dacl = reinterpret_cast<PACL>(d + DescriptorSize);
  return ERROR_SUCCESS;
}

// Owner, group and SACL are ignored; only the DACL is written.
DWORD SetNamedSecurityInfoA(LPSTR name, SE_OBJECT_TYPE type, SECURITY_INFORMATION info, PSID, PSID, PACL dacl, PACL) {
  if (info != DACL_SECURITY_INFORMATION) return ERROR_INVALID_PARAMETER;
  std::string object, why;
  DWORD code = objectOf(name, type, &object);
  if (code != ERROR_SUCCESS) return code;
  sim::AccessList list;
  if (!dacl) {
    // No list at all gives everyone every right.
    list.push_back({false, "S-1-1-0", type == SE_REGISTRY_KEY ? KEY_ALL_ACCESS : FILE_ALL_ACCESS, 0});
  } else if (!readAcl(dacl, &list)) {
    return ERROR_INVALID_ACL;
  }
  // The read list replaces the object's stored one; a refusal becomes ERROR_ACCESS_DENIED.
  return platform::CurrentMachine().setObjectSecurity(object, list, &why) ? ERROR_SUCCESS : ERROR_ACCESS_DENIED;
}
