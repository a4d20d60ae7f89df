// The information viewer: loading the file once at creation, line breaks, the zero byte, code
// page 437, the caption, and the failures that go to the global exception box.
#include <gtest/gtest.h>

#include <QFontInfo>
#include <QImage>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Forms.h"
#include "Main_F.h"
#include "Memo.h"
#include "Startup.h"
#include "Unit3.h"
#include "support/TempDir.h"

namespace {

std::vector<std::string> LinesOf(TMemo* Memo) {
  std::vector<std::string> out;
  const TStringList& lines = *Memo->Lines();
  for (int i = 0; i < lines.Count(); ++i) out.push_back(lines[i]);
  return out;
}

// A package folder with its settings; the windows are created by the test.
class Viewer : public ::testing::Test {
 protected:
  void SetUp() override {
    Application->SetExeName(dir / "zindra-installer");
    Application->SetMessageBoxHook([this](const std::string& text, const std::string&, int) {
      boxes.push_back(text);
      return IDYES;
    });
  }
  void TearDown() override {
    Application->SetMessageBoxHook(nullptr);
    DestroyInstallerWindows();
  }
  void Create(const std::string& NfoName) {
    dir.Write("install.ini", "[General]\nNfoName=" + NfoName + "\n");
    CreateInstallerWindows();
  }
  TempDir dir;
  std::vector<std::string> boxes;
};

// ------------------------------------------------------------------------------------------
// The text as shown

struct TextCase {
  const char* name;
  std::string bytes;
  std::vector<std::string> lines;
};

class ViewerText : public Viewer, public ::testing::WithParamInterface<TextCase> {};

TEST_P(ViewerText, ShowsTheFileAsTheTerminalDid) {
  dir.Write("info.nfo", GetParam().bytes);
  Create("info.nfo");
  EXPECT_EQ(LinesOf(NFO_Viewer->Memo1), GetParam().lines);
  EXPECT_TRUE(boxes.empty());
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerText,
    ::testing::Values(TextCase{"CrLf", "first\r\nsecond\r\n", {"first", "second"}},
                      TextCase{"LoneLf", "first\nsecond\nthird", {"first", "second", "third"}},
                      TextCase{"LoneCr", "first\rsecond\r", {"first", "second"}},
                      TextCase{"MixedAndEmptyLines", "a\r\n\nb\r\rc\n\r\nd", {"a", "", "b", "", "c", "", "d"}},
                      TextCase{
                          "ZeroByteEndsTheText", "shown\r\nalso shown\0hidden\r\nhidden too"s, {"shown", "also shown"}},
                      TextCase{"ZeroByteFirst", "\0nothing at all"s, {}},
                      TextCase{"CrBeforeZeroByte", "line\r\0\nafter"s, {"line"}},
                      TextCase{"BoxDrawing",
                               "\xC9\xCD\xCD\xCB\xCD\xCD\xBB\r\n\xBA ok \xBA\r\n\xC8\xCD\xCD\xCA\xCD\xCD\xBC",
                               {"\u2554\u2550\u2550\u2566\u2550\u2550\u2557", "\u2551 ok \u2551",
                                "\u255A\u2550\u2550\u2569\u2550\u2550\u255D"}},
                      TextCase{"SingleLinesAndBlocks",
                               "\xDA\xC4\xC2\xBF\xB3\xC3\xC5\xB4\xC0\xC1\xD9 \xB0\xB1\xB2\xDB\xDC\xDF\xFE",
                               {"\u250C\u2500\u252C\u2510\u2502\u251C\u253C\u2524\u2514\u2534\u2518 "
                                "\u2591\u2592\u2593\u2588\u2584\u2580\u25A0"}},
                      TextCase{"LettersAndSigns",
                               "caf\x82 \x9A\x81\x84 \x9C\xE1 \xE3\xF8\xF1\xFD \xAB\xAF",
                               {"caf\u00E9 \u00DC\u00FC\u00E4 \u00A3\u00DF \u03C0\u00B0\u00B1\u00B2 \u00BD\u00BB"}},
                      TextCase{"ControlCodesShowTheirPictures",
                               "\x01\x03\x10\x1A\x1B\x7F\ttab",
                               {"\u263A\u2665\u25BA\u2192\u2190\u2302\ttab"}},
                      // A file written as UTF-8 reads as such.
                      TextCase{"Utf8Text", "caf\xC3\xA9\r\nna\xC3\xAFve \xE2\x82\xAC 5\n\xF0\x9F\x99\x82",
                               {"caf\u00E9", "na\u00EFve \u20AC 5", "\U0001F642"}},
                      TextCase{"Utf8KeepsControlPictures", "\x01 caf\xC3\xA9", {"\u263A caf\u00E9"}},
                      // Not UTF-8 as a whole: one stray byte, an overlong form, a surrogate, a cut
                      // sequence. Code page 437 for all of it.
                      TextCase{"StrayByteMeansCodePage437", "caf\xC3\xA9 \x82", {"caf\u251C\u2310 \u00E9"}},
                      TextCase{"OverlongFormMeansCodePage437", "\xC0\xAF", {"\u2514\u00BB"}},
                      TextCase{"SurrogateMeansCodePage437", "\xED\xA0\x80", {"\u03C6\u00E1\u00C7"}},
                      TextCase{"CutSequenceMeansCodePage437", "ok \xE2\x82", {"ok \u0393\u00E9"}}),
    [](const ::testing::TestParamInfo<TextCase>& info) { return std::string(info.param.name); });

TEST(Cp437, EveryByteIsOneCharacterOfItsOwn) {
  std::string all;
  for (int b = 1; b < 256; ++b)
    if (b != '\r' && b != '\n') all += static_cast<char>(b);
  const std::u32string chars = Utf8Chars(Cp437ToUtf8(all));
  ASSERT_EQ(chars.size(), all.size());
  // Printable ASCII and the tab stay as they are; every other byte becomes a picture or letter
  // beyond ASCII, and no two bytes look alike.
  for (size_t i = 0; i < all.size(); ++i) {
    const auto b = static_cast<unsigned char>(all[i]);
    if ((b >= 0x20 && b < 0x7F) || b == '\t') {
      EXPECT_EQ(chars[i], b);
    } else {
      EXPECT_GE(chars[i], 0xA0u) << "byte " << int(b);
    }
  }
  std::u32string sorted = chars;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
}

// ------------------------------------------------------------------------------------------
// The file and the caption

struct FileCase {
  const char* name;
  std::string nfoName;    // as the settings give it
  std::string writtenAt;  // where the test puts a file ("" for none)
  bool directory;         // a folder of that name instead of a file
  std::string caption;
  std::vector<std::string> lines;
};

class ViewerFile : public Viewer, public ::testing::WithParamInterface<FileCase> {};

TEST_P(ViewerFile, LoadsFromTheProgramFolderAndNamesTheFile) {
  const FileCase& c = GetParam();
  if (c.directory)
    std::filesystem::create_directories(dir / c.writtenAt);
  else if (!c.writtenAt.empty())
    dir.Write(c.writtenAt, "read me\r\n");
  Create(c.nfoName);
  EXPECT_EQ(NFO_Viewer->Caption(), c.caption);
  EXPECT_EQ(LinesOf(NFO_Viewer->Memo1), c.lines);
  EXPECT_TRUE(boxes.empty()) << "a missing file shows no message";
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ViewerFile,
    ::testing::Values(
        FileCase{"PlainName", "readme.nfo", "readme.nfo", false, "Showing readme.nfo ...", {"read me"}},
        FileCase{"InASubfolderWithBackslash",
                 "docs\\readme.nfo",
                 "docs/readme.nfo",
                 false,
                 "Showing readme.nfo ...",
                 {"read me"}},
        FileCase{"InASubfolderWithSlash", "docs/info.nfo", "docs/info.nfo", false, "Showing info.nfo ...", {"read me"}},
        FileCase{"AfterAColon", "c:info.nfo", "", false, "Showing info.nfo ...", {}},
        FileCase{"Missing", "missing.nfo", "", false, "Showing missing.nfo ...", {}},
        FileCase{"AFolderIsNoFile", "folder.nfo", "folder.nfo", true, "Showing folder.nfo ...", {}},
        FileCase{"NoName", "", "", false, "Showing  ...", {}}),
    [](const ::testing::TestParamInfo<FileCase>& info) { return std::string(info.param.name); });

TEST_F(Viewer, KeepsTheTextOfStartUpWhenTheFileChangesLater) {
  dir.Write("readme.nfo", "old\n");
  Create("readme.nfo");
  dir.Write("readme.nfo", "new\n");
  NFO_Viewer->Show();
  Application->ProcessMessages();
  NFO_Viewer->Hide();
  EXPECT_EQ(LinesOf(NFO_Viewer->Memo1), std::vector<std::string>{"old"});
}

// ------------------------------------------------------------------------------------------
// Failures: the creation handler's exception reaches the global box; the text stays empty and
// the caption keeps its design text.

TEST_F(Viewer, FileLargerThanTheTextAreaGoesToTheGlobalBox) {
  const std::string path = dir.Write("huge.nfo", "");
  std::filesystem::resize_file(path, TNFO_Viewer::MaxFileSize + 1);
  Create("huge.nfo");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Internal Exception raised !"), std::string::npos);
  EXPECT_EQ(NFO_Viewer->Caption(), "Quelvar Install");
  EXPECT_TRUE(LinesOf(NFO_Viewer->Memo1).empty());
  EXPECT_FALSE(Application->Terminated());
}

TEST_F(Viewer, UnreadableFileGoesToTheGlobalBox) {
  // A regular file whose reading fails even for the superuser: this process's memory at address 0.
  std::filesystem::create_symlink("/proc/self/mem", dir / "broken.nfo");
  if (!std::filesystem::is_regular_file(dir / "broken.nfo")) GTEST_SKIP() << "no /proc/self/mem here";
  Create("broken.nfo");
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].find("Internal Exception raised !"), std::string::npos);
  EXPECT_EQ(NFO_Viewer->Caption(), "Quelvar Install");
  EXPECT_TRUE(LinesOf(NFO_Viewer->Memo1).empty());
}

