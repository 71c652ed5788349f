// The security calls over the rig: Everyone's SID, access lists built with SetEntriesInAclA, the
// lists of the MountPoints2 key per Windows version and of files on an NTFS unit, kept in the rig;
// and the environment Windows sets.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/aclapi.h"
#include "platform/sddl.h"
#include "platform/windows.h"
#include "platform/winreg.h"
#include "sim/Machine.h"
#include "tests/support/Scsi.h"
#include "tests/support/TempRig.h"

using namespace testing_support;

namespace {

// The registry key in the form GetNamedSecurityInfoA takes for SE_REGISTRY_KEY. It is a writable
// char array because applyEntries takes a char pointer.
char MountPoints2[] = "CURRENT_USER\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2";
// The same key under the name sim::Machine::objectSecurity uses when another process reads back
// what the rig keeps.
const char* const MountPoints2Key = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\MountPoints2";

// Everyone's SID, freed at the end of the test.
struct Everyone {
  // The world authority with the single sub-authority SECURITY_WORLD_RID gives S-1-1-0. EXPECT
  // rather than ASSERT lets a constructor go on after a failure, and sid then stays nullptr.
  Everyone() {
    SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
    EXPECT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &sid));
  }
  ~Everyone() { FreeSid(sid); }
  PSID sid = nullptr;
};

// Builds one entry for SetEntriesInAclA that names the trustee by SID, so the form stays
// TRUSTEE_IS_SID. Inheritance defaults to none, which is why the AccessLists steps expect flags 0.
EXPLICIT_ACCESS_A entryFor(PSID sid, ACCESS_MODE mode, DWORD rights, DWORD inheritance = NO_INHERITANCE) {
  EXPLICIT_ACCESS_A e{};
  e.grfAccessPermissions = rights;
  e.grfAccessMode = mode;
  e.grfInheritance = inheritance;
  BuildTrusteeWithSidA(&e.Trustee, sid);
  e.Trustee.TrusteeType = TRUSTEE_IS_WELL_KNOWN_GROUP;
  return e;
}

// An access list read back through GetAce, as "allow|deny SID MASK FLAGS" lines.
std::vector<std::string> entriesOf(PACL acl) {
  std::vector<std::string> out;
  ACL_SIZE_INFORMATION size{};
  // A failure here shows up as a single marker line, so the comparison in the calling test fails
  // with a readable value instead of crashing.
  if (!GetAclInformation(acl, &size, sizeof size, AclSizeInformation)) return {"no size information"};
  for (DWORD i = 0; i < size.AceCount; ++i) {
    LPVOID ace = nullptr;
    if (!GetAce(acl, i, &ace)) return {"no entry " + std::to_string(i)};
    // Allowed and denied entries share one layout, so the mask and SidStart are read the same way
    // for both. Any type other than denied prints as "allow".
    auto* a = static_cast<ACCESS_ALLOWED_ACE*>(ace);
    LPSTR text = nullptr;
    ConvertSidToStringSidA(&a->SidStart, &text);
    char line[200];
    std::snprintf(line, sizeof line, "%s %s %X %X", a->Header.AceType == ACCESS_DENIED_ACE_TYPE ? "deny" : "allow", text,
                  a->Mask, a->Header.AceFlags);
    LocalFree(text);
    out.push_back(line);
  }
  return out;
}

