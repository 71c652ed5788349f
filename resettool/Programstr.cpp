// The language table: finding and reading the language file, and applying its texts to forms.
#include "resettool/Programstr.h"

#include <cstring>
#include <memory>
#include <vector>

#include "classlib/CodePage.h"
#include "classlib/Forms.h"
#include "classlib/IniFiles.h"
#include "classlib/StdCtrls.h"

// The one language table every lookup goes through; while it is null, LanguageText answers with
// the tool's own texts, so messages work before WinMain creates it and after it is deleted.
TProgramString* ProgramStrings = nullptr;

extern const char OwnTextsSource[];  // generated from the English language file

const AnsiString& LanguageText(TextSection section, int number) {
  return ProgramStrings ? ProgramStrings->Text(section, number) : OwnText(section, number);
}

const AnsiString& MessageText(int number) { return LanguageText(TextSection::Message, number); }

// An empty message text is returned as empty at once, without calling the formatter.
AnsiString FormattedMessage(int number, std::initializer_list<TextArg> args) {
  const AnsiString& text = MessageText(number);
  return text.empty() ? AnsiString() : FormatText(text, args);
}

namespace {

// Compared in LanguageCodeOf with the low 10 bits of a LANGID (the first two) or with the bits
// above them (the other three).
constexpr LANGID LangChinese = 4;
constexpr LANGID LangJapanese = 17;
constexpr LANGID SubChineseTaiwan = 1;
constexpr LANGID SubChinesePrc = 2;
constexpr LANGID SubChineseHongKong = 3;

// The number of a key written as the file format wants it ("0" to "999", no leading zeros), or -1.
int TextNumberOf(const AnsiString& key) {
  // Only the canonical spelling passes, so every result fits 0..999 and indexes a TextCount array:
  // "42" gives 4*10+2 = 42, "0" gives 0, while "07", "1000", "" and "4a" give -1.
  if (key.empty() || key.size() > 3 || (key.size() > 1 && key[0] == '0')) return -1;
  int n = 0;
  for (char c : key) {
    if (c < '0' || c > '9') return -1;
    n = n * 10 + (c - '0');
  }
  return n;
}

// Reads the numbered keys of one section into texts; missing numbers stay as they are.
template <class Convert>
void ReadSection(const TCustomIniFile& ini, const char* section, AnsiString* texts, Convert convert) {
  // Each key with a valid number overwrites texts[n] with its converted value. Invalid keys are
  // skipped, and numbers the section lacks keep their old text, which is why LoadStringFile clears
  // the table before reading.
  std::unique_ptr<TStringList> keys(new TStringList);
  ini.ReadSection(section, keys.get());
  for (int i = 0; i < keys->Count; ++i) {
    AnsiString key = keys->Strings[i];
    int n = TextNumberOf(key);
    if (n >= 0) texts[n] = convert(ini.ReadString(section, key, ""));
  }
}

// The three sections of a language file's text.
struct TextSections {
  AnsiString String[TProgramString::TextCount];
  AnsiString Hint[TProgramString::TextCount];
  AnsiString Message[TProgramString::TextCount];
};

void ReadTexts(const TCustomIniFile& ini, AnsiString* strings, AnsiString* hints, AnsiString* messages) {
  // Only String texts get the \n unescaping; Hint and Message texts keep a backslash-n as two
  // characters.
  ReadSection(ini, "String", strings, TProgramString::UnescapeNewlines);
  auto unchanged = [](const AnsiString& s) { return s; };
  ReadSection(ini, "Hint", hints, unchanged);
  ReadSection(ini, "Message", messages, unchanged);
}

const TextSections& OwnTexts() {
  // Built once, on first use, from the texts compiled into the program and read as an in-memory
  // ini. It is never freed, so the references OwnText hands out stay valid for the whole run.
  static const TextSections* texts = [] {
    auto* own = new TextSections;
    std::unique_ptr<TStringList> lines(new TStringList);
    lines->Text = OwnTextsSource;
    TMemIniFile ini("");
    ini.SetStrings(lines.get());
    ReadTexts(ini, own->String, own->Hint, own->Message);
    return own;
  }();
  return *texts;
}

// The items a String text must hold for the indexes the program gives a meaning, 0 for a caption.
int ItemsNeeded(int number) {
  // Built once from UsedTexts: a String number with no entry needs 0 items, and a later entry for
  // the same number overwrites an earlier one. For example, 208 needs 2. The caller must pass
  // 0..999; Text checks this before calling.
  static const std::vector<int> items = [] {
    std::vector<int> counts(TProgramString::TextCount, 0);
    for (const TextUse& use : UsedTexts())
      if (use.section == TextSection::String) counts[size_t(use.number)] = use.items;
    return counts;
  }();
  return items[size_t(number)];
}

// One section's texts of a table that holds the three (the language table, the tool's own texts).
template <class Table>
const AnsiString* SectionOf(const Table& texts, TextSection section) {
  // Works for both TextSections and TProgramString, because each has String, Hint and Message
  // arrays of TextCount texts.
  switch (section) {
    case TextSection::String: return texts.String;
    case TextSection::Hint: return texts.Hint;
    case TextSection::Message: return texts.Message;
  }
  return nullptr;
}

// Compares the exact class name, so a class derived from one of these gets no caption.
bool IsCaptionClass(const AnsiString& name) {
  return name == "TLabel" || name == "TButton" || name == "TTabSheet" || name == "TGroupBox" ||
         name == "TCheckBox" || name == "TRadioButton";
}

// Excludes 0, so components whose Tag is 0 keep their texts.
bool IsTextNumber(int n) { return n >= 1 && n < TProgramString::TextCount; }

}  // namespace

