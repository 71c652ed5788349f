// TIniFile and TMemIniFile over the Win32 file functions: the file is read whole and parsed once
// per read, its names indexed, and rewritten whole after a change.
#include "classlib/IniFiles.h"

#include <mutex>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "common/CaseFold.h"
#include "platform/windows.h"

namespace {

// A profile read fills a buffer of 2048 bytes, terminator included.
constexpr size_t MaxValueLength = 2047;

struct Line {
  enum Kind { Other, Section, Key };
  Kind kind = Other;
  AnsiString name;   // section or key name
  AnsiString value;  // a key's value as read
};

// The text without the blanks and control characters at its ends, as Trim takes them off; a view,
// so that classifying a line copies only the name and the value it keeps.
std::string_view Trimmed(std::string_view t) {
  while (!t.empty() && static_cast<unsigned char>(t.front()) <= ' ') t.remove_prefix(1);
  while (!t.empty() && static_cast<unsigned char>(t.back()) <= ' ') t.remove_suffix(1);
  return t;
}

std::string_view Unquoted(std::string_view v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

Line Classify(std::string_view raw) {
  Line line;
  std::string_view t = Trimmed(raw);
  if (t.empty() || t[0] == ';') return line;
  if (t[0] == '[') {
    size_t end = t.find(']');
    line.kind = Line::Section;
    line.name = Trimmed(t.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1));
    return line;
  }
  size_t eq = t.find('=');
  if (eq == std::string_view::npos) return line;
  std::string_view name = Trimmed(t.substr(0, eq));
  if (name.empty()) return line;
  line.kind = Line::Key;
  line.name = name;
  line.value = Unquoted(Trimmed(t.substr(eq + 1))).substr(0, MaxValueLength);
  return line;
}

// Runs f on each line of the text, without its line end (LF or CR LF).
template <class F>
void ForEachFileLine(std::string_view text, F&& f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    start = end + 1;
  }
}

AnsiString ReadWholeFile(const AnsiString& path) {
  AnsiString text;
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return text;
  char buf[65536];
  DWORD n = 0;
  while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
  CloseHandle(h);
  return text;
}

AnsiString OneLine(AnsiString value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

}  // namespace

// The file's lines as the reads see them (and the lines themselves, without their line ends, for a
// document that is changed and saved) with an index of the first header of each section name
// and, made at the first lookup of a key in that section, of the first key line of each name in it
// (a read that lists a section, as the part list's readers do, indexes none of its keys); empty
// when the file cannot be read. A change drops the index, which the next lookup makes again.
class IniDocument {
 public:
  static constexpr size_t npos = size_t(-1);

  // A document made to be read keeps what the reads look at; one made to be changed and saved
  // keeps the file's lines as well.
  enum class Use { Read, Write };

  IniDocument() = default;
  explicit IniDocument(const AnsiString& path, Use use = Use::Read) : path_(path) {
    ForEachFileLine(ReadWholeFile(path), [&](std::string_view line) {
      if (use == Use::Write) lines_.emplace_back(line);
      parsed_.push_back(Classify(line));
    });
    Index();
  }

  void SetLines(std::vector<AnsiString> lines) {
    lines_ = std::move(lines);
    parsed_.clear();
    parsed_.reserve(lines_.size());
    for (auto& l : lines_) parsed_.push_back(Classify(l));
    indexed_ = false;
    Index();  // now, so that reads of an unchanged document change nothing and may run side by side
  }

  size_t size() const { return parsed_.size(); }
  const Line& at(size_t i) const { return parsed_[i]; }

