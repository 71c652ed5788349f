// The 2048-byte initial table the controller restarts on, and its CD-ROM record: one definition each.
#pragma once

#include <cstddef>
#include <cstdint>

// Every field is a byte or a byte array, so the records have no padding and no byte order of their
// own: multi-byte numbers are written by offset through PutBe32 / put-le helpers.

// The standard INQUIRY data of one unit (36 bytes).
struct InquiryRecord {
  uint8_t DeviceType;        // 0: 5 CD-ROM, 0 direct-access disk
  uint8_t Removable;         // 1: 0x80
  uint8_t Version;           // 2: 2
  uint8_t ResponseFormat;    // 3: 2
  uint8_t AdditionalLength;  // 4: 31
  uint8_t Reserved[3];       // 5..7
  uint8_t Vendor[8];         // 8..15, blank-padded
  uint8_t Product[16];       // 16..31, blank-padded
  uint8_t Revision[4];       // 32..35, blank-padded
};
static_assert(sizeof(InquiryRecord) == 36);
static_assert(offsetof(InquiryRecord, Vendor) == 8 && offsetof(InquiryRecord, Revision) == 32);

// A USB string descriptor with room for 20 UTF-16LE characters (vendor and product texts).
struct TextDescriptor {
  uint8_t Length;    // 0: 2 x text length + 2 (the blank padding after it is not counted)
  uint8_t Type;      // 1: 3
  uint8_t Text[40];  // 2..41: 20 characters, the text blank-padded
};
static_assert(sizeof(TextDescriptor) == 42);

// The serial-number string descriptor: up to 23 characters, unpadded.
struct SerialDescriptor {
  uint8_t Length;    // 0: 2 x serial length + 2
  uint8_t Type;      // 1: 3
  uint8_t Text[46];  // 2..47
};
static_assert(sizeof(SerialDescriptor) == 48);

// One CD-ROM unit's answers to READ TOC (formats 0, 1 and 2), 84 bytes: a fixed template with the
// unit's size filled in.
struct CdromRecord {
  uint8_t LastSector[4];        // 0: unit sectors - 1, big-endian
  uint8_t TocLength[2];         // 4: 00 12
  uint8_t TocTracks[2];         // 6: 01 01
  uint8_t Track1[4];            // 8: 00 14 01 00
  uint8_t Track1Start[4];       // 12: 00 00 02 00
  uint8_t LeadOut[4];           // 16: 00 14 AA 00
  uint8_t LeadOutStart[4];      // 20: FramesToHmsf (sectors + 150)
  uint8_t SessionLength[2];     // 24: 00 0A
  uint8_t Sessions[2];          // 26: 01 01
  uint8_t LastSessionTrack[4];  // 28: 00 14 01 00
  uint8_t LastSessionStart[4];  // 32: 0
  uint8_t FullTocLength[2];     // 36: 00 2E
  uint8_t FullTocSessions[2];   // 38: 01 01
  uint8_t PointA0[11];          // 40
  uint8_t PointA1[11];          // 51
  uint8_t PointA2[7];           // 62
  uint8_t PointA2Start[4];      // 69: the same four bytes as LeadOutStart
  uint8_t Point1[11];           // 73
};
static_assert(sizeof(CdromRecord) == 84);
static_assert(offsetof(CdromRecord, LeadOutStart) == 20 && offsetof(CdromRecord, PointA2Start) == 69);

constexpr int MaxUnits = 4;
// The unit box of the settings window offers 1 to 3 units; the table keeps room for four.
constexpr int UnitCountChoices = 3;

struct InitialTable {
  uint8_t Reserved0[512];          // 0
  uint8_t FlashSectors[4];         // 512, big-endian
  uint8_t DiskSectors[4];          // 516
  uint8_t ParamSectors[4];         // 520
  uint8_t LunSectors[MaxUnits][4]; // 524..539
  uint8_t Threes[16];              // 540: each byte 3
  uint8_t Reserved1[468];          // 556
  uint8_t Reserved2[4];            // 1024
  uint8_t VendorId[2];             // 1028, little-endian
  uint8_t ProductId[2];            // 1030, little-endian
  TextDescriptor VendorText;       // 1032
  uint8_t Reserved3[6];            // 1074
  TextDescriptor ProductText;      // 1080
  uint8_t Reserved4[6];            // 1122
  SerialDescriptor Serial;         // 1128
  uint8_t UnitCountLess1;          // 1176
  InquiryRecord Inquiry[MaxUnits]; // 1177, 1213, 1249, 1285
  uint8_t Reserved5[129];          // 1321
  uint8_t ReservedBlocks[2];       // 1450, little-endian
  uint8_t FlashSpeed;              // 1452
  uint8_t LedIdle;                 // 1453
  uint8_t LedBusy;                 // 1454
  uint8_t SerialLength;            // 1455: 2 x serial length + 2
  uint8_t Fill[80];                // 1456: each byte 0xFF
  CdromRecord Cdrom[MaxUnits];     // 1536, 1620, 1704, 1788
  uint8_t Reserved6[176];          // 1872
};
static_assert(sizeof(InitialTable) == 2048);
static_assert(offsetof(InitialTable, FlashSectors) == 512 && offsetof(InitialTable, Threes) == 540);
static_assert(offsetof(InitialTable, VendorId) == 1028 && offsetof(InitialTable, VendorText) == 1032);
static_assert(offsetof(InitialTable, ProductText) == 1080 && offsetof(InitialTable, Serial) == 1128);
static_assert(offsetof(InitialTable, UnitCountLess1) == 1176 && offsetof(InitialTable, Inquiry) == 1177);
static_assert(offsetof(InitialTable, ReservedBlocks) == 1450 && offsetof(InitialTable, SerialLength) == 1455);
static_assert(offsetof(InitialTable, Fill) == 1456 && offsetof(InitialTable, Cdrom) == 1536);
