// The language table TProgramString: the numbered texts of the language file that the system
// language chooses, and their application to a form's captions and item lists.
#pragma once

#include <initializer_list>

#include "classlib/SysUtils.h"
#include "platform/windows.h"
#include "resettool/TextFormat.h"
#include "resettool/TextNumbers.h"

class TForm;

// The language code of a system language identifier (primary language in the low 10 bits,
// sublanguage above): "CHT" for Chinese of Taiwan or Hong Kong, "CHS" for Chinese of the People's
// Republic, "JPN" for Japanese, "ENG" for every other language.
AnsiString LanguageCodeOf(LANGID language);

class TProgramString {
 public:
  static constexpr int TextCount = 1000;
  // Room of the path buffer of FindStringFile, terminator included.
  static constexpr int PathBufferSize = 256;

  // Finds the program's folder, name and language; with load, loads the language file and sets
  // LoadFailed when there is none.
  explicit TProgramString(bool load);
  ~TProgramString();
  TProgramString(const TProgramString&) = delete;
  TProgramString& operator=(const TProgramString&) = delete;

  // 1 when the texts were applied; 0 when a reload was asked for and no file was found (then
  // nothing changes). Sets the form's caption from String[form Tag] when the Tag is 1..999, then,
  // for each component the form owns, in creation order, whose Tag is 1..999: the hint of a control
  // that shows hints from Hint[Tag]; then by exact class name the caption of a TLabel, TButton,
  // TTabSheet, TGroupBox, TCheckBox or TRadioButton, the text of a TEdit, or the whole item list of a
  // TComboBox (String[Tag] split into lines) from String[Tag]. Components of other classes, derived
  // ones included, keep their texts.
  int ApplyStrings(TForm* form, bool reload, const AnsiString& code);
  // Reads the three sections of the file FindStringFile chooses; false, with every text kept, when
  // there is none. A key counts when it is a number 0..999 written without leading zeros.
  bool LoadStringFile(const AnsiString& code);
  // Writes into path (PathBufferSize bytes) the first existing file of Folder + BaseName + code,
  // + "ENG", + "CHT", + "" with ".str", or the last of them when none exists; true when the path
  // written exists. A name that does not fit the buffer counts as missing; an empty Folder or
  // BaseName gives false with an empty path.
  bool FindStringFile(char* path, const AnsiString& code);
  AnsiString GetLanguageCode();
  // Folder (with its trailing backslash) and BaseName (without extension) of the running program.
  void GetModuleDirAndName();
  void ClearStrings();
  // Each backslash followed by a lower-case n becomes a line feed; every other character stays. The
  // second byte of a double-byte character of the active code page is never taken for a backslash.
  static AnsiString UnescapeNewlines(const AnsiString& text);

  // A number's text as the program uses it: this table's, or the tool's own (OwnText) when the
  // table's is empty or, for an item list whose indexes the program gives a meaning, holds fewer
  // items than those.
  const AnsiString& Text(TextSection section, int number) const;

  AnsiString Folder;
  AnsiString BaseName;
  AnsiString Language;
  bool LoadFailed = false;
  AnsiString String[TextCount];
  AnsiString Hint[TextCount];
  AnsiString Message[TextCount];
};

// The program's one language table, made by WinMain before any window exists.
extern TProgramString* ProgramStrings;

// The tool's own text of a number: the English text it carries (that of the English language file
// it ships); empty for a number it has no text for.
const AnsiString& OwnText(TextSection section, int number);

// ProgramStrings->Text(section, number), or the tool's own text when there is no table; empty for
// a number outside 0..999.
const AnsiString& LanguageText(TextSection section, int number);

// LanguageText of section Message.
const AnsiString& MessageText(int number);

// MessageText(number) filled with args by the checked formatter; empty when that text is empty.
AnsiString FormattedMessage(int number, std::initializer_list<TextArg> args);