TEST(ViewerLimit, IsAtLeastSixteenMebibytes) {
  EXPECT_GE(TNFO_Viewer::MaxFileSize, 16u * 1024 * 1024);
}

// ------------------------------------------------------------------------------------------
// The look: white on black, terminal font 12 pixels high, wrap without a horizontal bar.

TEST_F(Viewer, ShowsWhiteOnBlackInTheTerminalFontAndWrapsLongLines) {
  std::ifstream demo(std::string(ZINDRA_SOURCE_DIR) + "/demo/package/readme.nfo", std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(demo)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(bytes.empty());
  bytes += "\r\n" + std::string(400, 'w') + "\r\n";
  dir.Write("readme.nfo", bytes);
  Create("readme.nfo");

  TMemo* memo = NFO_Viewer->Memo1;
  EXPECT_TRUE(memo->ReadOnly());
  EXPECT_TRUE(memo->WordWrap());
  EXPECT_EQ(memo->ScrollBars(), TScrollStyle::ssVertical);
  EXPECT_EQ(memo->Font()->Height(), -12);
  EXPECT_EQ(memo->Font()->Color(), clWhite);
  EXPECT_EQ(memo->Color(), clBlack);
  auto* view = static_cast<QPlainTextEdit*>(memo->Inner());
  const QFontInfo font(view->font());
  EXPECT_EQ(font.family(), "Terminus (TTF)");
  EXPECT_EQ(font.pixelSize(), 12);
  EXPECT_TRUE(font.fixedPitch());
  // Drawn from the face's pixel strikes, so box lines join and shades keep their patterns.
  EXPECT_TRUE(view->font().styleStrategy() & QFont::NoAntialias);

  NFO_Viewer->Show();
  Application->ProcessMessages();
  // The text area fills the window and follows its size.
  EXPECT_EQ(memo->Width(), 655);
  EXPECT_EQ(memo->Height(), 501);
  EXPECT_FALSE(view->horizontalScrollBar()->isVisible());
  EXPECT_TRUE(view->verticalScrollBar()->isVisible());

  const std::string shot = std::string(ZINDRA_BINARY_DIR) + "/screenshots/viewer.png";
  std::filesystem::create_directories(std::filesystem::path(shot).parent_path());
  ASSERT_TRUE(NFO_Viewer->GrabToFile(shot));
  const QImage img(QString::fromStdString(shot));
  ASSERT_FALSE(img.isNull());
  // Black background, white letters.
  EXPECT_EQ(img.pixel(300, 480) & 0xFFFFFF, 0x000000u);
  int white = 0;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 400; ++x)
      if ((img.pixel(x, y) & 0xFFFFFF) == 0xFFFFFF) ++white;
  EXPECT_GT(white, 100);

  view->window()->resize(500, 300);
  Application->ProcessMessages();
  EXPECT_EQ(memo->Width(), 500);
  EXPECT_EQ(memo->Height(), 300);
  NFO_Viewer->Hide();
}

}  // namespace