  // Index of the first header of the section, or npos.
  size_t FindSection(const AnsiString& section) const {
    Index();
    auto it = sections_.find(UpperAscii(Trim(section)));
    return it == sections_.end() ? npos : it->second.header;
  }
  // One past the last line of the section whose header is at header.
  size_t SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < parsed_.size() && parsed_[i].kind != Line::Section) ++i;
    return i;
  }
  size_t FindKey(size_t header, const AnsiString& ident) const {
    Index();
    auto section = sections_.find(UpperAscii(parsed_[header].name));
    if (section == sections_.end() || section->second.header != header) return npos;
    const SectionIndex& index = section->second;
    std::call_once(index.keysIndexed, [&] { IndexKeys(index); });
    auto key = index.keys.find(UpperAscii(Trim(ident)));
    return key == index.keys.end() ? npos : key->second;
  }
  // The key's line, or null.
  const Line* Find(const AnsiString& section, const AnsiString& ident) const {
    size_t h = FindSection(section);
    if (h == npos) return nullptr;
    size_t k = FindKey(h, ident);
    return k == npos ? nullptr : &parsed_[k];
  }

  void Replace(size_t i, AnsiString raw) {
    parsed_[i] = Classify(raw);
    lines_[i] = std::move(raw);
    indexed_ = false;
  }
  void Insert(size_t i, AnsiString raw) {
    parsed_.insert(parsed_.begin() + long(i), Classify(raw));
    lines_.insert(lines_.begin() + long(i), std::move(raw));
    indexed_ = false;
  }
  void Erase(size_t from, size_t to) {
    parsed_.erase(parsed_.begin() + long(from), parsed_.begin() + long(to));
    lines_.erase(lines_.begin() + long(from), lines_.begin() + long(to));
    indexed_ = false;
  }

  void Save() const {
    AnsiString text;
    for (auto& l : lines_) text += l + "\r\n";
    HANDLE h = CreateFileA(path_.c_str(), GENERIC_WRITE, FILE_SHARE_READ, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
    DWORD written = 0;
    bool ok = h != INVALID_HANDLE_VALUE && WriteFile(h, text.data(), DWORD(text.size()), &written, nullptr) &&
              written == text.size();
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (!ok) throw EIniFileException("Unable to write to " + path_);
  }

 private:
  struct SectionIndex {
    explicit SectionIndex(size_t h) : header(h) {}
    size_t header;
    // Made once, by the first lookup, also when reads of an unchanged document run side by side.
    mutable std::once_flag keysIndexed;
    mutable std::unordered_map<std::string, size_t> keys;  // upper-case name -> first key line
  };

  // One pass over the lines; only the first header of a name counts.
  void Index() const {
    if (indexed_) return;
    sections_.clear();
    for (size_t i = 0; i < parsed_.size(); ++i)
      if (parsed_[i].kind == Line::Section) sections_.try_emplace(UpperAscii(parsed_[i].name), i);
    indexed_ = true;
  }
  // The section's key lines up to the next header; only the first key of a name counts.
  void IndexKeys(const SectionIndex& section) const {
    for (size_t i = section.header + 1, end = SectionEnd(section.header); i < end; ++i)
      if (parsed_[i].kind == Line::Key) section.keys.try_emplace(UpperAscii(parsed_[i].name), i);
  }

  AnsiString path_;
  std::vector<AnsiString> lines_;
  std::vector<Line> parsed_;
  mutable std::unordered_map<std::string, SectionIndex> sections_;
  mutable bool indexed_ = false;
};

// ---- Reads ----

AnsiString TCustomIniFile::ReadString(const AnsiString& section, const AnsiString& ident,
                                      const AnsiString& fallback) const {
  auto doc = Document();
  const Line* line = doc->Find(section, ident);
  return line ? line->value : fallback;
}

int TCustomIniFile::ReadInteger(const AnsiString& section, const AnsiString& ident, int fallback) const {
  return StrToIntDef(ReadString(section, ident, ""), fallback);
}

