// Every result code of the reset tool's device steps, grouped by range; ErrorText is the only place a
// code becomes user text.
#pragma once

#include <cstdint>

// 0: success. 1..255: the controller's own status byte (DD 04) or a command's own code below.

// Per-command codes, returned when a command failed and the controller reported status 0.
constexpr int ERR_FLASH_INITIAL = 0x02;         // FlashInitial failed
constexpr int ERR_SEARCH_SYS_BLOCK = 0x03;      // DD 03 00
constexpr int ERR_ARRANGE_VU = 0x04;            // DD 03 01
constexpr int ERR_FLASH_SIZE = 0x05;            // DD 03 02; also ReadFlashId failing at identification
constexpr int ERR_CARD_SIZE = 0x06;             // DD 03 03
constexpr int ERR_ASSIGN_SYS_VU = 0x07;         // DD 03 04
constexpr int ERR_ZONE_TABLE = 0x08;            // DD 03 05
constexpr int ERR_INITIAL_TABLE = 0x09;         // DD 03 06
constexpr int ERR_BANK_CODE = 0x10;             // DD 03 08 b
constexpr int ERR_JUMP_BANK_CODE = 0x11;        // DD 05
constexpr int ERR_WRITE_DBT = 0x12;             // DD 02 04 (single)
constexpr int ERR_WRITE_DUAL_DBT = 0x13;        // DD 02 04 (dual)
constexpr int ERR_WRITE_DPT = 0x14;             // DD 02 05
constexpr int ERR_SYNDROME = 0x15;              // DD 03 07
constexpr int ERR_PATTERN = 0x16;               // DD 02 01
constexpr int ERR_BUILD_DBT = 0x17;             // DD 02 02, single-channel block scan
constexpr int ERR_BUILD_DUAL_DBT = 0x18;        // DD 02 02, dual-channel block scan
constexpr int ERR_BUILD_DPT = 0x19;             // DD 02 02, page scan
constexpr int ERR_PRE_IDENTIFY = 0x20;          // F1 CC failed at identification
constexpr int ERR_ERASE_ALL = 0x21;             // DD 02 failed
constexpr int ERR_STATUS_UNREADABLE = 0x50;     // the command failed and DD 04 failed too

// Program codes.
constexpr int ERR_DEVICE_OPEN = 0x1000;         // the volume could not be opened (or reopened)
constexpr int ERR_NO_CHIP_ENABLE = 0x1001;      // the controller reports an unknown chip-enable map
constexpr int ERR_FLASH_UNKNOWN = 0x1002;       // the flash ID is not in HWConfig.INI
constexpr int ERR_FLASH_MISMATCH = 0x1003;      // manual mode: chip count or ID bytes 0..5 differ
constexpr int ERR_FLASH_DIFFERENT = 0x1004;     // the ID differs from the poll's reference drive
constexpr int ERR_PART_LINE_MALFORMED = 0x1005; // HWConfig.INI: a number of the drive's maker does not convert,
                                                // or the matching line's texts are too long or its folder is
                                                // not one plain name
constexpr int ERR_PART_UNSUPPORTED = 0x1006;    // HWConfig.INI: the matching line's geometry is none the
                                                // controller has (pages, page size, spare size, blocks)
constexpr int ERR_RAM_CODE_LOAD = 0x1012;       // RAM code file missing, short, or CC C0 failed
constexpr int ERR_DBT_FILE_MISSING = 0x1013;    // a DBT file cannot be opened
constexpr int ERR_DPT_FILE_MISSING = 0x1014;    // a DPT file cannot be opened
constexpr int ERR_MP_CODE_MISSING = 0x1015;     // the MP code file is missing or short
constexpr int ERR_DEFECT_TABLE_FOREIGN = 0x1017;  // a stored DBT or DPT file was made from another drive
                                                  // (flash ID or USB serial differ) or has no owner record
constexpr int ERR_NO_CAPACITY = 0x1020;         // disk sizes: no capacity
constexpr int ERR_PARAM_AREA_TOO_BIG = 0x1021;  // disk sizes: the parameter area does not fit
constexpr int ERR_LUN1_SIZE = 0x1022;           // disk sizes: unit 1 does not fit
constexpr int ERR_LUN2_SIZE = 0x1023;
constexpr int ERR_LUN3_SIZE = 0x1024;
constexpr int ERR_LUN4_SIZE = 0x1025;

// Program codes of the defect-table scans and the disk layout writers.
constexpr int ERR_PATTERN_FILE_MISSING = 0x1016;  // the pattern file cannot be written or read
constexpr int ERR_ECC_LIMIT_UNSET = 0x1030;       // no bit-error limit selected (EccLimit below 0)
constexpr int ERR_GEOMETRY_UNSUPPORTED = 0x1031;  // a page size, block count or FlashFlags the layouts do not define
constexpr int ERR_UNIT_WRITE = 0x1032;            // a write to a unit failed
constexpr int ERR_UNIT_TOO_SMALL = 0x1033;        // the unit cannot hold a FAT volume
constexpr int ERR_IMAGE_FILE_MISSING = 0x1034;    // the image file cannot be opened or read
constexpr int ERR_IMAGE_TOO_BIG = 0x1035;         // the image does not fit the unit

// Program codes of a run.
constexpr int ERR_EXCEPTION = 0x1040;             // an unexpected error ended the run
constexpr int ERR_START_GATE_TIMEOUT = 0x1041;    // the start gate did not open within its limit
constexpr int ERR_LINK_TIMEOUT = 0x1042;          // the restarted drive did not come back on USB in time
constexpr int ERR_READY_TIMEOUT = 0x1043;         // the restarted drive did not answer TEST UNIT READY in time
constexpr int ERR_WRONG_DRIVE = 0x1044;           // the drive found after the restart is not the one restarted
constexpr int ERR_UNIT_TYPE = 0x1045;             // a CD-ROM type for a unit other than the first
constexpr int ERR_UNIT_COUNT = 0x1046;            // the configuration's unit count is none of 1, 2 or 3
constexpr int ERR_RESET_MODE = 0x1047;            // the reset mode of the grade is none of the mode list's
constexpr int ERR_NO_DISK_SETTING = 0x1048;       // the configuration file holds no [Disk Setting] section
constexpr int ERR_IMAGE_NOT_ISO = 0x1049;         // the CD image has no ISO 9660 primary volume descriptor
constexpr int ERR_IMAGE_SHORT = 0x104A;           // the CD image is shorter than the volume it describes
constexpr int ERR_UNIT_TYPE_UNSET = 0x104B;       // a unit's type is neither removable disk nor CD-ROM
// INQUIRY texts outside printable ASCII: ERR_INQUIRY_TEXT + 4 x field (0 vendor, 1 product,
// 2 revision) + unit index (0..3).
constexpr int ERR_INQUIRY_TEXT = 0x1050;
constexpr int ERR_INQUIRY_TEXT_LAST = ERR_INQUIRY_TEXT + 4 * 3 - 1;
constexpr int ERR_DRIVE_GONE = 0x1060;            // the restarted drive left USB again before it answered
constexpr int ERR_RUN_LOG_WRITE = 0x1061;         // the run log could not take the pass's outcome
