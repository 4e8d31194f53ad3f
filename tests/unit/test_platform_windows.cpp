// The portable parts of the Win32 platform layer: command-line quoting, the program search
// (PATH), the error classification and the wide-text conversions.

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/system_error.hpp"
#include "platform/windows_command_line.hpp"
#include "platform/windows_text.hpp"
#include "text/unicode.hpp"

namespace corvel::platform {
namespace {

struct QuotingCase {
  std::vector<std::string> args;
  std::string command_line;
};

TEST(WindowsCommandLine, QuotesEachArgumentSoThatItIsReadBackUnchanged) {
  const std::vector<QuotingCase> cases = {
      {{"Rscript", "-e", "1"}, R"(Rscript -e 1)"},
      {{"Rscript", ""}, R"(Rscript "")"},
      {{"Rscript", "", ""}, R"(Rscript "" "")"},
      {{"a b"}, R"("a b")"},
      {{"tab\there"}, "\"tab\there\""},
      {{"line\nfeed"}, "\"line\nfeed\""},
      {{"vertical\vtab"}, "\"vertical\vtab\""},
      {{"say \"hi\""}, R"("say \"hi\"")"},
      {{"\""}, R"("\"")"},
      // Backslashes are literal unless a quote follows them.
      {{R"(C:\R\bin\Rscript.exe)"}, R"(C:\R\bin\Rscript.exe)"},
      {{R"(C:\Program Files\R\bin\Rscript.exe)"}, R"("C:\Program Files\R\bin\Rscript.exe")"},
      {{R"(a\\b c)"}, R"("a\\b c")"},
      {{R"(a\"b)"}, R"("a\\\"b")"},
      {{R"(a\\\"b)"}, R"("a\\\\\\\"b")"},
      // Trailing backslashes are doubled only when a closing quote follows them.
      {{R"(dir\)"}, R"(dir\)"},
      {{R"(my dir\)"}, R"("my dir\\")"},
      {{R"(my dir\\)"}, R"("my dir\\\\")"},
      {{R"(\ ")"}, R"("\ \"")"},
      // Characters that cmd.exe would act on are nothing special here.
      {{"&echo x", ">file.txt", "%PATH%", "!TMP!", "^", "|"}, R"("&echo x" >file.txt %PATH% !TMP! ^ |)"},
      {{"\"&whoami"}, R"("\"&whoami")"},
      // Non-ASCII text passes through byte for byte.
      {{"Zürich", "São Paulo", "日本"}, "Zürich \"São Paulo\" 日本"},
      {{"install.packages(c(\"a b\\\\\"), repos = \"https://x/\")\n"},
       "\"install.packages(c(\\\"a b\\\\\\\\\\\"), repos = \\\"https://x/\\\")\n\""},
  };
  for (const QuotingCase& c : cases) {
    EXPECT_EQ(windows_command_line(c.args), c.command_line) << "first argument: " << c.args.front();
  }
}

TEST(WindowsCommandLine, AppendsAfterExistingText) {
  std::string line = "prog";
  line.push_back(' ');
  append_windows_argument(line, "two words");
  EXPECT_EQ(line, R"(prog "two words")");
}

struct SearchCase {
  std::string path;
  std::vector<std::string> candidates;
};

TEST(ProgramSearchCandidates, TriesEachPathDirectoryWithExeOnly) {
  const std::vector<SearchCase> cases = {
      {"", {}},
      {";;", {}},
      {R"(C:\R\bin)", {R"(C:\R\bin\Rscript.exe)"}},
      {R"(C:\R\bin\;D:/tools/)", {R"(C:\R\bin\Rscript.exe)", R"(D:/tools/Rscript.exe)"}},
      {R"(C:\a;;C:\b;)", {R"(C:\a\Rscript.exe)", R"(C:\b\Rscript.exe)"}},
      // Quotes keep a semicolon inside a directory name and are dropped.
      {R"("C:\odd;dir";C:\b)", {R"(C:\odd;dir\Rscript.exe)", R"(C:\b\Rscript.exe)"}},
      {R"(C:\Program" "Files\R)", {R"(C:\Program Files\R\Rscript.exe)"}},
      // The current directory only when PATH names it.
      {R"(.;bin)", {R"(.\Rscript.exe)", R"(bin\Rscript.exe)"}},
      {R"(C:\Prögramme\R)", {R"(C:\Prögramme\R\Rscript.exe)"}},
  };
  for (const SearchCase& c : cases) {
    EXPECT_EQ(program_search_candidates(c.path, "Rscript"), c.candidates) << "PATH=" << c.path;
  }
}

TEST(Win32ErrorKind, ClassifiesWin32Codes) {
  const std::vector<std::pair<std::uint32_t, ErrorKind>> cases = {
      {2, ErrorKind::NotFound},           // ERROR_FILE_NOT_FOUND
      {3, ErrorKind::NotFound},           // ERROR_PATH_NOT_FOUND
      {5, ErrorKind::PermissionDenied},   // ERROR_ACCESS_DENIED
      {87, ErrorKind::InvalidInput},      // ERROR_INVALID_PARAMETER
      {8, ErrorKind::OutOfMemory},        // ERROR_NOT_ENOUGH_MEMORY
      {14, ErrorKind::OutOfMemory},       // ERROR_OUTOFMEMORY
      {17, ErrorKind::CrossesDevices},    // ERROR_NOT_SAME_DEVICE
      {32, ErrorKind::ResourceBusy},      // ERROR_SHARING_VIOLATION
      {80, ErrorKind::AlreadyExists},     // ERROR_FILE_EXISTS
      {183, ErrorKind::AlreadyExists},    // ERROR_ALREADY_EXISTS
      {109, ErrorKind::BrokenPipe},       // ERROR_BROKEN_PIPE
      {232, ErrorKind::BrokenPipe},       // ERROR_NO_DATA
      {112, ErrorKind::StorageFull},      // ERROR_DISK_FULL
      {120, ErrorKind::Unsupported},      // ERROR_CALL_NOT_IMPLEMENTED
      {123, ErrorKind::InvalidFilename},  // ERROR_INVALID_NAME
      {206, ErrorKind::InvalidFilename},  // ERROR_FILENAME_EXCED_RANGE
      {145, ErrorKind::DirectoryNotEmpty},
      {258, ErrorKind::TimedOut},         // WAIT_TIMEOUT
      {267, ErrorKind::NotADirectory},    // ERROR_DIRECTORY
      {1113, ErrorKind::InvalidData},     // ERROR_NO_UNICODE_TRANSLATION
      {10013, ErrorKind::Uncategorized},  // WSAEACCES: no socket, so no Winsock class
      {10054, ErrorKind::Uncategorized},  // WSAECONNRESET
      {0, ErrorKind::Uncategorized},
      {193, ErrorKind::Uncategorized},  // ERROR_BAD_EXE_FORMAT
      {0xC0000005, ErrorKind::Uncategorized},
      {0xFFFFFFFF, ErrorKind::Uncategorized},
  };
  for (const auto& [code, kind] : cases) {
    EXPECT_EQ(error_kind_name(win32_error_kind(code)), error_kind_name(kind)) << "code " << code;
  }
}

TEST(Wtf8FromUtf16, WritesValidUtf8ExactlyForValidUtf16) {
  struct Case {
    std::u16string utf16;
    std::string bytes;
    bool valid_utf8;
  };
  const std::vector<Case> cases = {
      {u"", "", true},
      {u"ggplot2", "ggplot2", true},
      {u"Zürich", "Z\xC3\xBCrich", true},
      {u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC", true},
      {u"\U0001F600", "\xF0\x9F\x98\x80", true},
      // Lone surrogates, alone and next to other text, keep their own three bytes.
      {std::u16string(1, char16_t{0xD800}), "\xED\xA0\x80", false},
      {u"a" + std::u16string(1, char16_t{0xDC00}) + u"b",
       "a\xED\xB0\x80"
       "b",
       false},
      // A low surrogate before a high one is no pair.
      {std::u16string{char16_t{0xDE00}, char16_t{0xD83D}}, "\xED\xB8\x80\xED\xA0\xBD", false},
  };
  for (const Case& c : cases) {
    std::string bytes = wtf8_from_utf16(c.utf16);
    EXPECT_EQ(bytes, c.bytes);
    EXPECT_EQ(text::is_valid_utf8(bytes), c.valid_utf8) << bytes;
    EXPECT_EQ(utf16_from_wtf8(bytes), c.utf16) << bytes;
  }
}

TEST(Utf16FromWtf8, RefusesBytesThatAreNotWtf8) {
  for (std::string bytes :
       {"\x80", "\xC0\xAF", "\xE0\x80\xAF", "\xF4\x90\x80\x80", "\xF8\x88\x80\x80\x80", "\xC3", "a\xE6\x97", "\xFF"}) {
    EXPECT_FALSE(utf16_from_wtf8(bytes).has_value()) << "bytes of length " << bytes.size();
  }
}

TEST(IsPtyInputPipeName, RecognisesMsysAndCygwinPtyMasters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {R"(\msys-1888ae32e00d56aa-pty0-from-master)", true},
      {R"(\cygwin-e022582115c10879-pty12-from-master)", true},
      {R"(\msys-1888ae32e00d56aa-pty0-to-master)", false},
      {R"(\msys-1888ae32e00d56aa-pty-from-master)", false},
      {R"(\msys--pty0-from-master)", false},
      {R"(\msys-pty0-from-master)", false},
      {R"(\msys-1888ae32e00d56aa-ptyX-from-master)", false},
      {R"(\msys-1888ae32e00d56aa-pty0-from-master-x)", false},
      {R"(msys-1888ae32e00d56aa-pty0-from-master)", false},
      {R"(\pipe\msys-1888ae32e00d56aa-pty0-from-master)", false},
      {R"(\Winsock2\CatalogChangeListener-1a4-0)", false},
      {"", false},
  };
  for (const auto& [name, expected] : cases) {
    EXPECT_EQ(is_pty_input_pipe_name(name), expected) << name;
  }
}

}  // namespace
}  // namespace corvel::platform
