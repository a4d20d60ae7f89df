// Settings file: the profile reader, the integer and switch conversion, and every key's effect.
#include <gtest/gtest.h>

#include "support/CaseName.h"

#include "Forms.h"
#include "Main_F.h"
#include "OsServices.h"
#include "Startup.h"
#include "SysUtils.h"
#include "support/TempDir.h"

namespace {

struct IntCase {
  const char* name;
  const char* text;
  int32_t expected;
};

class IntegerConversion : public ::testing::TestWithParam<IntCase> {};

// The default is 1 and no row reads as a real 1, so an expected 1 always means the text was
// refused.
TEST_P(IntegerConversion, ConvertsOrFallsBackToDefault) {
  const IntCase& c = GetParam();
  // The streamed text names the failing input in the report, because the row name alone does not
  // show its exact characters.
  EXPECT_EQ(StrToIntDef(c.text, 1), c.expected) << "text: \"" << c.text << "\"";
}

// Decimal text out of range is refused, but 0x and $ forms take up to eight hex digits as a 32-bit
// pattern: $FFFFFFFF gives -1 and 0x80000000 gives INT32_MIN, while nine digits ($100000000) is
// refused. A sign is allowed only before decimal digits, leading spaces are skipped but a tab or
// any trailing character is not, and a prefix with no digits is refused.
INSTANTIATE_TEST_SUITE_P(
    Table, IntegerConversion,
    ::testing::Values(
        IntCase{"Decimal", "64", 64}, IntCase{"Plus", "+64", 64}, IntCase{"HexLower", "0x40", 64},
        IntCase{"HexUpper", "0X40", 64}, IntCase{"Dollar", "$40", 64}, IntCase{"LeadingSpaces", "   64", 64},
        IntCase{"Negative", "-5", -5}, IntCase{"NegativeHexRefused", "-0x40", 1}, IntCase{"UnitRefused", "64MB", 1},
        IntCase{"FractionRefused", "64.0", 1}, IntCase{"HexWithoutDigits", "0x", 1},
        IntCase{"DollarWithoutDigits", "$", 1}, IntCase{"Empty", "", 1}, IntCase{"TrailingSpaceRefused", "64 ", 1},
        IntCase{"PlusDollarRefused", "+$40", 1}, IntCase{"MinusOnly", "-", 1},
        IntCase{"Largest", "2147483647", 2147483647}, IntCase{"Smallest", "-2147483648", INT32_MIN},
        IntCase{"PastLargest", "2147483648", 1}, IntCase{"PastSmallest", "-2147483649", 1},
        IntCase{"DollarAllOnes", "$FFFFFFFF", -1}, IntCase{"HexSmallest", "0x80000000", INT32_MIN},
        IntCase{"DollarLargest", "$7fffffff", 2147483647}, IntCase{"DollarPastRange", "$100000000", 1},
        IntCase{"BadHexDigit", "0xG", 1}, IntCase{"ManyLeadingZeros", "00000000000000000064", 64},
        IntCase{"Zero", "0", 0}, IntCase{"LeadingTabRefused", "\t64", 1}, IntCase{"WordRefused", "yes", 1}),
    CaseName());

// Only exact halves go to the even neighbour (2.5 and -2.5 both to ±2); other fractions round to
// the nearest, as 2.6 gives 3.
TEST(RoundHalfEven, TiesGoToTheEvenNeighbour) {
  EXPECT_EQ(RoundHalfEven(0.5), 0);
  EXPECT_EQ(RoundHalfEven(1.5), 2);
  EXPECT_EQ(RoundHalfEven(2.5), 2);
  EXPECT_EQ(RoundHalfEven(2.6), 3);
  EXPECT_EQ(RoundHalfEven(-2.5), -2);
}

TEST(ProfileReader, FollowsThePlatformReadersRules) {
  TempDir dir;
  const std::string longValue(1500, 'x');
  // The file mixes padded section and key names, a quoted value, a value of 1500 characters, a
  // duplicate key, comment lines, a line without '=', a CRLF ending, a second section and a repeat
  // of the first section under other case.
  const std::string path = dir.Write("install.ini",
                                     "; a comment line\n"
                                     "[ general ]\n"
                                     "  HdSpace  =   64   \n"
                                     "Empty=\n"
                                     "Quoted=\"  spaced  \"\n"
                                     "Long=" + longValue + "\n"
                                     "Dup=first\n"
                                     "Dup=second\n"
                                     ";Hidden=1\n"
                                     "NoEquals\n"
                                     "Crlf=value\r\n"
                                     "[Optional]\n"
                                     "ColorCycle=1\n"
                                     "[GENERAL]\n"
                                     "Later=ignored\n");
  TProfileReader ini(path);
  // Section and key names match without regard to case, and the spaces around the name and the
  // value are dropped.
  EXPECT_EQ(ini.ReadString("General", "hdspace", "d"), "64");
  EXPECT_EQ(ini.ReadString("GENERAL", "HDSPACE", "d"), "64");
  EXPECT_EQ(ini.ReadString("General", "Empty", "d"), "") << "a present key with no value is empty, not the default";
  // Quotes around a value are stripped while the spaces inside them are kept.
  EXPECT_EQ(ini.ReadString("General", "Quoted", "d"), "  spaced  ");
  // A value is cut to 1023 characters.
  EXPECT_EQ(ini.ReadString("General", "Long", "d"), std::string(1023, 'x'));
  // With a repeated key the first line wins.
  EXPECT_EQ(ini.ReadString("General", "Dup", "d"), "first");
  // A line that starts with ';' is a comment, so even asking for the key with the semicolon finds
  // nothing.
  EXPECT_EQ(ini.ReadString("General", ";Hidden", "d"), "d");
  // The CR of a CRLF ending is not part of the value.
  EXPECT_EQ(ini.ReadString("General", "Crlf", "d"), "value");
  EXPECT_EQ(ini.ReadString("General", "Missing", "d"), "d");
  EXPECT_EQ(ini.ReadString("General", "ColorCycle", "d"), "d") << "keys belong to their own section";
  EXPECT_EQ(ini.ReadString("Optional", "ColorCycle", "d"), "1");
  EXPECT_EQ(ini.ReadString("General", "Later", "d"), "d") << "a repeated section adds nothing";
  EXPECT_EQ(ini.ReadString("Nowhere", "Key", "d"), "d");
  // A missing file is no error; every read just returns its default.
  TProfileReader missing(dir / "absent.ini");
  EXPECT_EQ(missing.ReadString("General", "RegFile", "NoRegFile"), "NoRegFile");
}

TEST(ProfileReader, SurvivesBinaryGarbageAndHugeLines) {
  TempDir dir;
  std::string junk;
  // 100000 bytes of varied content come before the first section, so the reader must step over
  // arbitrary bytes, including zero bytes and lone CRs, without losing its place.
  for (int i = 0; i < 100000; ++i) junk.push_back(static_cast<char>((i * 7919) & 0xFF));
  // A 10 MiB value line shows that the reader neither stalls nor keeps the whole line.
  junk += "\n[General]\nHDSpace=" + std::string(10 * 1024 * 1024, '9') + "\nRarName=a.rar\n";
  TProfileReader ini(dir.Write("install.ini", junk));
  EXPECT_EQ(ini.ReadString("General", "HDSpace", "").size(), 1023u);
  // 1023 nines are far past the int32 range, so the conversion refuses them and the default 1
  // comes back.
  EXPECT_EQ(StrToIntDef(ini.ReadString("General", "HDSpace", ""), 1), 1);
  // The key after the huge line is still found, so the cut value does not swallow the next line.
  EXPECT_EQ(ini.ReadString("General", "RarName", ""), "a.rar");
}

// Starts the windows on a staged package folder, as the program would beside install.ini.
class SettingsStartup : public ::testing::Test {
 protected:
  // Passing null writes no settings file, so every key falls back to its default. The executable
  // is placed in the temporary folder because start-up looks for install.ini beside it.
  void Start(const std::string* ini) {
    if (ini) dir.Write("install.ini", *ini);
    Application->SetExeName(dir / "zindra-installer");
    CreateInstallerWindows();
  }
  // The windows are held in globals, so each test must destroy them before the next one creates
  // them again.
  void TearDown() override { DestroyInstallerWindows(); }
  TempDir dir;
};

TEST_F(SettingsStartup, WithoutSettingsFileEveryKeyTakesItsDefault) {
  Start(nullptr);
  // With no RarName the archive path is the program folder plus an empty name, which leaves only
  // the trailing slash.
  EXPECT_EQ(Install->RAR->ArchiveName(), dir.Path + "/");
  EXPECT_EQ(Install->FAddOnArchive, "");
  EXPECT_EQ(Install->Application_Title->Caption(), "");
  EXPECT_EQ(Install->Copyright->Caption(), "");
  EXPECT_EQ(Install->Install_Notes->Caption(), "");
  EXPECT_EQ(Install->Application_Title->Font()->Size(), 14);
  EXPECT_EQ(Install->Copyright->Font()->Size(), 9);
  EXPECT_EQ(Install->FHDSpace, 1);
  EXPECT_EQ(Install->FNfoName, "");
  EXPECT_EQ(Install->FRegFile, "NoRegFile");
  EXPECT_EQ(Install->FRunFile, "NoFileToRun");
  EXPECT_FALSE(Install->FColorCycle);
  EXPECT_TRUE(Install->FOpenExplorer);
  EXPECT_FALSE(Install->FShowCurrentFile);
  EXPECT_FALSE(Install->FAutoClose);
  EXPECT_EQ(Install->FBytesDone, 1u);
  EXPECT_EQ(Install->ScrollText1->Steps(), 1);
  EXPECT_FALSE(Install->ScrollText1->Visible());
  EXPECT_EQ(Install->ScrollText1->ScrollDirection(), TScrollDirection::sdStatic);
}

TEST_F(SettingsStartup, EveryKeyReachesItsTarget) {
  // Section and key names appear in mixed case on purpose, and several values are chosen to be
  // refused by the integer conversion.
  const std::string ini =
      "[general]\n"
      "rarname=data\\main.rar\n"
      "ADDONRAR=addon.rar\n"
      "Notes=Read & enjoy\n"
      "DefaultDir=Demo App\n"
      "MAINTITLE=Demo\n"
      "MTFSIZE=0x10\n"
      "SUBTITLE=Sub\n"
      "STFSIZE=8pt\n"
      "ScrollText=" + std::string(45, 's') + "\n"
      "HDSpace=$40\n"
      "NfoName=info.nfo\n"
      "RegFile=\n"
      "RunFile=\n"
      "ColorCycle=1\n"
      "OPENEXPLORER=no\n"
      "SHOWCURRENTFILE=256\n"
      "AUTOCLOSE=yes\n"
      "[Optional]\n"
      "ColorCycle=-1\n";
  Start(&ini);
  // The backslash in the relative name becomes a slash, and the name is joined to the program
  // folder.
  EXPECT_EQ(Install->RAR->ArchiveName(), dir.Path + "/data/main.rar");
  EXPECT_EQ(Install->FAddOnArchive, dir.Path + "/addon.rar");
  EXPECT_EQ(Install->Install_Notes->Caption(), "Read & enjoy");
  EXPECT_EQ(Install->FDefaultDir, "Demo App");
  EXPECT_EQ(Install->Application_Title->Caption(), "Demo");
  // 0x10 is accepted as hex and gives 16.
  EXPECT_EQ(Install->Application_Title->Font()->Size(), 16);
  // "8pt" is refused, so the subtitle keeps its default size of 9.
  EXPECT_EQ(Install->Copyright->Font()->Size(), 9);
  EXPECT_EQ(Install->Copyright->Caption(), "Sub");
  // $40 is hex and gives 64.
  EXPECT_EQ(Install->FHDSpace, 64);
  EXPECT_EQ(Install->FNfoName, "info.nfo");
  EXPECT_EQ(Install->FRegFile, "") << "an empty RegFile has no fallback";
  // RegFile keeps its empty value, but RunFile treats empty as absent and takes "NoFileToRun".
  EXPECT_EQ(Install->FRunFile, "NoFileToRun");
  // -1 has a low byte of 0xFF, which is not zero, so the switch turns on.
  EXPECT_TRUE(Install->FColorCycle) << "only the Optional section counts";
  EXPECT_TRUE(Install->FOpenExplorer) << "text that is no number keeps the default";
  EXPECT_FALSE(Install->FShowCurrentFile) << "256 has a zero low byte";
  // "yes" is not a number, so AUTOCLOSE keeps its default of off.
  EXPECT_FALSE(Install->FAutoClose);
  EXPECT_TRUE(Install->ScrollText1->Visible());
  EXPECT_TRUE(Install->ScrollText1->Enabled());
  // Non-empty scroll text makes the ticker visible and enabled, and it starts from step 0.
  EXPECT_EQ(Install->ScrollText1->CurrentStep(), 0);
  EXPECT_EQ(Install->ScrollText1->Items()->Strings(0), std::string(45, 's'));
}

// One row: the length of the ScrollText value and the step count expected for it.
struct StepsCase {
  size_t length;
  int32_t steps;
};
class ScrollSteps : public ::testing::TestWithParam<StepsCase> {};

TEST_P(ScrollSteps, HundredStepsPerThirtyCharacters) {
  TempDir dir;
  dir.Write("install.ini", "[General]\nScrollText=" + std::string(GetParam().length, 'a') + "\n");
  Application->SetExeName(dir / "zindra-installer");
  CreateInstallerWindows();
  EXPECT_EQ(Install->ScrollText1->Steps(), GetParam().steps);
  // Even the 1500-character input is stored cut to at most 1023 characters.
  EXPECT_LE(Install->ScrollText1->Items()->Strings(0).size(), 1023u);
  DestroyInstallerWindows();
}

INSTANTIATE_TEST_SUITE_P(Table, ScrollSteps,
                         ::testing::Values(StepsCase{0, 1}, StepsCase{14, 1}, StepsCase{16, 101},
                                           StepsCase{44, 101}, StepsCase{46, 201}, StepsCase{74, 201},
                                           StepsCase{100, 301}, StepsCase{1023, 3401}, StepsCase{1500, 3401}),
                         [](const auto& info) { return "Length" + std::to_string(info.param.length); });

// Characters, not bytes: thirty two-byte letters are thirty characters.
TEST(ScrollStepsUtf8, CountCharactersNotBytes) {
  TempDir dir;
  std::string e30;
  for (int i = 0; i < 30; ++i) e30 += "\xC3\xA9";
  dir.Write("install.ini", "[General]\nScrollText=" + e30 + "\n");
  Application->SetExeName(dir / "zindra-installer");
  CreateInstallerWindows();
  // Sixty bytes would round to 2 and give 201; thirty characters give 1 and so 101.
  EXPECT_EQ(Install->ScrollText1->Steps(), 101);
  DestroyInstallerWindows();
}

TEST(ProfileReader, CutsValuesAt1023Characters) {
  TempDir dir;
  std::string e1500, e1023;
  for (int i = 0; i < 1500; ++i) e1500 += "\xC3\xA9";
  for (int i = 0; i < 1023; ++i) e1023 += "\xC3\xA9";
  const std::string mixed = "ab" + e1500;
  const std::string path = dir.Write("install.ini", "[General]\nWide=" + e1500 + "\nMixed=" + mixed + "\n");
  TProfileReader ini(path);
  // The cut is made at 1023 characters, which is 2046 bytes of two-byte letters.
  EXPECT_EQ(ini.ReadString("General", "Wide", "").size(), e1023.size());
  EXPECT_TRUE(ini.ReadString("General", "Wide", "") == e1023);
  // The two ASCII letters count as two of the 1023 characters, which leaves room for 1021 two-byte
  // letters.
  EXPECT_TRUE(ini.ReadString("General", "Mixed", "") == "ab" + e1023.substr(0, 2 * 1021));
  EXPECT_TRUE(ini.ReadString("General", "Missing", e1500) == e1023) << "the default is cut the same way";
}

TEST_F(SettingsStartup, AddOnKeyWithEmptyValueMeansOneArchive) {
  const std::string ini = "[General]\nADDONRAR=\nRunFile=setup.exe\nRegFile=x.reg\n";
  Start(&ini);
  // An empty ADDONRAR gives the same empty archive name as a missing key, while the keys after it
  // are still read as written.
  EXPECT_EQ(Install->FAddOnArchive, "");
  EXPECT_EQ(Install->FRunFile, "setup.exe");
  EXPECT_EQ(Install->FRegFile, "x.reg");
}

}  // namespace