// Returns the object's DACL as text lines and stores the GetNamedSecurityInfoA result in *code. On
// failure the result is empty and nothing is freed.
std::vector<std::string> namedEntries(const char* name, SE_OBJECT_TYPE type, DWORD* code) {
  PACL dacl = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  *code = GetNamedSecurityInfoA(name, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  if (*code != ERROR_SUCCESS) return {};
  auto out = entriesOf(dacl);
  // The DACL points into the descriptor, so freeing sd releases both. This comes after entriesOf
  // has finished reading.
  LocalFree(sd);
  return out;
}

// Applies entries to an object's list, as a program denies or revokes.
DWORD applyEntries(char* name, SE_OBJECT_TYPE type, std::vector<EXPLICIT_ACCESS_A> entries) {
  PACL dacl = nullptr, updated = nullptr;
  PSECURITY_DESCRIPTOR sd = nullptr;
  // Reads the current list, merges the entries into a new list, and writes that back. The first
  // failing call's code is returned and later steps are skipped.
  DWORD code = GetNamedSecurityInfoA(name, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr, &sd);
  if (code != ERROR_SUCCESS) return code;
  code = SetEntriesInAclA(ULONG(entries.size()), entries.data(), dacl, &updated);
  if (code == ERROR_SUCCESS) code = SetNamedSecurityInfoA(name, type, DACL_SECURITY_INFORMATION, nullptr, nullptr, updated, nullptr);
  // SetEntriesInAclA returns a freshly allocated list, separate from sd, so both are freed. On an
  // early failure updated is still nullptr.
  LocalFree(updated);
  LocalFree(sd);
  return code;
}

// The simulated user's SID, which forms the third entry of the key's default list.
const std::string User = sim::Machine::UserSid;
// The default list of MountPoints2 holds LocalSystem, Administrators and the user. Each has
// KEY_ALL_ACCESS (F003F) with flag 2, container inherit.
const std::vector<std::string> DefaultKeyList = {"allow S-1-5-18 F003F 2", "allow S-1-5-32-544 F003F 2",
                                                 "allow " + User + " F003F 2"};

TEST(Sids, EveryoneIsTheWorldSid) {
  Everyone everyone;
  LPSTR text = nullptr;
  ASSERT_TRUE(ConvertSidToStringSidA(everyone.sid, &text));
  EXPECT_STREQ(text, "S-1-1-0");
  LocalFree(text);
  // 12 bytes is the 8-byte fixed part of a SID plus 4 bytes for its one sub-authority.
  EXPECT_EQ(GetLengthSid(everyone.sid), 12u);
  PSID admins = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  // NT authority 5 with sub-authorities 32 and 544 gives the Administrators SID, S-1-5-32-544.
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &admins));
  EXPECT_FALSE(EqualSid(everyone.sid, admins));
  EXPECT_TRUE(EqualSid(everyone.sid, everyone.sid));
  ASSERT_TRUE(ConvertSidToStringSidA(admins, &text));
  EXPECT_STREQ(text, "S-1-5-32-544");
  LocalFree(text);
  FreeSid(admins);
}

// One Windows version, with the code GetNamedSecurityInfoA must return for the key on it.
struct KeyCase {
  const char* name;
  sim::WindowsVersion windows;
  DWORD code;
};

class MountPointsKey : public ::testing::TestWithParam<KeyCase> {};

// Win98 answers ERROR_CALL_NOT_IMPLEMENTED, and the test stops after checking that code. Every
// other version must show the default list, take a deny, and return to the default list after a
// revoke.
TEST_P(MountPointsKey, HasItsDefaultListAndKeepsADenyUntilRevoked) {
  TempRig rig(GetParam().windows);
  DWORD code = 0;
  auto entries = namedEntries(MountPoints2, SE_REGISTRY_KEY, &code);
  ASSERT_EQ(code, GetParam().code);
  if (code != ERROR_SUCCESS) return;
  EXPECT_EQ(entries, DefaultKeyList);

  Everyone everyone;
  ASSERT_EQ(applyEntries(MountPoints2, SE_REGISTRY_KEY, {entryFor(everyone.sid, DENY_ACCESS, KEY_ALL_ACCESS, SUB_CONTAINERS_AND_OBJECTS_INHERIT)}),
            ERROR_SUCCESS);
  // The deny comes first, where Windows checks it before any grant; another process sees it.
  std::vector<std::string> denied = {"deny S-1-1-0 F003F 3"};
  denied.insert(denied.end(), DefaultKeyList.begin(), DefaultKeyList.end());
  EXPECT_EQ(namedEntries(MountPoints2, SE_REGISTRY_KEY, &code), denied);
  std::string error;
  // Opens a second machine on the same rig folder, so the deny is shown to be saved in the rig and
  // not only held by this process.
  auto other = sim::Machine::open(rig.folder() + "/rig", &error);
  ASSERT_TRUE(other) << error;
  sim::AccessList kept;
  ASSERT_TRUE(other->objectSecurity(MountPoints2Key, &kept, &error)) << error;
  ASSERT_EQ(kept.size(), 4u);
  // The kept deny has flags 3, object and container inherit, from
  // SUB_CONTAINERS_AND_OBJECTS_INHERIT.
  EXPECT_EQ(kept[0], (sim::AccessEntry{true, "S-1-1-0", KEY_ALL_ACCESS, 3}));

  // REVOKE_ACCESS removes every entry of Everyone, which leaves exactly the three default entries
  // in their order.
  ASSERT_EQ(applyEntries(MountPoints2, SE_REGISTRY_KEY, {entryFor(everyone.sid, REVOKE_ACCESS, 0)}), ERROR_SUCCESS);
  EXPECT_EQ(namedEntries(MountPoints2, SE_REGISTRY_KEY, &code), DefaultKeyList);
}

