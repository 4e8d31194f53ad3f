// The command definition and its parser. CLI11 is used in this file only: it is header-only
// and costs seconds of compile time in every file that includes it.
#include "cli/command_line.hpp"

#include <CLI/CLI.hpp>

#include <array>
#include <memory>
#include <optional>

#include "cli/owner_repo.hpp"
#include "platform/console.hpp"
#include "platform/process_state.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

constexpr std::string_view ABOUT =
    "A lightweight CLI wrapper around Rscript for installing R packages from CRAN or elsewhere";
constexpr std::string_view AUTHOR = "The corvel developers";
constexpr std::string_view URL_HELP = "Additional custom repository URL (takes precedence over country selection)";
constexpr std::string_view UPDATE_HELP = "Update all installed packages before installing";
constexpr std::string_view OWNER_REPO = "OWNER/REPO";
constexpr std::string_view HELP_HINT = "Run with --help for more information.\n";

constexpr std::array<std::string_view, 4> GIT_OPTIONS{"--github", "--gitlab", "--bitbucket", "--codeberg"};
constexpr std::array<std::string_view, 9> VALUE_OPTIONS{"-c",       "--country", "-l",          "--library", "--url",
                                                        "--github", "--gitlab",  "--bitbucket", "--codeberg"};

// CLI11 reads a word written as [a,b] as two values of a list option. Words of that shape
// carry this prefix through the parser, and the prefix comes off every value afterwards. It
// is not valid UTF-8, so no genuine word can start with it.
constexpr std::string_view LIST_GUARD = "\xff";

bool looks_like_list(std::string_view word) { return word.size() >= 2 && word.front() == '[' && word.back() == ']'; }

std::string unguard(std::string value) {
  if (value.starts_with(LIST_GUARD)) value.erase(0, LIST_GUARD.size());
  return value;
}

std::vector<std::string> unguard_all(std::vector<std::string> values) {
  for (std::string& value : values) value = unguard(std::move(value));
  return values;
}

