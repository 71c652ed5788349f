// TIniFile over the Win32 file functions: the file is read whole, looked up line by line and
// rewritten whole after a change.
#include "classlib/IniFiles.h"

#include <vector>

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

AnsiString Unquote(const AnsiString& v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) return v.substr(1, v.size() - 2);
  return v;
}

Line Classify(const AnsiString& raw) {
  Line line;
  AnsiString t = Trim(raw);
  if (t.empty() || t[0] == ';') return line;
  if (t[0] == '[') {
    size_t end = t.find(']');
    line.kind = Line::Section;
    line.name = Trim(t.substr(1, end == AnsiString::npos ? AnsiString::npos : end - 1));
    return line;
  }
  size_t eq = t.find('=');
  if (eq == AnsiString::npos) return line;
  line.name = Trim(t.substr(0, eq));
  if (line.name.empty()) return line;
  line.kind = Line::Key;
  line.value = Unquote(Trim(t.substr(eq + 1)));
  if (line.value.size() > MaxValueLength) line.value.resize(MaxValueLength);
  return line;
}

// The file's lines (without their line ends); empty when the file cannot be read.
class Document {
 public:
  explicit Document(const AnsiString& path) : path_(path) {
    HANDLE h = CreateFileA(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return;
    AnsiString text;
    char buf[8192];
    DWORD n = 0;
    while (ReadFile(h, buf, sizeof buf, &n, nullptr) && n > 0) text.append(buf, n);
    CloseHandle(h);
    Parse(text);
  }
  // A text held in memory; it has no file to be saved to.
  struct InMemory {};
  Document(InMemory, const AnsiString& text) { Parse(text); }

  void Parse(const AnsiString& text) {
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      if (end == AnsiString::npos) end = text.size();
      AnsiString line = text.substr(start, end - start);
      if (!line.empty() && line.back() == '\r') line.pop_back();
      lines_.push_back(std::move(line));
      start = end + 1;
    }
    for (auto& l : lines_) parsed_.push_back(Classify(l));
  }

  size_t size() const { return lines_.size(); }
  const Line& at(size_t i) const { return parsed_[i]; }

  // Index of the first header of the section, or npos.
  size_t FindSection(const AnsiString& section) const {
    AnsiString name = Trim(section);
    for (size_t i = 0; i < parsed_.size(); ++i)
      if (parsed_[i].kind == Line::Section && SameText(parsed_[i].name, name)) return i;
    return npos;
  }
  // One past the last line of the section whose header is at header.
  size_t SectionEnd(size_t header) const {
    size_t i = header + 1;
    while (i < parsed_.size() && parsed_[i].kind != Line::Section) ++i;
    return i;
  }
  size_t FindKey(size_t header, const AnsiString& ident) const {
    AnsiString name = Trim(ident);
    for (size_t i = header + 1, end = SectionEnd(header); i < end; ++i)
      if (parsed_[i].kind == Line::Key && SameText(parsed_[i].name, name)) return i;
    return npos;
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
  }
  void Insert(size_t i, AnsiString raw) {
    parsed_.insert(parsed_.begin() + long(i), Classify(raw));
    lines_.insert(lines_.begin() + long(i), std::move(raw));
  }
  void Erase(size_t from, size_t to) {
    parsed_.erase(parsed_.begin() + long(from), parsed_.begin() + long(to));
    lines_.erase(lines_.begin() + long(from), lines_.begin() + long(to));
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

  static constexpr size_t npos = size_t(-1);

 private:
  AnsiString path_;
  std::vector<AnsiString> lines_;
  std::vector<Line> parsed_;
};

AnsiString OneLine(AnsiString value) {
  for (char& c : value)
    if (c == '\r' || c == '\n') c = ' ';
  return value;
}

}  // namespace

AnsiString TIniFile::ReadString(const AnsiString& section, const AnsiString& ident, const AnsiString& fallback) const {
  Document doc(fileName_);
  const Line* line = doc.Find(section, ident);
  return line ? line->value : fallback;
}

int TIniFile::ReadInteger(const AnsiString& section, const AnsiString& ident, int fallback) const {
  return StrToIntDef(ReadString(section, ident, ""), fallback);
}

bool TIniFile::ReadBool(const AnsiString& section, const AnsiString& ident, bool fallback) const {
  return ReadInteger(section, ident, fallback ? 1 : 0) != 0;
}

void TIniFile::WriteString(const AnsiString& section, const AnsiString& ident, const AnsiString& value) {
  AnsiString s = Trim(section), k = Trim(ident);
  if (s.empty() || k.empty()) return;
  Document doc(fileName_);
  AnsiString line = k + "=" + OneLine(value);
  size_t h = doc.FindSection(s);
  if (h == Document::npos) {
    doc.Insert(doc.size(), "[" + s + "]");
    doc.Insert(doc.size(), line);
  } else if (size_t key = doc.FindKey(h, k); key != Document::npos) {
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

void TIniFile::ReadSections(TStrings* strings) const {
  strings->Clear();
  Document doc(fileName_);
  for (size_t i = 0; i < doc.size(); ++i)
    if (doc.at(i).kind == Line::Section && strings->IndexOf(doc.at(i).name) < 0) strings->Add(doc.at(i).name);
}

void TIniFile::ReadSection(const AnsiString& section, TStrings* strings) const {
  strings->Clear();
  Document doc(fileName_);
  size_t h = doc.FindSection(section);
  if (h == Document::npos) return;
  for (size_t i = h + 1, end = doc.SectionEnd(h); i < end; ++i)
    if (doc.at(i).kind == Line::Key) strings->Add(doc.at(i).name);
}

void TIniFile::ReadSectionValues(const AnsiString& section, TStrings* strings) const {
  strings->Clear();
  Document doc(fileName_);
  size_t h = doc.FindSection(section);
  if (h == Document::npos) return;
  for (size_t i = h + 1, end = doc.SectionEnd(h); i < end; ++i)
    if (doc.at(i).kind == Line::Key) strings->Add(doc.at(i).name + "=" + doc.at(i).value);
}

void TIniFile::EraseSection(const AnsiString& section) {
  Document doc(fileName_);
  bool changed = false;
  for (size_t h = doc.FindSection(section); h != Document::npos; h = doc.FindSection(section)) {
    doc.Erase(h, doc.SectionEnd(h));
    changed = true;
  }
  if (changed) doc.Save();
}

void TIniFile::DeleteKey(const AnsiString& section, const AnsiString& ident) {
  Document doc(fileName_);
  size_t h = doc.FindSection(section);
  if (h == Document::npos) return;
  size_t k = doc.FindKey(h, ident);
  if (k == Document::npos) return;
  doc.Erase(k, k + 1);
  doc.Save();
}

bool TIniFile::SectionExists(const AnsiString& section) const {
  Document doc(fileName_);
  size_t h = doc.FindSection(section);
  if (h == Document::npos) return false;
  for (size_t i = h + 1, end = doc.SectionEnd(h); i < end; ++i)
    if (doc.at(i).kind == Line::Key) return true;
  return false;
}

bool TIniFile::ValueExists(const AnsiString& section, const AnsiString& ident) const {
  return Document(fileName_).Find(section, ident) != nullptr;
}

void TMemIniFile::SetStrings(const TStrings* lines) { text_ = lines->Text; }

AnsiString TMemIniFile::ReadString(const AnsiString& section, const AnsiString& ident, const AnsiString& fallback) const {
  Document doc(Document::InMemory{}, text_);
  const Line* line = doc.Find(section, ident);
  return line ? line->value : fallback;
}