INSTANTIATE_TEST_SUITE_P(Windows, MountPointsKey,
                         ::testing::Values(KeyCase{"Win98", sim::WindowsVersion::Win98, ERROR_CALL_NOT_IMPLEMENTED},
                                           KeyCase{"Win2000", sim::WindowsVersion::Win2000, ERROR_SUCCESS},
                                           KeyCase{"XP", sim::WindowsVersion::XP, ERROR_SUCCESS},
                                           KeyCase{"Vista", sim::WindowsVersion::Vista, ERROR_SUCCESS},
                                           KeyCase{"Win7", sim::WindowsVersion::Win7, ERROR_SUCCESS}),
                         [](const auto& info) { return std::string(info.param.name); });

// Each step works on the list the previous step left, so the expected lists trace one list through
// all the steps.
TEST(AccessLists, EntriesMergeReplaceAndRevokeByTrustee) {
  Everyone everyone;
  PSID admins = nullptr;
  SID_IDENTIFIER_AUTHORITY nt = SECURITY_NT_AUTHORITY;
  ASSERT_TRUE(AllocateAndInitializeSid(&nt, 2, 32, 544, 0, 0, 0, 0, 0, 0, &admins));
  struct Step {
    const char* name;
    std::vector<EXPLICIT_ACCESS_A> entries;
    std::vector<std::string> expected;
    int deleted = -1;  // DeleteAce at this place in place of the entries
  };
  std::vector<Step> steps = {
      {"grants merge", {entryFor(admins, GRANT_ACCESS, KEY_READ), entryFor(admins, GRANT_ACCESS, WRITE_DAC)},
       {"allow S-1-5-32-544 60019 0"}},
      {"a deny goes before the grants", {entryFor(everyone.sid, DENY_ACCESS, KEY_ALL_ACCESS)},
       {"deny S-1-1-0 F003F 0", "allow S-1-5-32-544 60019 0"}},
      {"set replaces the trustee's grant", {entryFor(admins, SET_ACCESS, KEY_READ)},
       {"deny S-1-1-0 F003F 0", "allow S-1-5-32-544 20019 0"}},
      {"revoke removes only that trustee", {entryFor(everyone.sid, REVOKE_ACCESS, 0)}, {"allow S-1-5-32-544 20019 0"}},
      {"revoke of a trustee without entries changes nothing", {entryFor(everyone.sid, REVOKE_ACCESS, 0)},
       {"allow S-1-5-32-544 20019 0"}},
      {"a deny and a grant for one trustee", {entryFor(everyone.sid, DENY_ACCESS, KEY_ALL_ACCESS),
                                              entryFor(everyone.sid, GRANT_ACCESS, KEY_READ)},
       {"deny S-1-1-0 F003F 0", "allow S-1-5-32-544 20019 0", "allow S-1-1-0 20019 0"}},
      {"delete takes the one entry at its place", {}, {"allow S-1-5-32-544 20019 0", "allow S-1-1-0 20019 0"}, 0},
      {"delete of the last entry", {}, {"allow S-1-5-32-544 20019 0"}, 1},
  };
  // Starting from a null list makes the first SetEntriesInAclA build a list from nothing.
  PACL acl = nullptr;
  for (auto& s : steps) {
    if (s.deleted >= 0) {
      // DeleteAce steps pass no entries. In step 7 the deny at place 0 goes. In step 8 Everyone's
      // grant goes, which by then sits at place 1.
      ASSERT_TRUE(DeleteAce(acl, DWORD(s.deleted))) << s.name;
      EXPECT_EQ(entriesOf(acl), s.expected) << s.name;
      continue;
    }
    PACL next = nullptr;
    ASSERT_EQ(SetEntriesInAclA(ULONG(s.entries.size()), s.entries.data(), acl, &next), ERROR_SUCCESS) << s.name;
    // The old list is freed only after the new one exists, since SetEntriesInAclA returns a
    // separate allocation.
    LocalFree(acl);
    acl = next;
    EXPECT_EQ(entriesOf(acl), s.expected) << s.name;
  }
  // After the last step one entry remains, so place 1 is past the end.
  EXPECT_FALSE(DeleteAce(acl, 1));  // past the last entry
  EXPECT_EQ(GetLastError(), DWORD(ERROR_INVALID_PARAMETER));
  LocalFree(acl);

  // Trustees are taken by SID only; a name is not looked up.
  EXPLICIT_ACCESS_A byName = entryFor(everyone.sid, DENY_ACCESS, KEY_ALL_ACCESS);
  byName.Trustee.TrusteeForm = TRUSTEE_IS_NAME;
  char everyoneName[] = "Everyone";
  byName.Trustee.ptstrName = everyoneName;
  PACL none = nullptr;
  // A trustee given by name is refused with ERROR_NONE_MAPPED, and no list is returned.
  EXPECT_EQ(SetEntriesInAclA(1, &byName, nullptr, &none), ERROR_NONE_MAPPED);
  EXPECT_EQ(none, nullptr);

  // An entry that runs past its list is refused, never read past.
  std::vector<BYTE> broken(sizeof(ACL) + 20);
  // The header claims a 28-byte list (the 8-byte ACL header plus 20) holding one entry.
  ACL header{ACL_REVISION, 0, WORD(broken.size()), 1, 0};
  std::memcpy(broken.data(), &header, sizeof header);
  // The entry's own size claims 200 bytes, far past the 28 the list holds. Both the merge and
  // GetAce must notice this rather than read it.
  ACE_HEADER ace{ACCESS_DENIED_ACE_TYPE, 0, 200};
  std::memcpy(broken.data() + sizeof(ACL), &ace, sizeof ace);
  auto deny = entryFor(everyone.sid, DENY_ACCESS, KEY_ALL_ACCESS);
  EXPECT_EQ(SetEntriesInAclA(1, &deny, reinterpret_cast<PACL>(broken.data()), &none), ERROR_INVALID_ACL);
  LPVOID entry = nullptr;
  EXPECT_FALSE(GetAce(reinterpret_cast<PACL>(broken.data()), 0, &entry));
  FreeSid(admins);
}

