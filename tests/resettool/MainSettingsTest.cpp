// The main settings file and the operator login: loading, creating and saving Fabreset.ini, the
// stored password, the login box and the installation's key string.
#include <gtest/gtest.h>

#include <QClipboard>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QWidget>
#include <filesystem>

#include "classlib/DES.h"
#include "classlib/IniFiles.h"
#include "driveaccess/Ucmdset.h"
#include "platform/Paths.h"
#include "resettool/Programstr.h"
#include "resettool/uMain.h"
#include "resettool/uSetup.h"
#include "tests/resettool/SettingsFixture.h"

namespace {

using Fabreset::fmMain;
using Fabreset::fmSetup;
using Fabreset::TfmMain;
using Fabreset::TfmSetup;
using resettool_test::WithCrLf;

std::string Stored(const std::string& plain, const std::string& keyString = "MorvidQQJJ") {
  TDES des(nullptr);
  des.StringMode = smEncode;
  des.InitialiseString(keyString);
  return des.EncString(plain);
}

// The program folder, the main window and the settings window; the settings window records each
// time it is opened and closes again at once.
class MainSettings : public resettool_test::SettingsFixture {
 protected:
  MainSettings() {
    ProgramStrings = new TProgramString(false);
    // Message 107 is the text shown when a new password and its confirmation differ; setting it
    // lets tests recognise that box.
    ProgramStrings->Message[107] = "M107";
    CreateWindows();
    fmSetup->OnShow = [this](TObject*) {
      ++settingsOpened;
      // Closing at once lets a login that opens the settings return to the test.
      fmSetup->Close();
    };
    // Loads the key string stored passwords are checked with; the key-string test calls it again
    // after writing Installation.ini.
    fmMain->KeyPasswordCipher();
  }
  ~MainSettings() override {
    // Some tests mark device 0 as running; clearing it keeps that state from reaching the next
    // test.
    Devices[0].Running = 0;
    FreeWindows();
    delete ProgramStrings;
    // Reset to null because later code checks the global for null.
    ProgramStrings = nullptr;
  }
  AnsiString iniPath() const { return ExeDir + "Fabreset.ini"; }
  void writeIni(const std::string& text) { folder.write("Fabreset.ini", WithCrLf(text)); }
  std::vector<std::string> items() const {
    std::vector<std::string> out;
    for (int i = 0; i < fmMain->ComboBox1->Items->Count; ++i) out.push_back(fmMain->ComboBox1->Items->Strings[i]);
    return out;
  }
  // Types a password into the login box and presses its OK.
  void logIn(const std::string& typed) {
    // Opens the login box; Button4Click is its OK.
    fmMain->btnSetupClick(fmMain);
    fmMain->Edit17->Text = typed;
    fmMain->Button4Click(fmMain);
  }

