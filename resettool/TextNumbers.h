// The numbers of the language texts the reset tool shows, and what each user fills in.
#pragma once

#include <span>

enum class TextSection { String, Hint, Message };

// Section Message, by situation.
constexpr int MsgWarningCaption = 2;      // caption of the reserved-block warning
constexpr int MsgRunPassed = 3;           // status text of a run without error
constexpr int MsgRunFailed = 4;           // status text of a failed run: %s error text
constexpr int MsgSlotIdle = 101;          // shown unformatted
constexpr int MsgSlotReady = 102;         // %d slot, %s part name
constexpr int MsgSlotSuccess = 103;       // %d slot, %s drive letters, %d size in MB
constexpr int MsgSlotBusy = 104;          // %s step text
constexpr int MsgSlotFailed = 105;        // %d slot, %s drive letters, %s failure text
constexpr int MsgPasswordMismatch = 107;  // new password and confirmation differ
constexpr int MsgSlotSecondRun = 108;     // %d slot, %s drive letters
constexpr int MsgSlotScanDone = 109;      // %d slot, %s drive letters
constexpr int MsgSlotEraseDone = 110;     // %d slot, %s drive letters
constexpr int MsgLun1BelowImage = 202;    // CD-ROM unit 1 smaller than its image
constexpr int MsgUnitsOverCapacity = 202; // + number of used units (1 to 4)
constexpr int MsgTwoZeroSizes = 207;      // two or more used units of size 0
constexpr int MsgReservedBlocksOdd = 210;
constexpr int MsgBootImageMissing = 211;
constexpr int MsgIsoImageMissing = 212;
constexpr int MsgConfigNameRefused = 213;  // %s configuration name that is not one plain file name
constexpr int MsgStep = 400;              // + step number: %d slot
constexpr int MsgStartGateTimeout = 565;  // the run's start gate did not open in time
constexpr int MsgLinkTimeout = 566;       // the restarted drive did not come back on USB in time
constexpr int MsgReadyTimeout = 567;      // the restarted drive did not become ready in time
constexpr int MsgSecondRunTimeout = 581;  // no ready drive for the automatic second run in time
constexpr int MsgCloseDuringRun = 582;    // closing refused while a run is open
constexpr int MsgRunLogFailed = 583;      // %s run log that cannot be written
constexpr int MsgNothingToReset = 584;    // RESET with no accepted drive
constexpr int MsgUnitCount = 585;         // the configuration's unit count is none of 1, 2 or 3
constexpr int MsgResetMode = 586;         // the grade's reset mode is none of the list's
constexpr int MsgNoDiskSetting = 587;     // %s configuration file without [Disk Setting]
constexpr int MsgImageNotIso = 588;       // the CD image holds no ISO 9660 volume
constexpr int MsgImageShort = 589;        // the CD image is shorter than its volume
constexpr int MsgUnitTypeUnset = 590;     // a unit type that is none of the list's
constexpr int MsgInquiryText = 591;       // + field (vendor, product, revision): %d unit number
constexpr int MsgPasswordCharacter = 594; // a character typed into a password that the code page lacks
constexpr int MsgRunDriveMissing = 600;   // %s serial of the reset's drive, not there for the second pass
constexpr int MsgLinkTimeoutOf = 601;     // %s serial of the restarted drive that did not come back
constexpr int MsgDriveGone = 602;         // the restarted drive left USB again before it answered
constexpr int MsgRunLogStopped = 603;     // the run log could not be written during a reset, which stopped
// The error texts of the step result codes (Messages 500 to 580) are listed in UsedTexts only;
// ErrorText maps the codes to them.

// One text the program uses: its section and number, the placeholders its users fill ('i' an
// integer, 's' a text, in order; "" for a text shown as it stands) and, for a combo box's item
// list, the number of items whose indexes the program gives a meaning.
struct TextUse {
  TextSection section;
  int number;
  const char* placeholders;
  int items;
};

// Every text the reset tool takes from its language file, each number once per section.
std::span<const TextUse> UsedTexts();
