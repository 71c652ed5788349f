// The text form of security identifiers.
#pragma once

#include "platform/securitybaseapi.h"

// "S-1-..." in *StringSid, freed with LocalFree.
BOOL ConvertSidToStringSidA(PSID Sid, LPSTR* StringSid);