AnsiString LanguageCodeOf(LANGID language) {
  // For example, 0x0804 gives primary 4 and sub 2, so "CHS"; 0x0404 (sub 1) and 0x0C04 (sub 3)
  // give "CHT"; 0x0411 gives primary 17, so "JPN". Chinese with any other sublanguage gives "ENG".
  LANGID primary = language & 0x3FF;
  LANGID sub = language >> 10;
  if (primary == LangChinese) {
    if (sub == SubChineseTaiwan || sub == SubChineseHongKong) return "CHT";
    if (sub == SubChinesePrc) return "CHS";
    return "ENG";
  }
  if (primary == LangJapanese) return "JPN";
  return "ENG";  // English and every other language
}

// The folder and name must come first, because FindStringFile fails while either is empty. Without
// load, LoadFailed stays false.
TProgramString::TProgramString(bool load) {
  GetModuleDirAndName();
  Language = GetLanguageCode();
  LoadFailed = load && !LoadStringFile(Language);
}

TProgramString::~TProgramString() { ClearStrings(); }

void TProgramString::GetModuleDirAndName() {
  char module[PathBufferSize] = {};
  DWORD n = GetModuleFileNameA(nullptr, module, PathBufferSize);
  // A result equal to the buffer size may be a cut name, so it counts as no path. Folder and
  // BaseName are then empty, and no language file is found.
  AnsiString path = n > 0 && n < DWORD(PathBufferSize) ? AnsiString(module, n) : AnsiString();
  Folder = ExtractFilePath(path);
  AnsiString name = ExtractFileName(path);
  // Removes the extension's length from the end: "Reset.exe" has the 4-character extension ".exe",
  // which leaves "Reset".
  BaseName = name.substr(0, name.size() - ExtractFileExt(name).size());
}

AnsiString TProgramString::GetLanguageCode() { return LanguageCodeOf(GetSystemDefaultLangID()); }