  int settingsOpened = 0;
};

// ---- Loading ---------------------------------------------------------------------------------

TEST_F(MainSettings, AMissingFileIsCreatedWithTheDefaultsThatTakeEffectNextTime) {
  // The first load finds no file, writes the defaults and keeps the form's own IDs for this run.
  fmMain->LoadMainIni(iniPath());
  EXPECT_EQ(folder.read("Fabreset.ini"),
            WithCrLf("[Hardware Set]\nS_VID=7055\nS_PID=512\nAlt_VID=6831\nAlt_PID=4456\nSetting=0\n"
                 "[ConFile]\nCount=1\nFile0=Default\nDefault File=Default\n[PWD]\nPassword=\n"));
  EXPECT_EQ(fmMain->edVID->Value, 0x178C) << "this run still searches for the form's IDs";
  EXPECT_EQ(fmMain->edPID->Value, 0x2002);
  EXPECT_TRUE(items().empty());
  EXPECT_EQ(std::string(fmMain->ComboBox1->Text), "Default");
  EXPECT_EQ(std::string(fmMain->DefaultConfigName), "Default");
  EXPECT_EQ(std::string(fmMain->StoredPassword), "");
  // The temporary .new file does not remain after a successful write.
  EXPECT_FALSE(folder.exists("Fabreset.ini.new"));

  fmMain->LoadMainIni(iniPath());
  // The second load reads the written file: 7055 is 0x1B8F and 512 is 0x0200.
  EXPECT_EQ(fmMain->edVID->Value, 0x1B8F);
  EXPECT_EQ(fmMain->edPID->Value, 0x0200);
  EXPECT_EQ(items(), std::vector<std::string>{"Default"});
  EXPECT_EQ(fmMain->ComboBox1->ItemIndex, 0);
}

TEST_F(MainSettings, AFileThatCannotBeCreatedLeavesTheDefaultsInUse) {
  // A directory named Fabreset.ini.new blocks the write that creates the file.
  std::filesystem::create_directories(folder.host("Fabreset.ini.new"));
  fmMain->LoadMainIni(iniPath());
  ASSERT_EQ(boxes.calls.size(), 1u);
  // A failed create only shows a box; the defaults already in memory stay in use.
  EXPECT_EQ(boxes.calls[0].Text, "Unable to write to " + iniPath() + ".");
  EXPECT_FALSE(folder.exists("Fabreset.ini"));
  EXPECT_EQ(std::string(fmMain->DefaultConfigName), "Default");
  EXPECT_EQ(fmMain->edVID->Value, 0x178C);
}

struct LoadCase {
  const char* name;
  std::string file;
  std::vector<std::string> items;
  int selected;
  int vid;
  int altVid;
};

class MainIniLoad : public MainSettings, public testing::WithParamInterface<LoadCase> {};

TEST_P(MainIniLoad, ReadsNamesIdsAndSelection) {
  const LoadCase& c = GetParam();
  writeIni(c.file);
  // An item added before the load must be cleared by it.
  fmMain->ComboBox1->Items->Add("left over");
  fmMain->LoadMainIni(iniPath());
  EXPECT_EQ(items(), c.items);
  EXPECT_EQ(fmMain->ComboBox1->ItemIndex, c.selected);
  if (c.selected < 0) {
    EXPECT_EQ(std::string(fmMain->ComboBox1->Text), "Default") << "the box keeps its text";
  }
  EXPECT_EQ(fmMain->edVID->Value, c.vid);
  EXPECT_EQ(fmMain->Alt_VID, c.altVid);
  // SearchIds takes the loaded IDs, both for the main search and for the alternate one.
  EXPECT_EQ(fmMain->SearchIds().search.vid, c.vid);
  EXPECT_EQ(fmMain->SearchIds().alt.vid, c.altVid);
}

// Writes the given number of File keys with Count set separately, so the two can disagree.
std::string ManyNames(int keys, int count) {
  std::string text = "[ConFile]\nCount=" + std::to_string(count) + "\n";
  for (int i = 0; i < keys; ++i) text += "File" + std::to_string(i) + "=c" + std::to_string(i) + "\n";
  return text;
}

std::vector<std::string> Names(int n) {
  std::vector<std::string> out;
  for (int i = 0; i < n; ++i) out.push_back("c" + std::to_string(i));
  return out;
}

// Traced: Alt_VID accepts hex, Default File matches an item ignoring case, and reading stops at
// the first missing FileN. An empty value still counts as an item. Count 0 or below gives no
// items, a Count that is no number reads one name, and a huge Count stops at 1000. An S_VID that
// is no number keeps 7055.
INSTANTIATE_TEST_SUITE_P(
    Cases, MainIniLoad,
    testing::Values(
        LoadCase{"empty_file", "", {}, -1, 7055, 0x1AAF},
        LoadCase{"ids_and_names",
                 "[Hardware Set]\nS_VID=12108\nAlt_VID=0x1234\n[ConFile]\nCount=2\nFile0=A\nFile1=B\nDefault File=B\n",
                 {"A", "B"}, 1, 12108, 0x1234},
        LoadCase{"default_file_in_other_case", "[ConFile]\nCount=2\nFile0=x\nFile1=Default\nDefault File=default\n",
                 {"x", "Default"}, 1, 7055, 0x1AAF},
        LoadCase{"default_file_naming_no_item", "[ConFile]\nCount=1\nFile0=x\nDefault File=other\n", {"x"}, -1, 7055,
                 0x1AAF},
        LoadCase{"count_beyond_the_keys_stops_at_the_first_gap",
                 "[ConFile]\nCount=3\nFile0=a\nFile1=b\nFile3=d\n", {"a", "b"}, -1, 7055, 0x1AAF},
        LoadCase{"empty_name_kept", "[ConFile]\nCount=2\nFile0=a\nFile1=\n", {"a", ""}, -1, 7055, 0x1AAF},
        LoadCase{"count_zero", "[ConFile]\nCount=0\nFile0=a\n", {}, -1, 7055, 0x1AAF},
        LoadCase{"count_negative", "[ConFile]\nCount=-4\nFile0=a\n", {}, -1, 7055, 0x1AAF},
        LoadCase{"count_no_number", "[ConFile]\nCount=many\nFile0=a\nFile1=b\n", {"a"}, -1, 7055, 0x1AAF},
        LoadCase{"count_bounded", ManyNames(1005, 2000000000), Names(1000), -1, 7055, 0x1AAF},
        LoadCase{"id_no_number", "[Hardware Set]\nS_VID=abc\n", {}, -1, 7055, 0x1AAF}),
    [](const auto& info) { return std::string(info.param.name); });

// ---- Saving ----------------------------------------------------------------------------------

TEST_F(MainSettings, SaveWritesEveryKeyAndNothingElse) {
  // Timeout, Setting and the Other section are not among the keys SaveMainIni writes, so they
  // vanish from the file.
  writeIni("[Hardware Set]\nS_VID=12108\nS_PID=4610\nTimeout=9\nSetting=0\nAlt_PID=17\n"
           "[ConFile]\nCount=2\nFile0=A\nFile1=B\nDefault File=B\n[PWD]\nPassword=\n[Other]\nx=1\n");
  fmMain->LoadMainIni(iniPath());
  fmMain->ComboBox1->Items->Add("C");
  fmMain->ComboBox1->Text = "C";
  // StoredPassword holds the encoded text, which is written unchanged.
  fmMain->StoredPassword = Stored("pw");
  fmMain->SaveMainIni(iniPath());
  EXPECT_EQ(folder.read("Fabreset.ini"),
            WithCrLf("[Hardware Set]\nS_VID=12108\nS_PID=4610\nAlt_VID=6831\nAlt_PID=17\n"
                 "[ConFile]\nCount=3\nFile0=A\nFile1=B\nFile2=C\nDefault File=C\n[PWD]\nPassword=" +
                 Stored("pw") + "\n"));
  fmMain->LoadMainIni(iniPath());
  EXPECT_EQ(items(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_EQ(fmMain->ComboBox1->ItemIndex, 2);
  EXPECT_EQ(std::string(fmMain->StoredPassword), Stored("pw"));
}

TEST_F(MainSettings, ASaveThatFailsKeepsTheOldFileWhole) {
  writeIni("[ConFile]\nCount=1\nFile0=Old\n");
  std::string before = folder.read("Fabreset.ini");
  std::filesystem::create_directories(folder.host("Fabreset.ini.new"));
  // A failed save throws EIniFileException before the old file is replaced, so it stays byte for
  // byte.
  EXPECT_THROW(fmMain->SaveMainIni(iniPath()), EIniFileException);
  EXPECT_EQ(folder.read("Fabreset.ini"), before);
}

// ---- Login -----------------------------------------------------------------------------------

struct LoginCase {
  const char* name;
  std::string stored;  // the Password value
  std::string typed;
  bool running;
  bool opened;          // the settings window opened
  const char* error;    // the error raised, or none
};

class Login : public MainSettings, public testing::WithParamInterface<LoginCase> {};

TEST_P(Login, OpensTheSettingsOnlyForThePassword) {
  const LoginCase& c = GetParam();
  // The file holds only the password, so a write would change it; the last check relies on this.
  writeIni("[PWD]\nPassword=" + c.stored + "\n");
  fmMain->LoadMainIni(iniPath());
  Devices[0].Running = c.running ? 1 : 0;
  fmMain->GroupBox1->Visible = true;
  fmMain->Edit17->Text = c.typed;
  // Damaged stored values make the DES decoding throw EDESError out of Button4Click, before the
  // box closes.
  if (c.error) {
    try {
      fmMain->Button4Click(fmMain);
      ADD_FAILURE() << "no error";
    } catch (const EDESError& e) {
      EXPECT_EQ(e.Message, c.error);
    }
    EXPECT_TRUE(fmMain->GroupBox1->Visible) << "the box stays as it was";
  } else {
    fmMain->Button4Click(fmMain);
    EXPECT_FALSE(fmMain->GroupBox1->Visible);
  }
  EXPECT_EQ(settingsOpened, c.opened ? 1 : 0);
  EXPECT_EQ(std::string(fmMain->Edit17->Text), "") << "what was typed is not kept";
  EXPECT_TRUE(boxes.calls.empty()) << "a login shows no message";
  EXPECT_EQ(folder.read("Fabreset.ini"), WithCrLf("[PWD]\nPassword=" + c.stored + "\n")) << "nothing written";
}

// Traced: with no password set, only an empty entry logs in. The match is exact and case
// sensitive, and nothing logs in while a device is running. A password stored with another key
// string does not match, and damaged stored values raise the DES errors shown.
INSTANTIATE_TEST_SUITE_P(
    Cases, Login,
    testing::Values(LoginCase{"no_password_empty_entry", "", "", false, true, nullptr},
                    LoginCase{"no_password_any_entry", "", "x", false, false, nullptr},
                    LoginCase{"right_password", Stored("Ab3z"), "Ab3z", false, true, nullptr},
                    LoginCase{"other_case", Stored("Ab3z"), "ab3z", false, false, nullptr},
                    LoginCase{"prefix", Stored("Ab3z"), "Ab3", false, false, nullptr},
                    LoginCase{"longer", Stored("Ab3z"), "Ab3zz", false, false, nullptr},
                    LoginCase{"empty_entry", Stored("Ab3z"), "", false, false, nullptr},
                    LoginCase{"right_password_during_a_run", Stored("Ab3z"), "Ab3z", true, false, nullptr},
                    LoginCase{"no_password_during_a_run", "", "", true, false, nullptr},
                    LoginCase{"other_key_string", Stored("Ab3z", "OtherKey"), "Ab3z", false, false, nullptr},
                    LoginCase{"damaged_character", Stored("Ab3z").substr(0, 10) + "_", "Ab3z", false, false,
                              "DES: Error converting from Base64 - invalid character"},
                    LoginCase{"damaged_too_short", "MK7X", "Ab3z", false, false, "DES: Input not valid - too short"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MainSettings, ChangingThePasswordStoresItsTextFormAndSavesTheFile) {
  // Timeout shows that the whole file is rewritten: it vanishes while S_VID appears.
  writeIni("[Hardware Set]\nTimeout=5\n[PWD]\nPassword=\n");
  fmMain->LoadMainIni(iniPath());
  fmMain->btnSetupClick(fmMain);
  fmMain->CheckBox1->Checked = true;
  // Checking the box enables the new-password edits and their label.
  fmMain->CheckBox1Click(fmMain);
  EXPECT_TRUE(fmMain->Edit18->Enabled);
  EXPECT_TRUE(fmMain->Label12->Enabled);
  fmMain->Edit18->Text = "Q";
  fmMain->Edit19->Text = "Q";
  fmMain->Button4Click(fmMain);
  EXPECT_EQ(settingsOpened, 1);
  std::string stored = TIniFile(iniPath()).ReadString("PWD", "Password", "");
  // The encoded form of "Q" is 11 characters long.
  EXPECT_EQ(stored.size(), 11u);
  EXPECT_EQ(stored, Stored("Q"));
  EXPECT_FALSE(TIniFile(iniPath()).ValueExists("Hardware Set", "Timeout"));
  EXPECT_TRUE(TIniFile(iniPath()).ValueExists("Hardware Set", "S_VID"));
  EXPECT_FALSE(fmMain->CheckBox1->Checked);
  EXPECT_FALSE(fmMain->Edit18->Enabled);
  EXPECT_EQ(std::string(fmMain->Edit18->Text), "");

  logIn("");
  EXPECT_EQ(settingsOpened, 1) << "the old empty password no longer logs in";
  logIn("Q");
  EXPECT_EQ(settingsOpened, 2);

  // Both new texts empty remove the password.
  fmMain->btnSetupClick(fmMain);
  fmMain->Edit17->Text = "Q";
  // The box checked with both new edits empty stores an empty password.
  fmMain->CheckBox1->Checked = true;
  fmMain->Button4Click(fmMain);
  EXPECT_EQ(TIniFile(iniPath()).ReadString("PWD", "Password", "x"), "");
  logIn("");
  // 4 counts the opening on that change and the following empty login.
  EXPECT_EQ(settingsOpened, 4);
}

// The login box's edits take only what the code page holds: a character that would be kept as '?'
// is refused with Message 594, so that it cannot stand in for a typed '?'; a character the page
// holds and a typed '?' count as themselves.
TEST_F(MainSettings, PasswordEditsTakeOnlyWhatTheCodePageHolds) {
  ProgramStrings->Message[594] = "M594";
  // Sends one key press carrying the given text, as typing would.
  auto type = [](TEdit* edit, const char* utf8) {
    QKeyEvent key(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8(utf8));
    QCoreApplication::sendEvent(edit->Widget(), &key);
    QCoreApplication::processEvents();
  };
  // The stored password is a question mark followed by e acute, byte E9 in code page 1252.
  writeIni("[PWD]\nPassword=" + Stored("?\xE9") + "\n");
  fmMain->LoadMainIni(iniPath());
  fmMain->btnSetupClick(fmMain);
  fmMain->CheckBox1->Checked = true;
  fmMain->CheckBox1Click(fmMain);
  for (TEdit* edit : {fmMain->Edit17, fmMain->Edit18, fmMain->Edit19}) {
    type(edit, "\xD0\xBF");  // Cyrillic pe, not in code page 1252
    EXPECT_EQ(std::string(edit->Text), "") << edit->Name.get();
  }
  // One refusal box for each edit.
  ASSERT_EQ(boxes.calls.size(), 3u);
  for (const auto& call : boxes.calls) EXPECT_EQ(call.Text, "M594");
  // Cancels, closing the box for the next attempt.
  fmMain->Button5Click(fmMain);

  fmMain->btnSetupClick(fmMain);
  type(fmMain->Edit17, "\xD0\xBF");
  type(fmMain->Edit17, "\xC3\xA9");
  // The refused character leaves no trace, so the entry is only e acute, which does not match.
  EXPECT_EQ(std::string(fmMain->Edit17->Text), "\xE9");
  fmMain->Button4Click(fmMain);
  EXPECT_EQ(settingsOpened, 0) << "a refused character is no question mark";

  fmMain->btnSetupClick(fmMain);
  type(fmMain->Edit17, "?");
  type(fmMain->Edit17, "\xC3\xA9");
  fmMain->Button4Click(fmMain);
  EXPECT_EQ(settingsOpened, 1);
  // Only the refusal at the start of the second attempt added a box.
  EXPECT_EQ(boxes.calls.size(), 4u);
}

// A control character pasted into the login box (a line break copied with the password, a NUL
// that would end it early) is refused with Message 594 like a character the page lacks.
TEST_F(MainSettings, PastedControlCharactersAreRefused) {
  ProgramStrings->Message[594] = "M594";
  fmMain->btnSetupClick(fmMain);
  // A line break, an embedded NUL and a tab, each pasted with Ctrl+V.
  for (const std::string& pasted : {std::string("ab\n"), std::string("a\0b", 3), std::string("\tx")}) {
    QGuiApplication::clipboard()->setText(QString::fromUtf8(pasted.data(), qsizetype(pasted.size())));
    QKeyEvent paste(QEvent::KeyPress, Qt::Key_V, Qt::ControlModifier);
    QCoreApplication::sendEvent(fmMain->Edit17->Widget(), &paste);
    QCoreApplication::processEvents();
    EXPECT_EQ(std::string(fmMain->Edit17->Text), "");
  }
  ASSERT_EQ(boxes.calls.size(), 3u);
  for (const auto& call : boxes.calls) EXPECT_EQ(call.Text, "M594");
  fmMain->Button4Click(fmMain);
  // No password is set here, so the empty entry opens the settings.
  EXPECT_EQ(settingsOpened, 1) << "the empty entry logs in where no password is set";
}

TEST_F(MainSettings, ANewPasswordAndItsConfirmationMustAgree) {
  fmMain->LoadMainIni(iniPath());
  std::string before = folder.read("Fabreset.ini");
  fmMain->btnSetupClick(fmMain);
  fmMain->CheckBox1->Checked = true;
  fmMain->Edit18->Text = "ab";
  fmMain->Edit19->Text = "aB";
  fmMain->Button4Click(fmMain);
  ASSERT_EQ(boxes.calls.size(), 1u);
  // A plain MB_OK box with Message 107 reports the mismatch.
  EXPECT_EQ(boxes.calls[0].Text, "M107");
  EXPECT_EQ(boxes.calls[0].Flags, UINT(MB_OK));
  EXPECT_TRUE(fmMain->GroupBox1->Visible);
  EXPECT_EQ(std::string(fmMain->Edit19->Text), "aB") << "the box stays open with its texts";
  EXPECT_EQ(settingsOpened, 0);
  EXPECT_EQ(std::string(fmMain->StoredPassword), "");
  // The stored password and the file stay unchanged.
  EXPECT_EQ(folder.read("Fabreset.ini"), before);
}

TEST_F(MainSettings, APasswordChangeThatCannotBeSavedKeepsTheOldPassword) {
  writeIni("[PWD]\nPassword=" + Stored("old") + "\n");
  fmMain->LoadMainIni(iniPath());
  // The directory blocks the save that a password change performs.
  std::filesystem::create_directories(folder.host("Fabreset.ini.new"));
  fmMain->btnSetupClick(fmMain);
  fmMain->Edit17->Text = "old";
  fmMain->CheckBox1->Checked = true;
  fmMain->Edit18->Text = "new";
  fmMain->Edit19->Text = "new";
  // The exception leaves the stored password unchanged and the settings closed, but the
  // new-password edit is already cleared.
  EXPECT_THROW(fmMain->Button4Click(fmMain), EIniFileException);
  EXPECT_EQ(std::string(fmMain->StoredPassword), Stored("old"));
  EXPECT_EQ(settingsOpened, 0);
  EXPECT_EQ(std::string(fmMain->Edit18->Text), "");
}

TEST_F(MainSettings, TheLoginBoxOpensOnlyOutsideARun) {
  fmMain->btnSetupClick(fmMain);
  EXPECT_TRUE(fmMain->GroupBox1->Visible);
  fmMain->Edit17->Text = "typed";
  // A second click closes the box and clears what was typed.
  fmMain->btnSetupClick(fmMain);
  EXPECT_FALSE(fmMain->GroupBox1->Visible);
  EXPECT_EQ(std::string(fmMain->Edit17->Text), "");
  Devices[0].Running = 1;
  // While a device runs, the box does not open.
  fmMain->btnSetupClick(fmMain);
  EXPECT_FALSE(fmMain->GroupBox1->Visible);
  Devices[0].Running = 0;
  fmMain->btnSetupClick(fmMain);
  fmMain->CheckBox1->Checked = true;
  fmMain->CheckBox1Click(fmMain);
  fmMain->Edit18->Text = "n";
  // Cancel closes the box and resets the change-password part: box unchecked, edits disabled and
  // cleared.
  fmMain->Button5Click(fmMain);
  EXPECT_FALSE(fmMain->GroupBox1->Visible);
  EXPECT_FALSE(fmMain->CheckBox1->Checked);
  EXPECT_FALSE(fmMain->Edit19->Enabled);
  EXPECT_EQ(std::string(fmMain->Edit18->Text), "");
  EXPECT_EQ(fmMain->Edit17->PasswordChar, '*');
}

// ---- The key string ---------------------------------------------------------------------------

TEST_F(MainSettings, TheKeyStringIsAnInstallationSetting) {
  // The shipped Installation.ini keeps the default key, so passwords stored before still verify; a
  // missing file also gives the default.
  std::string shipped = platform::WindowsPathOfHost(std::string(LOCKWARDEN_PROGRAM_DIR) + "/Installation.ini");
  EXPECT_EQ(std::string(Fabreset::KeyStringOf(shipped)), "MorvidQQJJ") << "the default, so stored passwords verify";
  EXPECT_EQ(std::string(Fabreset::SupportContactOf(shipped)), "");
  EXPECT_EQ(std::string(Fabreset::KeyStringOf(folder.win("missing.ini"))), "MorvidQQJJ");

  folder.write("Installation.ini", "[Installation]\r\nDesKeyString=SiteKey1\r\nSupportContact=call 123\r\n");
  // Reloads the key from the Installation.ini just written, so the password stored with SiteKey1
  // verifies.
  fmMain->KeyPasswordCipher();
  writeIni("[PWD]\nPassword=" + Stored("pw", "SiteKey1") + "\n");
  fmMain->LoadMainIni(iniPath());
  logIn("pw");
  EXPECT_EQ(settingsOpened, 1);
  EXPECT_EQ(std::string(Fabreset::SupportContactOf(folder.win("Installation.ini"))), "call 123");
}

}  // namespace