std::string file_name(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  return text::decode_lossy(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string usage_failure(const CLI::App& app, std::string_view message) {
  return "error: " + std::string(message) + "\n" + CLI::Formatter().make_usage(&app, app.get_name()) +
         std::string(HELP_HINT);
}

// The refusal of git option `option`'s `value`, naming the option with its value name.
std::string git_value_refusal(std::string_view option, std::string_view value, std::string_view reason) {
  return "invalid value '" + std::string(value) + "' for '" + std::string(option) + " <" + std::string(OWNER_REPO) +
         ">': " + std::string(reason);
}

// The values that CLI11 stores; Cli is filled from them afterwards.
struct Results {
  std::vector<std::string> packages;
  std::string country;
  std::string library;
  std::array<std::vector<std::string>, 4> git;
  std::vector<std::string> urls;
  bool update = false;
  CLI::Option* country_option = nullptr;
  CLI::Option* library_option = nullptr;
};

// The value check of the git options: trims an accepted value, ends the parse otherwise.
CLI::Validator owner_repo_check(std::string_view option) {
  return CLI::Validator(
      [option = std::string(option)](std::string& value) -> std::string {
        auto accepted = parse_owner_repo(unguard(value));
        if (!accepted) {
          // A ParseError of our own keeps CLI11 from rewording the message.
          throw CLI::ParseError(git_value_refusal(option, unguard(value), accepted.error()), USAGE_ERROR_STATUS);
        }
        value = *accepted;
        return {};
      },
      std::string());  // no description: the value name already says it
}

std::unique_ptr<CLI::App> define_command(Results& results, std::string_view program) {
  auto app = std::make_unique<CLI::App>(std::string(ABOUT), file_name(program));
  app->footer("");
  (void)AUTHOR;  // credited in the sources; shown nowhere
  // Options start with dashes only, on every platform: /path must stay a package or a value.
  app->allow_windows_style_options(false);
  // The standard switches go last, so the help lists them after our own arguments.
  app->set_help_flag();

  app->add_option("PACKAGES", results.packages)->type_name("");
  results.country_option = app->add_option("-c,--country", results.country)
                               ->type_name("COUNTRY")
                               ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  results.library_option = app->add_option("-l,--library", results.library)
                               ->type_name("LIBRARY")
                               ->multi_option_policy(CLI::MultiOptionPolicy::Throw);
  for (std::size_t i = 0; i < GIT_OPTIONS.size(); ++i) {
    app->add_option(std::string(GIT_OPTIONS[i]), results.git[i])
        ->type_name(std::string(OWNER_REPO))
        ->allow_extra_args(false)  // one value per occurrence
        ->transform(owner_repo_check(GIT_OPTIONS[i]));
  }
  app->add_option("--url", results.urls, std::string(URL_HELP))->type_name("URL")->allow_extra_args(false);
  app->add_flag("--update", results.update, std::string(UPDATE_HELP))
      ->multi_option_policy(CLI::MultiOptionPolicy::Throw);

  app->set_help_flag("-h,--help", "Print help");
  app->set_version_flag("-V,--version", std::string(PROGRAM_NAME) + " " + std::string(PROGRAM_VERSION),
                        "Print version");
  app->failure_message(
      [](const CLI::App* failed, const CLI::Error& error) { return usage_failure(*failed, error.what()); });
  return app;
}

// The first word that the parser must refuse for reasons CLI11 doesn't check, and the words
// that CLI11 gets. CLI11 only sees the words before the refused one, so that a fault
// earlier on the line is still reported first.
struct Prepared {
  std::vector<std::string> words;
  std::optional<std::string> refusal;
};

std::optional<std::string> check_value(std::string_view option, std::string_view value) {
  if (!text::is_valid_utf8(value)) {
    return "invalid value '" + text::decode_lossy(value) + "' for '" + std::string(option) + "': not valid UTF-8 text";
  }
  for (std::string_view git : GIT_OPTIONS) {
    if (option != git) continue;
    if (auto accepted = parse_owner_repo(value); !accepted) {
      return git_value_refusal(option, value, accepted.error());
    }
  }
  return std::nullopt;
}

bool is_value_option(std::string_view word) {
  return std::find(VALUE_OPTIONS.begin(), VALUE_OPTIONS.end(), word) != VALUE_OPTIONS.end();
}

// `word` as CLI11 gets it: with the guard when CLI11 would split it as a list.
std::string guarded(std::string_view word) {
  return looks_like_list(word) ? std::string(LIST_GUARD) + std::string(word) : std::string(word);
}

Prepared prepare(const std::vector<std::string>& words) {
  Prepared prepared;
  auto refused = [&prepared](std::string message) {
    prepared.refusal = std::move(message);
    return prepared;
  };
  bool options_done = false;
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (i == 0) {  // the program's path
      prepared.words.emplace_back(word);
      continue;
    }
    if (!options_done && is_value_option(word) && i + 1 < words.size()) {
      // An option whose value is the next word, whatever that word looks like.
      if (auto refusal = check_value(word, words[i + 1])) return refused(*refusal);
      prepared.words.emplace_back(word);
      prepared.words.push_back(guarded(words[++i]));
      continue;
    }
    if (!text::is_valid_utf8(word)) {
      return refused("invalid argument '" + text::decode_lossy(word) + "': not valid UTF-8 text");
    }
    if (!options_done && word == "--") {
      options_done = true;
    } else if (!options_done && word.starts_with("--") && word.find('=') != std::string_view::npos) {
      const std::string_view name = word.substr(0, word.find('='));
      const std::string_view value = word.substr(name.size() + 1);
      if (name == "--update") {
        return refused("unexpected value '" + std::string(value) + "' for '--update': the switch takes no value");
      }
      if (is_value_option(name)) {
        if (auto refusal = check_value(name, value)) return refused(*refusal);
        // CLI11 reads "--country=" as a missing value; as two words the empty value is kept.
        prepared.words.emplace_back(name);
        prepared.words.push_back(guarded(value));
        continue;
      }
    }
    prepared.words.push_back(guarded(word));
  }
  return prepared;
}

Cli fill(Results& results) {
  Cli cli;
  cli.packages = unguard_all(std::move(results.packages));
  if (results.country_option->count() > 0) cli.country = unguard(std::move(results.country));
  if (results.library_option->count() > 0) cli.library = unguard(std::move(results.library));
  cli.github = std::move(results.git[0]);
  cli.gitlab = std::move(results.git[1]);
  cli.bitbucket = std::move(results.git[2]);
  cli.codeberg = std::move(results.git[3]);
  if (!results.urls.empty()) cli.url = unguard(std::move(results.urls.front()));
  cli.update = results.update;
  return cli;
}

}  // namespace

std::variant<Cli, ParseExit> parse_words(const std::vector<std::string>& words) {
  Prepared prepared = prepare(words);
  Results results;
  auto app = define_command(results, words.empty() ? std::string_view(PROGRAM_NAME) : std::string_view(words[0]));

  // CLI11 wants the words after the program path, last word first.
  std::vector<std::string> reversed(prepared.words.rbegin(), prepared.words.rend());
  if (!reversed.empty()) reversed.pop_back();
  try {
    app->parse(reversed);
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    int status = app->exit(error, out, err);
    return ParseExit{status == 0 ? 0 : USAGE_ERROR_STATUS, out.str(), err.str()};
  }
  if (prepared.refusal) return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*app, *prepared.refusal)};
  return fill(results);
}

Cli parse_command_line() {
  auto outcome = parse_words(platform::command_line_words());
  if (auto* cli = std::get_if<Cli>(&outcome)) return std::move(*cli);
  const auto& exit = std::get<ParseExit>(outcome);
  platform::print_out(exit.out);
  platform::write_stderr(exit.err);
  platform::exit_process(static_cast<std::uint32_t>(exit.status));
}

}  // namespace corvel