bool TProgramString::FindStringFile(char* path, const AnsiString& code) {
  path[0] = 0;
  if (Folder.empty() || BaseName.empty()) return false;
  // Tried in this order; the empty code names Folder + BaseName + ".str". When code is "ENG", that
  // file is checked twice with the same result.
  const AnsiString candidates[] = {code, "ENG", "CHT", ""};
  bool found = false;
  for (const AnsiString& c : candidates) {
    AnsiString name = Folder + BaseName + c + ".str";
    bool fits = name.size() < size_t(PathBufferSize);
    // Copies the terminator along with a fitting name. For a name too long, only one byte is
    // written and then zeroed, so the buffer never holds a cut path.
    std::memcpy(path, name.c_str(), fits ? name.size() + 1 : 1);
    if (!fits) path[0] = 0;
    found = fits && FileExists(name);
    if (found) break;
  }
  return found;
}

bool TProgramString::LoadStringFile(const AnsiString& code) {
  char path[PathBufferSize];
  if (!FindStringFile(path, code)) return false;
  // Cleared only after a file was found, so a failed reload keeps the current texts. Clearing also
  // stops texts of an earlier file from surviving under numbers the new file lacks.
  ClearStrings();
  // The temporary ini lives until the end of this statement, which covers the whole of ReadTexts.
  ReadTexts(TMemIniFile(path), String, Hint, Message);
  return true;
}

const AnsiString& OwnText(TextSection section, int number) {
  // A static empty text lets an out-of-range number be answered by reference without dangling.
  static const AnsiString none;
  if (number < 0 || number >= TProgramString::TextCount) return none;
  return SectionOf(OwnTexts(), section)[number];
}

const AnsiString& TProgramString::Text(TextSection section, int number) const {
  static const AnsiString none;
  if (number < 0 || number >= TextCount) return none;
  const AnsiString& text = SectionOf(*this, section)[number];
  // Falls back per number: an empty text, or an item list with fewer lines than the program
  // indexes (for example, one line for 208, which needs 2), is replaced by the tool's own text.
  if (text.empty()) return OwnText(section, number);
  if (section == TextSection::String && ItemsNeeded(number) > 0 &&
      SplitLines(text).size() < size_t(ItemsNeeded(number)))
    return OwnText(section, number);
  return text;
}

void TProgramString::ClearStrings() {
  for (int i = 0; i < TextCount; ++i) {
    String[i].clear();
    Hint[i].clear();
    Message[i].clear();
  }
}

AnsiString TProgramString::UnescapeNewlines(const AnsiString& text) {
  AnsiString out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A lead byte takes its trail byte along, so a trail byte equal to '\\' never starts an
    // escape. "a\\nb" gives a, line feed, b; "\\\\n" gives a backslash and a line feed.
    if (IsLeadByte(text[i]) && i + 1 < text.size()) {
      out += text[i];
      out += text[++i];
    } else if (text[i] == '\\' && i + 1 < text.size() && text[i + 1] == 'n') {
      out += '\n';
      ++i;
    } else {
      out += text[i];
    }
  }
  return out;
}

int TProgramString::ApplyStrings(TForm* form, bool reload, const AnsiString& code) {
  // A failed reload returns before the form is touched.
  if (reload && !LoadStringFile(code)) return 0;
  if (IsTextNumber(form->Tag)) form->Caption = Text(TextSection::String, form->Tag);
  for (int i = 0; i < form->ComponentCount; ++i) {
    TComponent* component = form->Components[i];
    int tag = component->Tag;
    if (!IsTextNumber(tag)) continue;
    auto* control = dynamic_cast<TControl*>(component);
    // The hint is set before the class test, so every control that shows hints gets one, whatever
    // its class.
    if (control && control->ShowHint) control->Hint = Text(TextSection::Hint, tag);
    AnsiString kind = component->ClassName();
    if (!control) continue;
    const AnsiString& text = Text(TextSection::String, tag);
    if (IsCaptionClass(kind))
      control->Caption = text;
    else if (kind == "TEdit")
      control->Text = text;
    else if (kind == "TComboBox")
      static_cast<TComboBox*>(component)->Items->Text = text;
  }
  return 1;
}
