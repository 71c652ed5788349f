// Access lists of named objects: registry keys ("CURRENT_USER\...", "MACHINE\...") and files.
#pragma once

#include "platform/accctrl.h"

// Results are Windows error codes (ERROR_SUCCESS on success).
// A new list in *NewAcl (free it with LocalFree): OldAcl (or none) with the entries applied:
// GRANT_ACCESS adds rights, SET_ACCESS replaces the trustee's entries, DENY_ACCESS adds a deny
// entry, REVOKE_ACCESS removes the trustee's entries; deny entries come before allow entries.
// Trustees are given by SID (TRUSTEE_IS_SID).
DWORD SetEntriesInAclA(ULONG cCountOfExplicitEntries, PEXPLICIT_ACCESS_A pListOfExplicitEntries, PACL OldAcl,
                       PACL* NewAcl);
// With DACL_SECURITY_INFORMATION: *ppDacl points into *ppSecurityDescriptor, which the caller
// frees with LocalFree. ERROR_FILE_NOT_FOUND for a missing object, ERROR_CALL_NOT_IMPLEMENTED on
// a Windows without access lists, ERROR_NOT_SUPPORTED for a file system without them (FAT).
DWORD GetNamedSecurityInfoA(LPCSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID* ppsidOwner, PSID* ppsidGroup, PACL* ppDacl, PACL* ppSacl,
                            PSECURITY_DESCRIPTOR* ppSecurityDescriptor);
DWORD SetNamedSecurityInfoA(LPSTR pObjectName, SE_OBJECT_TYPE ObjectType, SECURITY_INFORMATION SecurityInfo,
                            PSID psidOwner, PSID psidGroup, PACL pDacl, PACL pSacl);
// Fills a trustee that names pSid.
void BuildTrusteeWithSidA(PTRUSTEE_A pTrustee, PSID pSid);
