// File and memory streams, their errors and share modes, and string lists.
#include <gtest/gtest.h>

#include "classlib/Classes.h"
#include "tests/support/RigFolder.h"

namespace {

TEST(FileStream, WritesReadsSeeksAndResizes) {
  testing_support::RigFolder dir;
  {
    // fmCreate opens the file for writing, and the inner block destroys the stream so the file is
    // closed before it is read back from the host side.
    TFileStream out(dir.win("data.bin"), fmCreate);
    out.WriteBuffer("0123456789", 10);
    EXPECT_EQ(out.Position, 10);
    out.Position = 2;
    // Overwriting two bytes at position 2 ends at 4, inside the existing data, so Size stays 10;
    // cutting Size to 6 then leaves "01ab45".
    out.WriteBuffer("ab", 2);
    EXPECT_EQ(out.Size, 10);
    out.Size = 6;
  }
  EXPECT_EQ(dir.read("data.bin"), "01ab45");
  // The upper-case name is expected to reach the same host file, so opening finds names regardless
  // of case.
  TFileStream in(dir.win("DATA.BIN"), fmOpenRead);
  char buf[16] = {};
  // Seeking -2 from the end of the 6-byte file gives position 4, and Seek returns that position.
  EXPECT_EQ(in.Seek(-2, soEnd), 4);
  // Read returns the count it got, here 2 of the 16 asked, and does not throw at the end of the
  // file.
  EXPECT_EQ(in.Read(buf, 16), 2);
  EXPECT_EQ(std::string(buf, 2), "45");
  EXPECT_EQ(in.Read(buf, 16), 0);
  // At the end Read returns 0, while ReadBuffer raises EReadError for the same shortfall.
  EXPECT_THROW(in.ReadBuffer(buf, 1), EReadError);
  // A stream opened with fmOpenRead does not throw on Write; it reports 0 bytes written.
  EXPECT_EQ(in.Write("x", 1), 0);  // opened for reading only
}

// Both messages carry the path exactly as the caller passed it, in its Windows form.
TEST(FileStream, ErrorsNameThePathAsGiven) {
  testing_support::RigFolder dir;
  std::string missing = dir.win("missing.bin");
  try {
    TFileStream f(missing, fmOpenRead);
    FAIL();
  } catch (const EFOpenError& e) {
    EXPECT_EQ(e.Message, "Cannot open file " + missing);
  }
  // Creating a file inside a folder that does not exist raises EFCreateError, not EFOpenError.
  std::string badFolder = dir.win("no folder\\new.bin");
  try {
    TFileStream f(badFolder, fmCreate);
    FAIL();
  } catch (const EFCreateError& e) {
    EXPECT_EQ(e.Message, "Cannot create file " + badFolder);
  }
}

// first and second are open-mode flags for two opens of the same file; secondOpens is whether the
// second open should succeed while the first is still open.
struct ShareCase {
  const char* name;
  unsigned first;
  unsigned second;
  bool secondOpens;
};

class FileStreamShare : public testing::TestWithParam<ShareCase> {};

TEST_P(FileStreamShare, FollowsTheShareModes) {
  testing_support::RigFolder dir;
  dir.write("f.bin", "x");
  TFileStream first(dir.win("f.bin"), GetParam().first);
  bool opened = true;
  try {
    // second is scoped to the try block, so it closes at once when it does open.
    TFileStream second(dir.win("f.bin"), GetParam().second);
  } catch (const EFOpenError&) {
    opened = false;
  }
  EXPECT_EQ(opened, GetParam().secondOpens);
}

// The compat case expects fmOpenRead with no share flag to refuse any second open, as
// fmShareExclusive does; the lambda turns each case's name into the test name.
INSTANTIATE_TEST_SUITE_P(
    Modes, FileStreamShare,
    testing::Values(ShareCase{"deny_write_twice", fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},
                    ShareCase{"deny_write_refuses_writer", fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyNone, false},
                    ShareCase{"exclusive", fmOpenRead | fmShareExclusive, fmOpenRead | fmShareDenyNone, false},
                    ShareCase{"compat_is_exclusive", fmOpenRead, fmOpenRead | fmShareDenyNone, false},
                    ShareCase{"deny_none_both", fmOpenReadWrite | fmShareDenyNone, fmOpenReadWrite | fmShareDenyNone, true},
                    ShareCase{"deny_read", fmOpenWrite | fmShareDenyRead, fmOpenRead | fmShareDenyNone, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(MemoryStream, GrowsOnWritesAndClampsOnShrink) {
  TMemoryStream m;
  // Writing 2 bytes at position 4 of an empty stream grows Size to 4 + 2 = 6.
  m.Position = 4;
  m.WriteBuffer("ab", 2);  // the gap reads as zeros
  EXPECT_EQ(m.Size, 6);
  EXPECT_EQ(std::string(static_cast<const char*>(m.Memory()), 6), std::string("\0\0\0\0ab", 6));
  // Shrinking Size below Position pulls Position back to the new Size, 3.
  m.Size = 3;
  EXPECT_EQ(m.Position, 3);
  // A seek before the start returns -1 and leaves Position unchanged.
  EXPECT_EQ(m.Seek(-1, soBeginning), -1);
  EXPECT_EQ(m.Position, 3);
  char c;
  // Position equals Size, so Read yields 0, and ReadBuffer raises instead.
  EXPECT_EQ(m.Read(&c, 1), 0);
  EXPECT_THROW(m.ReadBuffer(&c, 1), EReadError);
}

TEST(MemoryStream, LoadsAndSavesWholeFiles) {
  testing_support::RigFolder dir;
  std::string bytes(200000, '\0');
  // Byte i is i * 7 truncated to a char, so every byte value, zeros included, appears in the file.
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  dir.write("in.bin", bytes);
  TMemoryStream m;
  m.LoadFromFile(dir.win("in.bin"));
  EXPECT_EQ(m.Size, int64_t(bytes.size()));
  EXPECT_EQ(m.Position, 0);
  // Position is moved before saving to show that SaveToFile writes the whole buffer, not the part
  // after Position.
  m.Position = 5;
  m.SaveToFile(dir.win("out.bin"));
  EXPECT_EQ(dir.read("out.bin"), bytes);
  EXPECT_THROW(m.LoadFromFile(dir.win("missing.bin")), EFOpenError);

  TMemoryStream copy;
  // Although m's Position is 5, all 200000 bytes are copied.
  EXPECT_EQ(copy.CopyFrom(&m, 0), int64_t(bytes.size()));  // 0: the whole source
  EXPECT_EQ(std::string(static_cast<const char*>(copy.Memory()), size_t(copy.Size.get())), bytes);
}

struct LinesCase {
  const char* name;
  const char* text;
  std::vector<std::string> lines;
};

class StringListText : public testing::TestWithParam<LinesCase> {};

TEST_P(StringListText, SplitsAtEveryKindOfLineBreak) {
  TStringList list;
  // ASSERT_EQ on Count stops the test before the loop can index past the list.
  list.Text = GetParam().text;
  ASSERT_EQ(list.Count, int(GetParam().lines.size()));
  for (int i = 0; i < list.Count; ++i) EXPECT_EQ(list.Strings[i].get(), GetParam().lines[size_t(i)]);
}

// A break at the very end adds no line ("a\r\n" is one line); "\r\n" is one break, but "\n\r" is
// two, so "mixed" has an empty line between b and c.
INSTANTIATE_TEST_SUITE_P(Texts, StringListText,
                         testing::Values(LinesCase{"empty", "", {}}, LinesCase{"one", "a", {"a"}},
                                         LinesCase{"final_break", "a\r\n", {"a"}},
                                         LinesCase{"line_feeds", "a\nb\nc", {"a", "b", "c"}},
                                         LinesCase{"returns", "a\rb", {"a", "b"}},
                                         LinesCase{"mixed", "a\r\nb\n\rc", {"a", "b", "", "c"}},
                                         LinesCase{"empty_lines", "\n\nx", {"", "", "x"}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(StringList, JoinsFindsAndSplitsNames) {
  TStringList list;
  list.Add("Default");
  list.Add("V1=Maker A");
  list.Insert(0, "first");
  // Text ends every line with "\r\n", including the last one.
  EXPECT_EQ(list.Text.get(), "first\r\nDefault\r\nV1=Maker A\r\n");
  // IndexOf ignores case but matches whole strings only, so "Defaults" gives -1.
  EXPECT_EQ(list.IndexOf("DEFAULT"), 1);
  EXPECT_EQ(list.IndexOf("Defaults"), -1);
  // IndexOfName matches the part before '=' ignoring case; for a line without '=', Names gives "".
  EXPECT_EQ(list.IndexOfName("v1"), 2);
  EXPECT_EQ(list.Names[2], "V1");
  EXPECT_EQ(list.ValueFromIndex[2], "Maker A");
  EXPECT_EQ(list.Names[0], "");
  list.Strings[1] = "Other";
  EXPECT_EQ(list.Strings[1] + "!", "Other!");
  // After Delete(0) only indices 0 and 1 remain, so index 5 raises and the message carries that
  // index.
  list.Delete(0);
  EXPECT_EQ(list.Count, 2);
  try {
    list.Strings[5].get();
    FAIL();
  } catch (const EStringListError& e) {
    EXPECT_EQ(e.Message, "List index out of bounds (5)");
  }
  EXPECT_THROW(list.Delete(-1), EStringListError);
}

TEST(StringList, LoadsAndSavesFiles) {
  testing_support::RigFolder dir;
  // The file mixes "\n" and "\r\n" breaks and has no final break; the saved copy ends each of its
  // 3 lines with "\r\n".
  dir.write("lines.txt", "one\ntwo\r\nthree");
  TStringList list;
  list.LoadFromFile(dir.win("lines.txt"));
  EXPECT_EQ(list.Count, 3);
  list.SaveToFile(dir.win("out.txt"));
  EXPECT_EQ(dir.read("out.txt"), "one\r\ntwo\r\nthree\r\n");
  EXPECT_THROW(list.LoadFromFile(dir.win("missing.txt")), EFOpenError);
}

}  // namespace
