// The table of every language text the reset tool uses.
#include "resettool/TextNumbers.h"

#include <vector>

namespace {

// The main window's captions (form Tag 100) and the settings window's (form Tag 200), with the
// number of items of the combo boxes that take their list from a text.
constexpr TextUse WindowStrings[] = {
    {TextSection::String, 100, "", 0}, {TextSection::String, 101, "", 0}, {TextSection::String, 102, "", 0},
    {TextSection::String, 103, "", 0}, {TextSection::String, 104, "", 0}, {TextSection::String, 105, "", 0},
    {TextSection::String, 106, "", 0}, {TextSection::String, 108, "", 0}, {TextSection::String, 109, "", 0},
    {TextSection::String, 110, "", 0}, {TextSection::String, 111, "", 0}, {TextSection::String, 112, "", 0},
    {TextSection::String, 113, "", 0}, {TextSection::String, 114, "", 0}, {TextSection::String, 115, "", 0},
    {TextSection::String, 116, "", 0}, {TextSection::String, 117, "", 0}, {TextSection::String, 118, "", 0},
    {TextSection::String, 119, "", 0}, {TextSection::String, 150, "", 0}, {TextSection::String, 151, "", 0},
    {TextSection::String, 200, "", 0}, {TextSection::String, 201, "", 0}, {TextSection::String, 202, "", 0},
    {TextSection::String, 203, "", 0}, {TextSection::String, 204, "", 0}, {TextSection::String, 205, "", 0},
    {TextSection::String, 206, "", 0}, {TextSection::String, 207, "", 0},
    {TextSection::String, 208, "", 2},  // cbFlTest
    {TextSection::String, 209, "", 0}, {TextSection::String, 210, "", 0}, {TextSection::String, 211, "", 0},
    {TextSection::String, 212, "", 0}, {TextSection::String, 213, "", 0}, {TextSection::String, 214, "", 0},
    {TextSection::String, 215, "", 0}, {TextSection::String, 216, "", 0}, {TextSection::String, 217, "", 0},
    {TextSection::String, 218, "", 0}, {TextSection::String, 219, "", 0}, {TextSection::String, 220, "", 0},
    {TextSection::String, 221, "", 0}, {TextSection::String, 222, "", 0}, {TextSection::String, 223, "", 0},
    {TextSection::String, 224, "", 0}, {TextSection::String, 225, "", 0}, {TextSection::String, 226, "", 0},
    {TextSection::String, 227, "", 0}, {TextSection::String, 228, "", 0}, {TextSection::String, 229, "", 0},
    {TextSection::String, 230, "", 2},  // cbLun1Type: removable disk, CD-ROM
    {TextSection::String, 231, "", 0}, {TextSection::String, 232, "", 0}, {TextSection::String, 234, "", 0},
    {TextSection::String, 237, "", 4},  // cbLED1, cbLED3
    {TextSection::String, 238, "", 4},  // cbFlashSpeed
    {TextSection::String, 239, "", 0},
    {TextSection::String, 240, "", 3},  // cbFlashChannel
    {TextSection::String, 241, "", 0},
    {TextSection::String, 242, "", 4},  // cbMemNumber
    {TextSection::String, 250, "", 0}, {TextSection::String, 251, "", 0},
    {TextSection::String, 252, "", 2},  // cbLun2Type .. cbLun4Type: unit 4 may be a CD-ROM
    {TextSection::String, 253, "", 0}, {TextSection::String, 300, "", 0}, {TextSection::String, 301, "", 0},
    {TextSection::String, 302, "", 6},  // cbNGMPType
    {TextSection::String, 303, "", 0},
    {TextSection::String, 304, "", 1},  // cbScanType
    {TextSection::String, 305, "", 0},
    {TextSection::String, 306, "", 3},  // cbScanPattern
    {TextSection::String, 307, "", 6},  // cbDGMPType
    {TextSection::String, 308, "", 0},
};

// Status texts, box texts and step texts.
constexpr TextUse StatusMessages[] = {
    {TextSection::Message, MsgWarningCaption, "", 0},
    {TextSection::Message, MsgRunPassed, "", 0},
    {TextSection::Message, MsgRunFailed, "s", 0},
    {TextSection::Message, MsgSlotIdle, "", 0},
    {TextSection::Message, MsgSlotReady, "is", 0},
    {TextSection::Message, MsgSlotSuccess, "isi", 0},
    {TextSection::Message, MsgSlotBusy, "s", 0},
    {TextSection::Message, MsgSlotFailed, "iss", 0},
    {TextSection::Message, MsgPasswordMismatch, "", 0},
    {TextSection::Message, MsgSlotSecondRun, "is", 0},
    {TextSection::Message, MsgSlotScanDone, "is", 0},
    {TextSection::Message, MsgSlotEraseDone, "is", 0},
    {TextSection::Message, 202, "", 0}, {TextSection::Message, 203, "", 0}, {TextSection::Message, 204, "", 0},
    {TextSection::Message, 205, "", 0}, {TextSection::Message, 206, "", 0}, {TextSection::Message, 207, "", 0},
    {TextSection::Message, MsgReservedBlocksOdd, "", 0},
    {TextSection::Message, MsgBootImageMissing, "", 0},
    {TextSection::Message, MsgIsoImageMissing, "", 0},
    {TextSection::Message, MsgConfigNameRefused, "s", 0},
    {TextSection::Message, MsgStep + 2, "i", 0},  {TextSection::Message, MsgStep + 3, "i", 0},
    {TextSection::Message, MsgStep + 5, "i", 0},  {TextSection::Message, MsgStep + 6, "i", 0},
    {TextSection::Message, MsgStep + 7, "i", 0},  {TextSection::Message, MsgStep + 8, "i", 0},
    {TextSection::Message, MsgStep + 9, "i", 0},  {TextSection::Message, MsgStep + 10, "i", 0},
    {TextSection::Message, MsgStep + 25, "i", 0}, {TextSection::Message, MsgStep + 26, "i", 0},
};

// The error texts of the step result codes: a range of numbers that share their placeholders.
struct MessageRange {
  int first;
  int last;
  const char* placeholders;
};
constexpr MessageRange ErrorMessages[] = {
    {500, 500, ""},    // the volume could not be opened
    {501, 522, "i"},   // controller status and per-command codes, with the code
    {530, 534, "i"},   // further codes, with the code
    {550, 561, ""},    // identification refusals and disk-size failures
    {562, 564, "i"},   // unit number; any other code; block count
    {565, 567, ""},    // wait limits
    {568, 580, ""},    // program codes of the part table, the scans, the layout writers and the run
    {581, 582, ""},    // second run not in time; closing refused during a run
    {583, 583, "s"},   // the run log's path
    {584, 584, ""},    // nothing to reset
    {585, 586, ""},    // a unit count the layout cannot honour; no reset mode
    {587, 587, "s"},   // the configuration file's path
    {588, 590, ""},    // the CD image's volume; a unit type
    {591, 593, "i"},   // INQUIRY texts, with the unit number
    {594, 594, ""},    // a password character the code page lacks
    {600, 601, "s"},   // the serial of the reset's drive that is missing
    {602, 603, ""},    // the restarted drive went away; the run log failed during a reset
};

std::vector<TextUse> BuildTable() {
  std::vector<TextUse> table(std::begin(WindowStrings), std::end(WindowStrings));
  table.insert(table.end(), std::begin(StatusMessages), std::end(StatusMessages));
  for (const MessageRange& r : ErrorMessages)
    for (int n = r.first; n <= r.last; ++n) table.push_back({TextSection::Message, n, r.placeholders, 0});
  return table;
}

}  // namespace

std::span<const TextUse> UsedTexts() {
  static const std::vector<TextUse> table = BuildTable();
  return table;
}