// Two units are plugged on one rig, and per the test's own comment they take the letters D: and
// E:.
TEST(FileSecurity, KeptForAnNtfsUnitAndRefusedOnFat) {
  TempRig rig;
  rig.plug("KT8G", "N1");
  rig.plug("KT8G", "F1");
  // D: carries an NTFS partition (type 7), E: a FAT one.
  for (auto [letter, type] : {std::pair{'D', 0x07}, std::pair{'E', 0x0C}}) {
    // Writes a one-sector MBR. Byte 450 is the first partition's type, bytes 454 onward its start
    // sector (32), and 510–511 the 55 AA signature.
    HANDLE h = OpenVolume(letter);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> mbr(512);
    mbr[450] = uint8_t(type);
    mbr[454] = 32;
    mbr[510] = 0x55;
    mbr[511] = 0xAA;
    ASSERT_TRUE(WriteSectors(h, 0, 1, mbr.data()).ok);
    CloseHandle(h);
  }
  Everyone everyone;
  // Writable arrays, because applyEntries takes char pointers. C: is the system drive and not one
  // of the plugged units.
  char ntfs[] = "D:\\autorun.inf", fat[] = "E:\\autorun.inf", system[] = "C:\\autorun.inf";
  ASSERT_EQ(applyEntries(ntfs, SE_FILE_OBJECT, {entryFor(everyone.sid, DENY_ACCESS, FILE_ALL_ACCESS)}), ERROR_SUCCESS);
  DWORD code = 0;
  // A lower-case letter and an upper-case name reach the same file, so file names are matched
  // without regard to case.
  auto entries = namedEntries("d:\\AUTORUN.INF", SE_FILE_OBJECT, &code);
  ASSERT_EQ(code, ERROR_SUCCESS);
  ASSERT_FALSE(entries.empty());
  EXPECT_EQ(entries[0], "deny S-1-1-0 1F01FF 0");
  sim::AccessList kept;
  std::string error;
  // The machine keeps the list under the unit's own name, which is why the saved deny can be read
  // back through the rig directly.
  ASSERT_TRUE(rig.machine().objectSecurity("unit N1#0:\\autorun.inf", &kept, &error)) << error;
  EXPECT_TRUE(kept[0].deny);

  // A FAT unit holds no lists, so the call fails as unsupported. C: gets the same answer.
  EXPECT_EQ(applyEntries(fat, SE_FILE_OBJECT, {entryFor(everyone.sid, DENY_ACCESS, FILE_ALL_ACCESS)}), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(applyEntries(system, SE_FILE_OBJECT, {entryFor(everyone.sid, DENY_ACCESS, FILE_ALL_ACCESS)}), ERROR_NOT_SUPPORTED);
  char missingKey[] = "CURRENT_USER\\Software\\NoSuchKey";
  // A key that does not exist fails while reading its list, so applyEntries returns that code.
  EXPECT_EQ(applyEntries(missingKey, SE_REGISTRY_KEY, {entryFor(everyone.sid, DENY_ACCESS, KEY_ALL_ACCESS)}), ERROR_FILE_NOT_FOUND);
}

struct EnvironmentCase {
  const char* name;
  sim::WindowsVersion windows;
  const char* comspec;
  // Unset for Win98, where GetEnvironmentVariableA must return 0 with ERROR_ENVVAR_NOT_FOUND.
  const char* systemDrive;  // nullptr: not set
};

class SystemEnvironment : public ::testing::TestWithParam<EnvironmentCase> {};

TEST_P(SystemEnvironment, IsTheOneOfTheWindowsVersion) {
  TempRig rig(GetParam().windows);
  char value[MAX_PATH] = {};
  // A size larger than 0 means the value fit in the buffer and was copied.
  ASSERT_GT(GetEnvironmentVariableA("COMSPEC", value, sizeof value), 0u);
  EXPECT_STREQ(value, GetParam().comspec);
  DWORD n = GetEnvironmentVariableA("SystemDrive", value, sizeof value);
  if (GetParam().systemDrive) {
    EXPECT_STREQ(value, GetParam().systemDrive);
  } else {
    EXPECT_EQ(n, 0u);
    EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  }
  // A value the process sets wins, and clearing it brings the system's back.
  ASSERT_TRUE(SetEnvironmentVariableA("ComSpec", "C:\\my shell.exe & echo"));
  GetEnvironmentVariableA("COMSPEC", value, sizeof value);
  EXPECT_STREQ(value, "C:\\my shell.exe & echo");
  // A null value removes the process's own setting, so the version's value shows again.
  ASSERT_TRUE(SetEnvironmentVariableA("ComSpec", nullptr));
  GetEnvironmentVariableA("COMSPEC", value, sizeof value);
  EXPECT_STREQ(value, GetParam().comspec);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, SystemEnvironment,
    ::testing::Values(EnvironmentCase{"Win98", sim::WindowsVersion::Win98, "C:\\WINDOWS\\COMMAND.COM", nullptr},
                      EnvironmentCase{"Win2000", sim::WindowsVersion::Win2000, "C:\\WINNT\\system32\\cmd.exe", "C:"},
                      EnvironmentCase{"XP", sim::WindowsVersion::XP, "C:\\WINDOWS\\system32\\cmd.exe", "C:"},
                      EnvironmentCase{"Win7", sim::WindowsVersion::Win7, "C:\\WINDOWS\\system32\\cmd.exe", "C:"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
