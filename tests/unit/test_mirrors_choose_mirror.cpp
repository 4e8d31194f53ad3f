#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "mirrors/choose_mirror.hpp"
#include "support/test_support.hpp"

namespace corvel {
namespace {

Mirror mirror(std::string name, std::string country, std::string city, std::string url) {
  return Mirror{std::move(name), std::move(country), std::move(city), std::move(url)};
}

std::vector<std::string> ranked_urls(const std::vector<Mirror>& mirrors, std::string_view country) {
  std::vector<std::string> urls;
  for (const Match& match : rank_mirrors(mirrors, mirror_query(country))) {
    urls.push_back(match.mirror->url);
  }
  return urls;
}

TEST(MirrorQuery, TrimsThenLowercases) {
  EXPECT_EQ(mirror_query("  United KINGDOM\t\n"), "united kingdom");
  EXPECT_EQ(mirror_query("\u3000Z\u00dcRICH\u00a0"), "z\u00fcrich");
  EXPECT_EQ(mirror_query("S\u00c3O PAULO"), "s\u00e3o paulo");
  EXPECT_EQ(mirror_query(" \t\u2003 "), "");
}

TEST(MatchMirror, ExactThenSubstringThenFuzzy) {
  const Mirror austria = mirror("Austria [https]", "Austria", "Wien", "https://at/");
  const Mirror brazil = mirror("Brazil (PR) [https]", "Brazil", "Curitiba", "https://br/");
  const Mirror zurich = mirror("Switzerland [https]", "Switzerland", "Z\u00fcrich", "https://ch/");
  const Mirror norway = mirror("Norway", "Norway", "Oslo", "https://no/");
  const Mirror russia = mirror("Russia", "Russia", "Moscow", "https://ru/");
  const Mirror korea = mirror("Korea (Busan) [https]", "Korea", "Busan", "https://kr/");
  const Mirror uk = mirror("UK (Bristol) [https]", "UK", "Bristol", "https://uk/");
  const struct {
    const Mirror* mirror;
    std::string_view query;
    std::optional<Tier> tier;
    double similarity;  // checked where known, else 0
  } cases[] = {
      // A field equal to the query, or a common name of the country.
      {&austria, "austria", Tier::Exact, 1.0},
      {&austria, "wien", Tier::Exact, 1.0},
      {&austria, "austria [https]", Tier::Exact, 1.0},
      {&zurich, "z\u00fcrich", Tier::Exact, 1.0},
      {&korea, "south korea", Tier::Exact, 1.0},
      {&uk, "wales", Tier::Exact, 1.0},
      {&russia, "russian federation", Tier::Exact, 1.0},
      // A piece of "name country city", also across fields and inside words.
      {&brazil, "brazil curitiba", Tier::Substring, 0},
      {&brazil, "(pr) [https] brazil", Tier::Substring, 0},
      {&brazil, "zil", Tier::Substring, 0},
      {&korea, "korea (busan)", Tier::Substring, 0},
      {&austria, "wie", Tier::Substring, 0},
      // Similarity alone, never reaching 1.0.
      {&austria, "australia", Tier::Fuzzy, 0.926984127},
      {&brazil, "brasil", Tier::Fuzzy, 0.922222222},
      {&brazil, "curitiba brazil", Tier::Fuzzy, 0.906666667},
      {&norway, "norwegen", Tier::Fuzzy, 0.833333333},
      {&russia, "rusland", std::nullopt, 0},  // 0.822, just below the threshold
      // The URL takes no part; a near miss of a letter is only similar; an alias names
      // only its own country.
      {&austria, "https://at/", std::nullopt, 0},
      {&zurich, "zurich", Tier::Fuzzy, 0.9},
      {&korea, "united kingdom", std::nullopt, 0},
      {&korea, "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    const auto match = match_mirror(*c.mirror, c.query);
    ASSERT_EQ(match.has_value(), c.tier.has_value()) << "query: " << c.query;
    if (!match) {
      continue;
    }
    EXPECT_EQ(match->mirror, c.mirror);
    EXPECT_EQ(match->tier, *c.tier) << "query: " << c.query;
    if (*c.tier == Tier::Fuzzy) {
      EXPECT_GE(match->similarity, FUZZY_THRESHOLD) << "query: " << c.query;
      EXPECT_LT(match->similarity, 1.0) << "query: " << c.query;
    }
    if (c.similarity != 0) {
      EXPECT_NEAR(match->similarity, c.similarity, 1e-9) << "query: " << c.query;
    }
  }
}

TEST(RankMirrors, SubstringHitsFirstThenFuzzy) {
  const std::vector<Mirror> mirrors = {
      mirror("Australia (Perth)", "Australia", "Perth", "https://au/"),
      mirror("Brazil (PR)", "Brazil", "Curitiba", "https://br-pr/"),
      mirror("Austria", "Austria", "Wien", "https://at/"),
      mirror("Brazil (SP)", "Brazil", "Sao Paulo", "https://br-sp/"),
      mirror("Germany", "Germany", "Berlin", "https://de/"),
  };
  EXPECT_EQ(ranked_urls(mirrors, "austria"), (std::vector<std::string>{"https://at/", "https://au/"}));
  EXPECT_EQ(ranked_urls(mirrors, " AUSTRALIA "), (std::vector<std::string>{"https://au/", "https://at/"}));
  EXPECT_EQ(ranked_urls(mirrors, "brasil"), (std::vector<std::string>{"https://br-pr/", "https://br-sp/"}));
  EXPECT_EQ(ranked_urls(mirrors, "curitiba brazil"), (std::vector<std::string>{"https://br-pr/"}));
  // Country then city is a substring hit; the other Brazil mirror is still close to "brazil".
  EXPECT_EQ(ranked_urls(mirrors, "brazil curitiba"), (std::vector<std::string>{"https://br-pr/", "https://br-sp/"}));
  // The substring hit outranks a closer field that matches only by similarity.
  EXPECT_EQ(ranked_urls(mirrors, "sao"), (std::vector<std::string>{"https://br-sp/"}));
  EXPECT_EQ(ranked_urls(mirrors, "atlantis"), std::vector<std::string>{});
  EXPECT_EQ(ranked_urls(mirrors, "south korea"), std::vector<std::string>{});
  EXPECT_EQ(ranked_urls(mirrors, ""), std::vector<std::string>{});
  EXPECT_EQ(ranked_urls(mirrors, "  "), std::vector<std::string>{});
}

TEST(RankMirrors, EqualSimilaritiesKeepTheOrderOfTheList) {
  // Enough equal scores that an unstable sort would reorder them, interleaved with better
  // and worse matches.
  std::vector<Mirror> mirrors;
  std::vector<std::string> expected_best;
  std::vector<std::string> expected_equal;
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    if (i % 3 == 0) {
      mirrors.push_back(mirror("Mirror", "USA east", "City " + n, "https://equal/" + n));
      expected_equal.push_back("https://equal/" + n);
    } else if (i % 3 == 1) {
      mirrors.push_back(mirror("usa " + n, "USA", "usa", "https://best/" + n));
      expected_best.push_back("https://best/" + n);
    } else {
      mirrors.push_back(mirror("Other", "Nowhere", "City", "https://none/" + n));
    }
  }
  // Shuffle the equal ones among the others without changing their relative order.
  std::vector<std::string> expected = expected_best;
  expected.insert(expected.end(), expected_equal.begin(), expected_equal.end());
  EXPECT_EQ(ranked_urls(mirrors, "usa"), expected);
}

TEST(RankMirrors, AnExactMatchOutranksEveryCloserNeighbour) {
  const std::vector<Mirror> mirrors = {
      mirror("South Africa (Johannesburg) [https]", "South Africa", "Johannesburg", "https://za/"),
      mirror("Korea (Busan) [https]", "Korea", "Busan", "https://kr-busan/"),
      mirror("Taiwan (Taipei) [https]", "Taiwan", "Taipei", "https://tw/"),
      mirror("Thailand", "Thailand", "Hatyai", "http://th/"),
      mirror("Korea (Seoul 1) [https]", "Korea", "Seoul", "https://kr-seoul/"),
      mirror("USA (IA) [https]", "USA", "Ames", "https://usa-ia/"),
      mirror("Australia (Perth)", "Australia", "Perth", "https://au/"),
  };
  const struct {
    std::string_view country;
    std::vector<std::string> urls;
  } cases[] = {
      // The alias is an exact match in R's order, then the fuzzy neighbour.
      {"South Korea", {"https://kr-busan/", "https://kr-seoul/", "https://za/"}},
      // The exact country, whatever its scheme, before the fuzzy neighbour.
      {"thailand", {"http://th/", "https://tw/"}},
      // An alias first, then substring hits by similarity ("us" is in Busan and Australia).
      {"US", {"https://usa-ia/", "https://kr-busan/", "https://au/"}},
      {"united states", {"https://usa-ia/"}},
      // A city named exactly; a name named exactly, before names alike by their endings.
      {"seoul", {"https://kr-seoul/"}},
      {"korea (busan) [https]", {"https://kr-busan/", "https://kr-seoul/", "https://usa-ia/"}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(ranked_urls(mirrors, c.country), c.urls) << "country: " << c.country;
  }
}

TEST(CountryAlias, NamesTheCountryAsRListsIt) {
  const struct {
    std::string_view country;
    std::optional<std::string_view> r_name;
  } cases[] = {
      {"united kingdom", "UK"},
      {"Great Britain", "UK"},
      {"BRITAIN", "UK"},
      {" England ", "UK"},
      {"scotland", "UK"},
      {"Wales", "UK"},
      {"United States", "USA"},
      {"united states of america", "USA"},
      {"America", "USA"},
      {"US", "USA"},
      {"South Korea", "Korea"},
      {"Republic of Korea", "Korea"},
      {"Czechia", "Czech Republic"},
      {"T\u00fcrkiye", "Turkey"},
      {"T\u00dcRKIYE", "Turkey"},
      {"\u00a0Holland\t", "Netherlands"},
      {"Russian Federation", "Russia"},
      // Only whole names: no prefix, no inner blanks changed, and R's own names are no alias.
      {"united", std::nullopt},
      {"united  kingdom", std::nullopt},
      {"kingdom", std::nullopt},
      {"UK", std::nullopt},
      {"turkiye", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(country_alias(mirror_query(c.country)), c.r_name) << "country: " << c.country;
  }
}

TEST(ParseSelection, AcceptsOnlyAnOptionalPlusAndDigits) {
  const struct {
    std::string_view answer;
    std::optional<std::uint64_t> number;
  } cases[] = {
      {"1", 1},
      {"+2", 2},
      {"02", 2},
      {"+0002", 2},
      {"0", 0},
      {"18446744073709551615", 18446744073709551615u},
      {"018446744073709551615", 18446744073709551615u},
      {"18446744073709551616", std::nullopt},
      {"99999999999999999999", std::nullopt},
      {"123456789012345678901", std::nullopt},
      {"+", std::nullopt},
      {"++2", std::nullopt},
      {"-1", std::nullopt},
      {"-0", std::nullopt},
      {"2x", std::nullopt},
      {"2.0", std::nullopt},
      {"2 3", std::nullopt},
      {"0x2", std::nullopt},
      {"\u0662", std::nullopt},  // ARABIC-INDIC DIGIT TWO
      {"\uff12", std::nullopt},  // FULLWIDTH DIGIT TWO
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parse_selection(c.answer), c.number) << "answer: " << c.answer;
  }
}

using test::FakeConsole;

std::vector<Mirror> numbered_mirrors(int count) {
  std::vector<Mirror> mirrors;
  for (int i = 1; i <= count; ++i) {
    const std::string n = std::to_string(i);
    mirrors.push_back(mirror("Mirror " + n, "Freedonia", "Town " + n, "https://m" + n + "/"));
  }
  return mirrors;
}

constexpr std::string_view PROMPT_SEEN = "Select repository number [1]: <flush>";

TEST(ChooseFrom, ListsAtMostTenAndAutoSelectsWithoutATerminal) {
  const auto mirrors = numbered_mirrors(15);
  FakeConsole fake(false);
  EXPECT_EQ(choose_from(mirrors, " FREEDONIA ", fake), "https://m1/");
  std::string expected = "Matched CRAN mirrors for ' FREEDONIA ':\n";
  for (int i = 1; i <= 10; ++i) {
    const std::string n = std::to_string(i);
    expected += n + ". Freedonia - Town " + n + " (Mirror " + n + ") -> https://m" + n + "/\n";
  }
  expected += "Non-interactive mode: auto-selecting #1 -> https://m1/\n";
  EXPECT_EQ(fake.transcript, expected);
  EXPECT_EQ(fake.reads, 0);
}

TEST(ChooseFrom, SingleMatchIsTakenWithoutAPrompt) {
  const std::vector<Mirror> mirrors = {
      mirror("Austria [https]", "Austria", "Wien", "https://cran.wu.ac.at/"),
      mirror("Germany", "Germany", "Berlin", "https://de/"),
  };
  for (const bool interactive : {true, false}) {
    FakeConsole fake(interactive, {std::string("2\n")});
    EXPECT_EQ(choose_from(mirrors, "Wien", fake), "https://cran.wu.ac.at/");
    EXPECT_EQ(fake.transcript,
              "Matched CRAN mirrors for 'Wien':\n"
              "1. Austria - Wien (Austria [https]) -> https://cran.wu.ac.at/\n");
    EXPECT_EQ(fake.reads, 0);
  }
}

TEST(ChooseFrom, NoMatchQuotesTheCountryUnchangedAndPrintsNothing) {
  const auto mirrors = numbered_mirrors(3);
  for (const std::string_view country : {"", "   ", " Atlantis\t"}) {
    FakeConsole fake(true);
    const auto chosen = choose_from(mirrors, country, fake);
    ASSERT_FALSE(chosen.has_value());
    EXPECT_EQ(chosen.error(),
              RunError::message("no CRAN mirrors matched country query '" + std::string(country) + "'", NO_MATCH_HINT));
    EXPECT_EQ(fake.transcript, "");
  }
}

TEST(ChooseFrom, AnAliasIsAnExactMatch) {
  const std::vector<Mirror> mirrors = {
      mirror("Wales Uni", "Elsewhere", "Far", "https://wales-uni/"),
      mirror("UK (Bristol) [https]", "UK", "Bristol", "https://uk-bristol/"),
      mirror("UK (London 1) [https]", "UK", "London", "https://uk-london/"),
      mirror("Germany", "Germany", "Berlin", "https://de/"),
  };
  const struct {
    std::string_view country;
    std::vector<std::string_view> urls;  // listed, in order
  } cases[] = {
      {" United Kingdom ", {"https://uk-bristol/", "https://uk-london/"}},
      {"ENGLAND", {"https://uk-bristol/", "https://uk-london/"}},
      // "wales" is also part of a mirror's name: the country it names comes first.
      {"wales", {"https://uk-bristol/", "https://uk-london/", "https://wales-uni/"}},
  };
  for (const auto& c : cases) {
    FakeConsole fake(false);
    EXPECT_EQ(choose_from(mirrors, c.country, fake), std::string(c.urls.front())) << "country: " << c.country;
    // The header quotes what the user typed, not the alias.
    EXPECT_TRUE(fake.transcript.starts_with("Matched CRAN mirrors for '" + std::string(c.country) + "':\n"))
        << fake.transcript;
    std::vector<std::string_view> listed;
    for (std::size_t at = fake.transcript.find(" -> "); at != std::string::npos;
         at = fake.transcript.find(" -> ", at + 1)) {
      listed.push_back(std::string_view(fake.transcript).substr(at + 4, fake.transcript.find('\n', at) - at - 4));
    }
    listed.pop_back();  // the auto-selection line
    EXPECT_EQ(listed, c.urls) << fake.transcript;
  }
  // An alias whose country has no mirror is no exact match; the text itself matches nothing.
  FakeConsole fake(false);
  EXPECT_EQ(choose_from(mirrors, "Holland", fake),
            std::unexpected(RunError::message("no CRAN mirrors matched country query 'Holland'", NO_MATCH_HINT)));
}

TEST(ChooseFrom, OffersOnlyHttpsMirrors) {
  const std::vector<Mirror> mirrors = {
      mirror("USA (IN)", "USA", "Bloomington", "http://usa-in/"),
      mirror("USA (IA) [https]", "USA", "Ames", "https://usa-ia/"),
      mirror("USA (MO)", "USA", "St. Louis", "HTTPS://usa-mo/"),
      mirror("USA (OH) [https]", "USA", "Cleveland", "https://usa-oh/"),
      mirror("Argentina (La Plata)", "Argentina", "La Plata", "http://ar/"),
      mirror("Argentina (Buenos Aires)", "Argentina", "Buenos Aires", "http://ar-ba/"),
      mirror("Thailand", "Thailand", "Hatyai", "http://th/"),
      mirror("Taiwan (Taipei) [https]", "Taiwan", "Taipei", "https://tw/"),
  };
  FakeConsole fake(false);
  EXPECT_EQ(choose_from(mirrors, "usa", fake), "https://usa-ia/");
  EXPECT_EQ(fake.transcript,
            "Matched CRAN mirrors for 'usa':\n"
            "1. USA - Ames (USA (IA) [https]) -> https://usa-ia/\n"
            "2. USA - Cleveland (USA (OH) [https]) -> https://usa-oh/\n"
            "Non-interactive mode: auto-selecting #1 -> https://usa-ia/\n");
  // A place named exactly whose mirrors are all plain http is an error, even where a
  // neighbour would match (Thailand is near Taiwan); the error names them.
  const struct {
    std::string_view country;
    std::string_view urls;
  } http_only[] = {
      {"Argentina", "http://ar/, http://ar-ba/"},
      {" THAILAND ", "http://th/"},
      {"bloomington", "http://usa-in/"},
  };
  for (const auto& c : http_only) {
    FakeConsole none(true);
    EXPECT_EQ(choose_from(mirrors, c.country, none),
              std::unexpected(RunError::message(
                  "'" + std::string(c.country) + "' has only plain-http CRAN mirrors (" + std::string(c.urls) +
                  "); to use one deliberately, pass its URL with --url instead of --country")));
    EXPECT_EQ(none.transcript, "");
  }
  // Only a neighbour, over plain http: nothing matched.
  FakeConsole none(true);
  EXPECT_EQ(choose_from(mirrors, "La Plat", none),
            std::unexpected(RunError::message("no CRAN mirrors matched country query 'La Plat'", NO_MATCH_HINT)));
}

TEST(ChooseFrom, PromptAnswers) {
  const struct {
    std::vector<std::string> answers;  // after these, end of input
    std::string url;
    int invalid_lines;
  } cases[] = {
      {{"\n"}, "https://m1/", 0},
      {{}, "https://m1/", 0},
      {{" \t\r\n"}, "https://m1/", 0},
      {{"+2\n"}, "https://m2/", 0},
      {{"02\n"}, "https://m2/", 0},
      {{"  2 \r\n"}, "https://m2/", 0},
      {{"10"}, "https://m10/", 0},
      {{"0\n", "-1\n", "2x\n", "2.0\n", "+\n", "123456789012345678901\n", "11\n", "3\n"}, "https://m3/", 7},
      {{"18446744073709551615\n", "18446744073709551616\n"}, "https://m1/", 2},
  };
  const auto mirrors = numbered_mirrors(15);
  for (const auto& c : cases) {
    std::deque<std::expected<std::string, platform::SystemError>> answers(c.answers.begin(), c.answers.end());
    FakeConsole fake(true, std::move(answers));
    EXPECT_EQ(choose_from(mirrors, "freedonia", fake), c.url);
    // Each prompt is flushed before reading; each bad answer gets one line and a new prompt.
    std::string tail;
    for (int i = 0; i < c.invalid_lines; ++i) {
      tail += PROMPT_SEEN;
      tail += "Invalid selection. Choose a number between 1 and 10.\n";
    }
    tail += PROMPT_SEEN;
    EXPECT_TRUE(fake.transcript.ends_with("10. Freedonia - Town 10 (Mirror 10) -> https://m10/\n" + tail))
        << fake.transcript;
    EXPECT_EQ(fake.reads, c.invalid_lines + 1);
  }
}

TEST(ChooseFrom, InvalidSelectionNamesTheListedCount) {
  const auto mirrors = numbered_mirrors(3);
  FakeConsole fake(true, {std::string("4\n"), std::string("3\n")});
  EXPECT_EQ(choose_from(mirrors, "freedonia", fake), "https://m3/");
  EXPECT_NE(fake.transcript.find("Invalid selection. Choose a number between 1 and 3.\n"), std::string::npos);
}

TEST(ChooseFrom, ConsoleFailuresAreSystemErrors) {
  const auto mirrors = numbered_mirrors(2);
  const auto read_error =
      platform::SystemError::with_text(platform::ErrorKind::InvalidData, "stream did not contain valid UTF-8");
  {
    FakeConsole fake(true, {std::unexpected(read_error)});
    EXPECT_EQ(choose_from(mirrors, "freedonia", fake), std::unexpected(RunError::system(read_error)));
  }
  {
    FakeConsole fake(true, {std::string("1\n")});
    fake.flush_error = platform::SystemError::os(5);
    EXPECT_EQ(choose_from(mirrors, "freedonia", fake), std::unexpected(RunError::system(platform::SystemError::os(5))));
    EXPECT_EQ(fake.reads, 0);
  }
}

}  // namespace
}  // namespace corvel