bool TCustomIniFile::ReadBool(const AnsiString& section, const AnsiString& ident, bool fallback) const {
  return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TCustomIniFile::ReadSections(TStrings* strings) const {
  strings->Clear();
  auto doc = Document();
  for (size_t i = 0; i < doc->size(); ++i)
    if (doc->at(i).kind == Line::Section && doc->FindSection(doc->at(i).name) == i) strings->Add(doc->at(i).name);
}

void TCustomIniFile::ReadSection(const AnsiString& section, TStrings* strings) const {
  strings->Clear();
  auto doc = Document();
  size_t h = doc->FindSection(section);
  if (h == IniDocument::npos) return;
  for (size_t i = h + 1, end = doc->SectionEnd(h); i < end; ++i)
    if (doc->at(i).kind == Line::Key) strings->Add(doc->at(i).name);
}

void TCustomIniFile::ReadSectionValues(const AnsiString& section, TStrings* strings) const {
  strings->Clear();
  auto doc = Document();
  size_t h = doc->FindSection(section);
  if (h == IniDocument::npos) return;
  for (size_t i = h + 1, end = doc->SectionEnd(h); i < end; ++i)
    if (doc->at(i).kind == Line::Key) strings->Add(doc->at(i).name + "=" + doc->at(i).value);
}

bool TCustomIniFile::SectionExists(const AnsiString& section) const {
  auto doc = Document();
  size_t h = doc->FindSection(section);
  if (h == IniDocument::npos) return false;
  for (size_t i = h + 1, end = doc->SectionEnd(h); i < end; ++i)
    if (doc->at(i).kind == Line::Key) return true;
  return false;
}

bool TCustomIniFile::ValueExists(const AnsiString& section, const AnsiString& ident) const {
  return Document()->Find(section, ident) != nullptr;
}

// ---- TIniFile ----

std::shared_ptr<const IniDocument> TIniFile::Document() const { return std::make_shared<IniDocument>(FileName); }

void TIniFile::WriteString(const AnsiString& section, const AnsiString& ident, const AnsiString& value) {
  AnsiString s = Trim(section), k = Trim(ident);
  if (s.empty() || k.empty()) return;
  IniDocument doc(FileName, IniDocument::Use::Write);
  AnsiString line = k + "=" + OneLine(value);
  size_t h = doc.FindSection(s);
  if (h == IniDocument::npos) {
    doc.Insert(doc.size(), "[" + s + "]");
    doc.Insert(doc.size(), line);
  } else if (size_t key = doc.FindKey(h, k); key != IniDocument::npos) {
    doc.Replace(key, line);
  } else {
    // After the section's last key line, so that blank lines before the next section stay there.
    size_t at = h + 1;
    for (size_t i = h + 1, end = doc.SectionEnd(h); i < end; ++i)
      if (doc.at(i).kind == Line::Key) at = i + 1;
    doc.Insert(at, line);
  }
  doc.Save();
}

void TIniFile::WriteInteger(const AnsiString& section, const AnsiString& ident, int value) {
  WriteString(section, ident, IntToStr(value));
}

void TIniFile::WriteBool(const AnsiString& section, const AnsiString& ident, bool value) {
  WriteString(section, ident, value ? "1" : "0");
}

void TIniFile::EraseSection(const AnsiString& section) {
  IniDocument doc(FileName, IniDocument::Use::Write);
  bool changed = false;
  for (size_t h = doc.FindSection(section); h != IniDocument::npos; h = doc.FindSection(section)) {
    doc.Erase(h, doc.SectionEnd(h));
    changed = true;
  }
  if (changed) doc.Save();
}

void TIniFile::DeleteKey(const AnsiString& section, const AnsiString& ident) {
  IniDocument doc(FileName, IniDocument::Use::Write);
  size_t h = doc.FindSection(section);
  if (h == IniDocument::npos) return;
  size_t k = doc.FindKey(h, ident);
  if (k == IniDocument::npos) return;
  doc.Erase(k, k + 1);
  doc.Save();
}

// ---- TMemIniFile ----

TMemIniFile::TMemIniFile(const AnsiString& fileName)
    : TCustomIniFile(fileName), document_(std::make_shared<IniDocument>(fileName)) {}

void TMemIniFile::SetStrings(const TStrings* lines) {
  std::vector<AnsiString> copy;
  copy.reserve(size_t(lines->Count));
  for (int i = 0; i < lines->Count; ++i) copy.push_back(lines->Strings[i]);
  auto document = std::make_shared<IniDocument>();
  document->SetLines(std::move(copy));
  document_ = std::move(document);
}
