#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "mirrors/mirror_list.hpp"

namespace corvel {

// Failures show mirrors as their fields, not as bytes.
void PrintTo(const Mirror& mirror, std::ostream* os) {
  *os << "{\"" << mirror.name << "\", \"" << mirror.country << "\", \"" << mirror.city << "\", \"" << mirror.url
      << "\"}";
}

namespace {

using namespace std::string_literals;

TEST(MirrorListScript, KeepsItsEscapesForR) {
  EXPECT_TRUE(MIRROR_LIST_SCRIPT.starts_with("\nmirrors <- getCRANmirrors("));
  // The escapes belong to R's string literals: backslash and letter, never a control byte.
  EXPECT_NE(MIRROR_LIST_SCRIPT.find(R"(gsub("[\t\n\r]", " ", fields))"), std::string_view::npos);
  EXPECT_NE(MIRROR_LIST_SCRIPT.find(R"(collapse = "\t"), "\n", sep = "")"), std::string_view::npos);
  EXPECT_FALSE(std::ranges::any_of(MIRROR_LIST_SCRIPT, [](char c) { return c == '\t' || c == '\r'; }));
}

struct SplitCase {
  std::string text;
  std::vector<std::string_view> lines;
};

TEST(SplitOutputLines, CutsAtLineFeedsAndDropsOneCarriageReturn) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"\n", {""}},
      {"a\nb\n", {"a", "b"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nlast", {"a", "last"}},
      {"a\n\n\nb", {"a", "", "", "b"}},
      {"a\r\r\n", {"a\r"}},
      {"a\rb\n\r", {"a\rb", "\r"}},
      {"\r\n", {""}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(split_output_lines(c.text), c.lines) << "text: " << c.text;
  }
}

struct LineCase {
  std::string line;
  std::optional<Mirror> mirror;
};

TEST(ParseMirrorLine, SplitsTrimsAndSkips) {
  const std::vector<LineCase> cases = {
      {"Austria [https]\tAustria\tWien\thttps://cran.wu.ac.at/",
       Mirror{"Austria [https]", "Austria", "Wien", "https://cran.wu.ac.at/"}},
      {"  N  \t C \t\t  u  ", Mirror{"N", "C", "", "u"}},
      {"\t\t\thttps://x/", Mirror{"", "", "", "https://x/"}},
      // Unicode blanks are trimmed too, blanks inside a field are not.
      {"\u00a0Name  two\u3000\tCountry\tCity\t\u2003https://x/\u00a0",
       Mirror{"Name  two", "Country", "City", "https://x/"}},
      // Everything after the third tab is the URL, further tabs included.
      {"n\tc\tt\thttps://a/\tb", Mirror{"n", "c", "t", "https://a/\tb"}},
      {"n\tc\tt\t https://a/\t\t", Mirror{"n", "c", "t", "https://a/"}},
      {"n\tc\tt\t\t\tx", Mirror{"n", "c", "t", "x"}},
      // The URL is kept as printed, not checked or normalised.
      {"n\tc\tt\tnot a url", Mirror{"n", "c", "t", "not a url"}},
      {"Z\u00fcrich\tSchweiz\tZ\u00fcrich\thttps://z/", Mirror{"Z\u00fcrich", "Schweiz", "Z\u00fcrich", "https://z/"}},
      {"", std::nullopt},
      {"Warning: something went wrong", std::nullopt},
      {"n\tc\thttps://only-two-tabs/", std::nullopt},
      {"n\tc\tt\t", std::nullopt},
      {"n\tc\tt\t \u00a0 \t ", std::nullopt},
      {"\t\t\t", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_mirror_line(c.line), c.mirror) << "line: " << c.line;
  }
}

TEST(DecodeREscapes, TurnsEscapesOfCharactersBackAndLeavesTheRest) {
  const struct {
    std::string_view field;
    std::string_view decoded;
  } cases[] = {
      {"G<U+00F6>ttingen", "G\u00f6ttingen"},
      {"<U+00E9><U+4E2D><U+0001F600>", "\u00e9\u4e2d\U0001f600"},
      {"<U+0041>", "A"},
      {"<U+0010FFFF>", "\U0010ffff"},
      {"<U+000000E9>", "\u00e9"},  // eight digits for a small value still name it
      {"<<U+00E9>>", "<\u00e9>"},
      {"<U+00E9", "<U+00E9"},
      // R prints upper-case hex only; anything else is text of its own.
      {"<U+00e9>", "<U+00e9>"},
      {"<u+00E9>", "<u+00E9>"},
      {"<U+00E>", "<U+00E>"},
      {"<U+00E9A>", "<U+00E9A>"},
      {"<U+0000E9>", "<U+0000E9>"},
      {"<U+0001F600A>", "<U+0001F600A>"},
      {"<U+ 0E9>", "<U+ 0E9>"},
      {"<U+00G9>", "<U+00G9>"},
      // Surrogates, values past U+10FFFF and U+0000 name no character R could hold.
      {"<U+D800><U+DFFF>", "<U+D800><U+DFFF>"},
      {"<U+00110000>", "<U+00110000>"},
      {"<U+FFFFFFFF>", "<U+FFFFFFFF>"},
      {"<U+0000>", "<U+0000>"},
      {"<U+D7FF><U+E000>", "\ud7ff\ue000"},
      {"", ""},
      {"plain", "plain"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_r_escapes(c.field), c.decoded) << "field: " << c.field;
  }
}

TEST(ParseMirrorLine, DecodesEscapesInEveryFieldBeforeTrimming) {
  EXPECT_EQ(parse_mirror_line("Germany (G<U+00F6>ttingen) [https]\tGermany\tG<U+00F6>ttingen\thttps://ftp.gwdg.de/"),
            (Mirror{"Germany (G\u00f6ttingen) [https]", "Germany", "G\u00f6ttingen", "https://ftp.gwdg.de/"}));
  EXPECT_EQ(parse_mirror_line("<U+00A0>N<U+3000>\tC\tt\thttps://x/<U+00E9><U+2003>"),
            (Mirror{"N", "C", "t", "https://x/\u00e9"}));
  // A URL piece that is only escaped blanks is blank.
  EXPECT_EQ(parse_mirror_line("n\tc\tt\t<U+00A0><U+3000>"), std::nullopt);
}

platform::CapturedRun run_of(platform::ExitStatus status, std::string out, std::string err) {
  return platform::CapturedRun{.status = status, .out = std::move(out), .err = std::move(err)};
}

std::string message_of(const std::expected<std::vector<Mirror>, RunError>& result) {
  if (result) {
    return "<success>";
  }
  const auto* text = std::get_if<std::string>(&result.error().value);
  return text ? *text : "<system error>";
}

TEST(MirrorsFromRun, FailureTexts) {
  const struct {
    platform::CapturedRun run;
    std::string message;
  } cases[] = {
      {run_of(1, "a\tb\tc\thttps://x/\n", "Error in getCRANmirrors() : boom\nExecution halted\n"),
       "failed to retrieve CRAN mirrors: Error in getCRANmirrors() : boom\nExecution halted"},
      {run_of(1, "", ""), "failed to retrieve CRAN mirrors: "},
      {run_of(2, "", " \r\n\t\u00a0"), "failed to retrieve CRAN mirrors: "},
      {run_of(137, "", "\n  killed \xff\xfe end\n"), "failed to retrieve CRAN mirrors: killed \ufffd\ufffd end"},
      {run_of(0, "", "Warning: nothing"), "no CRAN mirrors were returned by R"},
      {run_of(0, "hello\n\t\t\n\n", ""), "no CRAN mirrors were returned by R"},
      {run_of(0, "a\tb\tc\t \r\na\tb\thttps://x/\n", ""), "no CRAN mirrors were returned by R"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(message_of(mirrors_from_run(c.run)), c.message) << "stderr: " << c.run.err;
  }
}

TEST(MirrorsFromRun, KeepsRowsInOrderAndIgnoresWarningsAndNoise) {
  const std::string rows_lf =
      "Loading required package: utils\n"
      "B\tBrazil\tCuritiba\thttps://b/\n"
      "\n"
      "A\tAustria\tWien\thttps://a/\n"
      "B\tBrazil\tCuritiba\thttps://b/\n"
      "L\tLast\tNo line feed\thttps://l/";
  std::string rows_crlf;
  for (const char c : rows_lf) {
    if (c == '\n') {
      rows_crlf += '\r';
    }
    rows_crlf += c;
  }
  const std::vector<Mirror> expected = {
      {"B", "Brazil", "Curitiba", "https://b/"},
      {"A", "Austria", "Wien", "https://a/"},
      {"B", "Brazil", "Curitiba", "https://b/"},
      {"L", "Last", "No line feed", "https://l/"},
  };
  for (const auto& out : {rows_lf, rows_crlf}) {
    const auto mirrors = mirrors_from_run(run_of(0, out, "Warning: failed to download mirrors file\n"));
    ASSERT_TRUE(mirrors.has_value()) << message_of(mirrors);
    EXPECT_EQ(*mirrors, expected);
  }
}

TEST(MirrorsFromRun, InvalidBytesBecomeReplacementCharacters) {
  const auto mirrors = mirrors_from_run(run_of(0, "M\xfcnster\tGermany\tM\xc3\tab\thttps://m/\xff\r\n", ""));
  ASSERT_TRUE(mirrors.has_value()) << message_of(mirrors);
  const std::vector<Mirror> expected = {{"M\ufffdnster", "Germany", "M\ufffd", "ab\thttps://m/\ufffd"}};
  EXPECT_EQ(*mirrors, expected);
}

}  // namespace
}  // namespace corvel
