// The command definition and its parser. CLI11 is used in this file only: it is header-only
// and costs seconds of compile time in every file that includes it.
#include "cli/command_line.hpp"
#include <algorithm>

#include <CLI/CLI.hpp>

#include <array>
#include <expected>
#include <memory>
#include <optional>
#include <variant>

#include "cli/lockfile.hpp"
#include "cli/owner_repo.hpp"
#include "cli/package_word.hpp"
#include "cli/repository_url.hpp"
#include "platform/file_kind.hpp"
#include "text/digits.hpp"
#include "text/format.hpp"
#include "text/similarity.hpp"
#include "text/unicode.hpp"

namespace corvel {
namespace {

constexpr std::string_view VERSION_LINE = "{} {}";

constexpr std::string_view USAGE_FAILURE = "error: {}\n{}Run with --help for more information.\n";
constexpr std::string_view INVALID_VALUE = "invalid value '{}' for '{} <{}>': {}";
constexpr std::string_view INVALID_TEXT_VALUE = "invalid value '{}' for '{}': not valid UTF-8 text";
constexpr std::string_view INVALID_TEXT_ARGUMENT = "invalid argument '{}': not valid UTF-8 text";
constexpr std::string_view EXCLUDED = "'{}' cannot be used with '{}': both choose the CRAN repository";
constexpr std::string_view SWITCH_WITH_VALUE = "unexpected value '{}' for '{}': the switch takes no value";
constexpr std::string_view ONLY_WITH = "'{}' works only with '{}'";
constexpr std::string_view GIVEN_TWICE = "'{}' may be given only once";
constexpr std::string_view MISSING_VALUE = "'{}' needs a value";
constexpr std::string_view UNKNOWN_OPTION = "unknown option '{}'";
constexpr std::string_view UNEXPECTED_ARGUMENT = "unexpected argument '{}'";

// A value of an option, as its check reads it.
using Value = std::variant<std::string, unsigned, GitSource>;

// A value check: the value to store, or the reason it was refused.
using Check = std::expected<Value, std::string> (*)(std::string_view);

// Where an option's values go: a list takes them all, an optional text or number the first,
// a flag whether the option was given, a host's field every repository given for it.
using Field = std::variant<std::vector<std::string> Request::*, std::optional<std::string> Request::*,
                           std::optional<unsigned> Request::*, bool Request::*, const GitHost*,
                           std::vector<GitSource> Request::*>;

constexpr unsigned MAX_JOBS = 1024;
constexpr std::string_view JOBS_EXPECTED = "expected a whole number from 1 to {}";

// A number of jobs, in ASCII digits only: no sign, space, fraction or exponent.
std::expected<Value, std::string> check_jobs(std::string_view value) {
  const std::optional<std::uint64_t> jobs = text::parse_digits(value);
  if (!jobs || *jobs < 1 || *jobs > MAX_JOBS)
    return std::unexpected(text::format(JOBS_EXPECTED, {std::to_string(MAX_JOBS)}));
  return static_cast<unsigned>(*jobs);
}

constexpr std::string_view EMPTY_LIBRARY = "the library is an empty path; name a folder, such as ~/rlib";

// A library: a name R can create, so not empty or white space alone.
std::expected<Value, std::string> check_library(std::string_view value) {
  if (text::trim(value).empty()) return std::unexpected(std::string(EMPTY_LIBRARY));
  return std::string(value);
}

constexpr std::string_view NO_SUCH_FOLDER = "no such folder";
constexpr std::string_view NOT_A_FOLDER = "a file, not a folder: name the project's folder or its DESCRIPTION file";
constexpr std::string_view DESCRIPTION_FILE = "DESCRIPTION";

// A project folder, or its DESCRIPTION file, which stands for the folder that holds it.
std::expected<Value, std::string> check_deps(std::string_view value) {
  const platform::FileKind kind = platform::file_kind(value);
  if (kind == platform::FileKind::folder) return std::string(value);
  if (kind == platform::FileKind::missing)
    return std::unexpected(std::string(NO_SUCH_FOLDER) + std::string(tilde_hint(value)));
  const std::size_t separator = value.find_last_of("/\\");
  const std::string_view name = separator == std::string_view::npos ? value : value.substr(separator + 1);
  if (name != DESCRIPTION_FILE) return std::unexpected(std::string(NOT_A_FOLDER));
  if (separator == std::string_view::npos) return std::string(".");
  // The root's own DESCRIPTION keeps its separator: "/" and not "".
  return std::string(value.substr(0, separator == 0 ? 1 : separator));
}

std::expected<Value, std::string> check_git_url(std::string_view value) { return parse_git_url(value); }

constexpr std::string_view BAD_NEEDS_TYPE =
    "expected the TYPE of a Config/Needs/TYPE field: letters, digits, '.', '_', '-'";

// The TYPE of a Config/Needs/TYPE field: one word.
std::expected<Value, std::string> check_needs_type(std::string_view value) {
  const bool word = !value.empty() && std::ranges::all_of(value, [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' || c == '_' ||
           c == '-';
  });
  if (!word || value.front() == '-') return std::unexpected(std::string(BAD_NEEDS_TYPE));
  return std::string(value);
}

// A repository's URL, as R can read a repository from it.
std::expected<Value, std::string> check_url(std::string_view value) { return check_repository_url(value); }

// The CRAN repository: a URL, or none, kept as an empty text.
std::expected<Value, std::string> check_cran(std::string_view value) {
  if (value == NO_CRAN) return std::string();
  return check_repository_url(value);
}

constexpr std::string_view NO_SUCH_FILE = "no such file";
constexpr std::string_view NOT_A_FILE = "a folder, not a file: name the lockfile itself, such as renv.lock";

// A file that exists.
std::expected<Value, std::string> check_file(std::string_view value) {
  const platform::FileKind kind = platform::file_kind(value);
  if (kind == platform::FileKind::missing)
    return std::unexpected(std::string(NO_SUCH_FILE) + std::string(tilde_hint(value)));
  if (kind == platform::FileKind::folder) return std::unexpected(std::string(NOT_A_FILE));
  return std::string(value);
}

constexpr std::string_view FILE_EXPECTED = "expected a file name";

// A file to write: an empty name would fail only once R has installed everything.
std::expected<Value, std::string> check_output_file(std::string_view value) {
  if (value.empty()) return std::unexpected(std::string(FILE_EXPECTED));
  return std::string(value);
}

// One option. The command definition, the pre-scan of the words and the filling of Request
// all read this table.
struct OptionDef {
  std::string names;            // as CLI11 takes them: the short name first, if any
  std::string_view value_name;  // empty for a switch
  std::string help;             // one line
  bool repeatable;
  Field field;
  Check check = nullptr;
  ValueKind value_kind = ValueKind::text;
  std::string_view excludes = {};   // the long names of options it can't be given with, comma-separated
  std::string_view only_with = {};  // the long name of the option without which it means nothing
};

constexpr std::string_view CRAN_HELP =
    "The CRAN repository in place of the default one (or set {}); {} to leave CRAN out";

constexpr std::string_view OWNER_REPO = "OWNER/REPO";
constexpr std::string_view GIT_HELP = "Install from a {} repository: OWNER/REPO[/SUBDIR][@REF] (repeatable)";

// Each git host's value check, which knows its host.
template <std::size_t I>
std::expected<Value, std::string> check_git_source(std::string_view value) {
  return parse_git_source(GIT_HOSTS[I], value);
}

template <std::size_t... I>
void add_git_options(std::vector<OptionDef>& options, std::index_sequence<I...>) {
  (options.push_back({std::string(GIT_HOSTS[I].option), OWNER_REPO, text::format(GIT_HELP, {GIT_HOSTS[I].label}), true,
                      &GIT_HOSTS[I], check_git_source<I>}),
   ...);
}

// The options, in the order the help lists them.
const std::vector<OptionDef>& options() {
  static const std::vector<OptionDef> table = [] {
    std::vector<OptionDef> rows{
        {"-c,--country", "COUNTRY", "Choose a CRAN mirror whose name, country or city matches COUNTRY", false,
         &Request::country, nullptr, ValueKind::country},
        {"-l,--library", "LIBRARY", "Install into this library directory", false, &Request::library, check_library,
         ValueKind::folder},
    };
    add_git_options(rows, std::make_index_sequence<GIT_HOSTS.size()>());
    rows.insert(
        rows.end(),
        {
            {"--git", "URL",
             "Install from any git repository: URL[@REF], https, ssh or file; a subfolder after a .git segment "
             "(repeatable)",
             true, &Request::git, check_git_url},
            {"--url", "URL", "Additional repository URL, ahead of CRAN in the order given (repeatable)", true,
             &Request::urls, check_url},
            {"--cran", "URL", text::format(CRAN_HELP, {CRAN_VARIABLE, NO_CRAN}), false, &Request::cran, check_cran,
             ValueKind::text, "--country"},
            {"--binary", "",
             "On Linux, install binary packages built for this distribution (Windows and macOS get binaries anyway)",
             false, &Request::binary, nullptr, ValueKind::text, "--country,--cran"},
            {"--sysreqs", "",
             "On Linux, print the system packages that the R packages need and the command that installs them, "
             "before installing",
             false, &Request::sysreqs},
            {"--sysreqs-install", "",
             "On Linux, as root, install the system packages that the R packages need with the distribution's "
             "package manager, before installing",
             false, &Request::sysreqs_install},
            {"--r-repos", "",
             "Install from the repositories R is configured with instead of the default CRAN repository", false,
             &Request::r_repos, nullptr, ValueKind::text, "--country,--binary"},
            {"--bioc", "", "Add the Bioconductor repositories that match the running R, after --url and before CRAN",
             false, &Request::bioc},
            {"--deps", "DIR",
             "Install the dependencies (with their Remotes) that DIR's DESCRIPTION declares; '.' for the current "
             "folder",
             false, &Request::deps, check_deps, ValueKind::folder},
            {"--suggests",
             "",
             "With --deps, install the suggested packages as well",
             false,
             &Request::suggests,
             nullptr,
             ValueKind::text,
             {},
             "--deps"},
            {"--needs",
             "TYPE",
             "With --deps, install what DESCRIPTION's Config/Needs/TYPE field lists as well, such as website "
             "(repeatable)",
             true,
             &Request::needs,
             check_needs_type,
             ValueKind::text,
             {},
             "--deps"},
            {"--lockfile", "FILE",
             "Install every package that an renv lockfile records, each at its recorded version or commit", false,
             &Request::lockfile, check_file, ValueKind::file},
            {"--update", "", "Update all installed packages before installing", false, &Request::update},
            {"-j,--jobs", "N",
             "Install up to N packages at the same time (1 to 1024); with --binary, one for each core unless given",
             false, &Request::jobs, check_jobs},
            {"-s,--skip-installed", "",
             "Leave requested CRAN packages that the library already holds; satisfied dependencies are always "
             "left alone",
             false, &Request::skip_installed},
            {"--print", "", "Print the R expression that would run, and end without running it", false,
             &Request::print},
            {"--report", "FILE",
             "Write what became of each package as JSON to FILE, also when the run fails; '-' for standard output, R's "
             "own output then going to standard error",
             false, &Request::report, check_output_file, ValueKind::file},
            {"--quiet", "",
             "Keep R's build output out of the terminal: a line per finished package, the summary, and the end of "
             "each failed package's build log",
             false, &Request::quiet},
            {"--no-cache", "",
             "Take no package files from the download cache and keep none there (the cache serves --binary runs)",
             false, &Request::no_cache},
        });
    return rows;
  }();
  return table;
}

bool takes_value(const OptionDef& option) { return !option.value_name.empty(); }

// The option's long name: "--library" of "-l,--library".
std::string_view long_name(const OptionDef& option) {
  const std::string_view names = option.names;
  return names.substr(names.find(',') + 1);
}

// How refusals name an option written as `name`: with its value, "--library <LIBRARY>".
std::string shown(const OptionDef& option, std::string_view name) {
  if (!takes_value(option)) return std::string(name);
  return std::string(name) + " <" + std::string(option.value_name) + ">";
}

// The option named `name` ("-c", "--country"), if it is one of ours.
const OptionDef* find_option(std::string_view name) {
  for (const OptionDef& option : options()) {
    for (std::string_view names = option.names;;) {
      const std::size_t comma = names.find(',');
      if (names.substr(0, comma) == name) return &option;
      if (comma == std::string_view::npos) break;
      names.remove_prefix(comma + 1);
    }
  }
  return nullptr;
}

// CLI11 reads a word written as [a,b] as two values of a list option. Words of that shape
// carry this prefix through the parser, and the prefix comes off every value afterwards. It
// is not valid UTF-8, so no genuine word can start with it.
constexpr std::string_view LIST_GUARD = "\xff";

bool looks_like_list(std::string_view word) { return word.size() >= 2 && word.front() == '[' && word.back() == ']'; }

std::string unguard(std::string value) {
  if (value.starts_with(LIST_GUARD)) value.erase(0, LIST_GUARD.size());
  return value;
}

// `word` as CLI11 gets it: with the guard when CLI11 would split it as a list.
std::string guarded(std::string_view word) {
  return looks_like_list(word) ? std::string(LIST_GUARD) + std::string(word) : std::string(word);
}

std::string file_name(std::string_view path) {
  std::size_t separator = path.find_last_of("/\\");
  return text::decode_lossy(separator == std::string_view::npos ? path : path.substr(separator + 1));
}

std::string usage_failure(const CLI::App& app, std::string_view message) {
  return text::format(USAGE_FAILURE, {message, CLI::Formatter().make_usage(&app, app.get_name())});
}

constexpr std::string_view EXAMPLES_HEADING = "Examples:\n";
constexpr std::string_view EXAMPLE_LINES = "  {}:\n    {}\n";

// The help's last part: each example's purpose, then the command under it.
std::string examples_text() {
  std::string text(EXAMPLES_HEADING);
  for (const Example& example : EXAMPLES) text += text::format(EXAMPLE_LINES, {example.what, example.command});
  text.pop_back();  // CLI11 ends the footer with its own line feed
  return text;
}

constexpr std::string_view HELP_NAMES = "-h,--help";
constexpr std::string_view HELP_HELP = "Print help";
constexpr std::string_view VERSION_NAMES = "-V,--version";
constexpr std::string_view VERSION_HELP = "Print version";

// Whether `name` is one of the standard switches, help and version, which the table leaves out.
bool is_standard_switch(std::string_view name) {
  for (std::string_view names : {HELP_NAMES, VERSION_NAMES})
    if (names.substr(0, names.find(',')) == name || names.substr(names.find(',') + 1) == name) return true;
  return false;
}

// The defined command, with each row of options() at the same index in `options`.
struct Command {
  std::unique_ptr<CLI::App> app;
  CLI::Option* packages = nullptr;
  std::vector<CLI::Option*> options;
};

Command define_command(std::string_view program) {
  Command command;
  command.app = std::make_unique<CLI::App>(std::string(ABOUT), file_name(program));
  CLI::App& app = *command.app;
  app.footer(examples_text());
  // Options start with dashes only, on every platform: /path must stay a package or a value.
  app.allow_windows_style_options(false);
  // The standard switches go last, so the help lists them after our own arguments.
  app.set_help_flag();

  command.packages = app.add_option(std::string(PACKAGES_NAME))
                         ->description(std::string(PACKAGES_HELP))
                         ->type_name("")
                         ->expected(CLI::detail::expected_max_vector_size);
  for (const OptionDef& def : options()) {
    CLI::Option* option =
        takes_value(def) ? app.add_option(def.names)->type_name(std::string(def.value_name)) : app.add_flag(def.names);
    option->description(def.help);
    if (def.repeatable)
      option->expected(CLI::detail::expected_max_vector_size)->allow_extra_args(false);  // one value per occurrence
    else
      option->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);  // counted by given_twice, in our words
    command.options.push_back(option);
  }

  app.set_help_flag(std::string(HELP_NAMES), std::string(HELP_HELP));
  app.set_version_flag(std::string(VERSION_NAMES), text::format(VERSION_LINE, {PROGRAM_NAME, PROGRAM_VERSION}),
                       std::string(VERSION_HELP));
  app.failure_message(
      [](const CLI::App* failed, const CLI::Error& error) { return usage_failure(*failed, error.what()); });
  return command;
}

// The words that CLI11 gets, the values of our options, and the first fault that CLI11
// would not find itself. CLI11 only sees the words before that fault, so that a fault earlier
// on the line is still reported first. Every value of our options passes here, in whichever
// form it is written, and is read here once: CLI11 only checks the shape of the line.
struct Prepared {
  std::vector<std::string> words;
  std::vector<std::vector<Value>> values = std::vector<std::vector<Value>>(options().size());
  std::optional<std::string> refusal;
};

// `value` of `option` (written as `name`) as it is stored, or the refusal.
std::expected<Value, std::string> check_value(const OptionDef& option, std::string_view name, std::string_view value) {
  if (!text::is_valid_utf8(value))
    return std::unexpected(text::format(INVALID_TEXT_VALUE, {text::decode_lossy(value), name}));
  if (option.check == nullptr) return std::string(value);
  auto accepted = option.check(value);
  if (!accepted)
    return std::unexpected(text::format(INVALID_VALUE, {value, name, option.value_name, accepted.error()}));
  return accepted;
}

// For a word of short options such as -cDE or -sj4: the length of its part up to and including the first of our options
// that takes a value, or 0 when there is none.
std::size_t short_value_option_end(std::string_view word) {
  if (word.size() < 2 || word[0] != '-' || word[1] == '-') return 0;
  for (std::size_t i = 1; i < word.size(); ++i) {
    const OptionDef* option = find_option(std::string{'-', word[i]});
    if (option == nullptr) return 0;  // not ours: CLI11 deals with it
    if (takes_value(*option)) return i + 1;
  }
  return 0;
}

// Check `value` of the option `name`, and hand CLI11 `head` (the option, with any switches
// before it) and the value as two words: as one word "--country=" would read as a missing
// value, and an empty value is a value. Gives the refusal, if any.
std::optional<std::string> add_value(Prepared& prepared, std::string_view head, std::string_view name,
                                     std::string_view value) {
  const OptionDef& option = *find_option(name);
  auto accepted = check_value(option, name, value);
  if (!accepted) return accepted.error();
  prepared.words.emplace_back(head);
  prepared.words.push_back(guarded(value));
  prepared.values[static_cast<std::size_t>(&option - options().data())].push_back(std::move(*accepted));
  return std::nullopt;
}

Prepared prepare(const std::vector<std::string>& words) {
  Prepared prepared;
  if (words.empty()) return prepared;
  prepared.words.push_back(words[0]);  // the program's path
  auto refused = [&prepared](std::string message) {
    prepared.refusal = std::move(message);
    return prepared;
  };
  bool options_done = false;
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    const bool has_next = i + 1 < words.size();
    if (!options_done) {
      // An option whose value is the next word, whatever that word looks like.
      if (const OptionDef* option = find_option(word); option && takes_value(*option)) {
        if (!has_next) return refused(text::format(MISSING_VALUE, {shown(*option, word)}));
        if (auto refusal = add_value(prepared, word, word, words[++i])) return refused(*refusal);
        continue;
      }
      if (const std::size_t end = short_value_option_end(word); end > 0) {
        const std::string name{'-', word[end - 1]};
        if (end == word.size() && !has_next)
          return refused(text::format(MISSING_VALUE, {shown(*find_option(name), name)}));
        const std::string_view value = end < word.size() ? word.substr(end) : std::string_view(words[++i]);
        if (auto refusal = add_value(prepared, word.substr(0, end), name, value)) return refused(*refusal);
        continue;
      }
    }
    if (!text::is_valid_utf8(word)) return refused(text::format(INVALID_TEXT_ARGUMENT, {text::decode_lossy(word)}));
    if (!options_done && word == "--") {
      options_done = true;
    } else if (!options_done && word.starts_with("--") && word.find('=') != std::string_view::npos) {
      const std::string_view name = word.substr(0, word.find('='));
      const std::string_view value = word.substr(name.size() + 1);
      if (is_standard_switch(name)) return refused(text::format(SWITCH_WITH_VALUE, {value, name}));
      if (const OptionDef* option = find_option(name)) {
        if (!takes_value(*option)) return refused(text::format(SWITCH_WITH_VALUE, {value, name}));
        if (auto refusal = add_value(prepared, name, name, value)) return refused(*refusal);
        continue;
      }
    }
    prepared.words.push_back(guarded(word));
  }
  return prepared;
}

// The first option that may be given once and was given more often, as the refusal; nothing
// when there is none.
std::optional<std::string> given_twice(const Command& command) {
  for (std::size_t i = 0; i < options().size(); ++i)
    if (!options()[i].repeatable && command.options[i]->count() > 1)
      return text::format(GIVEN_TWICE, {long_name(options()[i])});
  return std::nullopt;
}

// The first given option whose partner is missing, as the refusal; nothing when there is none.
std::optional<std::string> missing_partner(const Command& command) {
  for (std::size_t i = 0; i < options().size(); ++i) {
    const OptionDef& option = options()[i];
    if (option.only_with.empty() || command.options[i]->count() == 0) continue;
    const OptionDef& partner = *find_option(option.only_with);
    if (command.options[static_cast<std::size_t>(&partner - options().data())]->count() == 0)
      return text::format(ONLY_WITH, {long_name(option), shown(partner, option.only_with)});
  }
  return std::nullopt;
}

// CLI11's refusal of words that are none of ours, in our words: the first of them.
std::string unexpected_words(const CLI::App& app, const CLI::ExtrasError& error) {
  const std::vector<std::string> extras = app.remaining();
  if (extras.empty()) return error.what();
  const std::string word = unguard(extras.front());
  return text::format(word.starts_with('-') ? UNKNOWN_OPTION : UNEXPECTED_ARGUMENT, {word});
}

// The first pair of given options that exclude each other, as the refusal; nothing when there
// is none.
std::optional<std::string> excluded_pair(const Command& command) {
  for (std::size_t i = 0; i < options().size(); ++i) {
    if (command.options[i]->count() == 0) continue;
    for (std::string_view names = options()[i].excludes; !names.empty();) {
      const std::size_t comma = names.find(',');
      const std::string_view name = names.substr(0, comma);
      const OptionDef* other = find_option(name);
      if (command.options[static_cast<std::size_t>(other - options().data())]->count() > 0)
        return text::format(EXCLUDED, {command.options[i]->get_name(), name});
      names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
  }
  return std::nullopt;
}

// Each package word into the field for its kind, or the refusal of the first that is none.
std::optional<std::string> fill_packages(Request& request, const std::vector<std::string>& words) {
  for (const std::string& guarded_word : words) {
    auto word = classify_package_word(unguard(guarded_word));
    if (!word) return word.error();
    switch (word->kind) {
      case PackageWord::Kind::name: request.packages.push_back(std::move(word->name)); break;
      case PackageWord::Kind::pin: request.pins.push_back({std::move(word->name), std::move(word->version)}); break;
      case PackageWord::Kind::local: request.local_packages.push_back(std::move(word->name)); break;
    }
  }
  return std::nullopt;
}

// Switches are read from CLI11's counts, values from the pre-scan, which read them once.
Request fill(const Command& command, const Prepared& prepared) {
  Request request;
  for (std::size_t i = 0; i < options().size(); ++i) {
    const std::vector<Value>& values = prepared.values[i];
    std::visit(
        [&](auto field) {
          using Target = decltype(field);
          if constexpr (std::is_same_v<Target, const GitHost*> ||
                        std::is_same_v<Target, std::vector<GitSource> Request::*>) {
            for (const Value& value : values) request.git.push_back(std::get<GitSource>(value));
          } else if constexpr (std::is_same_v<Target, bool Request::*>) {
            request.*field = command.options[i]->count() > 0;
          } else if constexpr (std::is_same_v<Target, std::vector<std::string> Request::*>) {
            for (const Value& value : values) (request.*field).push_back(std::get<std::string>(value));
          } else if constexpr (std::is_same_v<Target, std::optional<unsigned> Request::*>) {
            if (!values.empty()) request.*field = std::get<unsigned>(values.front());
          } else if (!values.empty()) {
            request.*field = std::get<std::string>(values.front());
          }
        },
        options()[i].field);
  }
  return request;
}

constexpr std::string_view DID_YOU_MEAN = "{}\nhint: did you mean {}?";
// How like a real option's name a misspelt one must be to be offered in its place.
constexpr double SUGGESTION_THRESHOLD = 0.85;

// The long option most like `name` ("--libary"), when one is like it at all.
std::optional<std::string_view> closest_option(std::string_view name) {
  const std::u32string typed = text::to_scalars(name.substr(2));
  std::optional<std::string_view> best;
  double best_similarity = SUGGESTION_THRESHOLD;
  auto consider = [&](std::string_view candidate) {
    const double similarity = text::jaro_winkler(text::to_scalars(candidate.substr(2)), typed);
    if (similarity >= best_similarity) {
      best = candidate;
      best_similarity = similarity;
    }
  };
  for (const OptionDoc& doc : option_docs()) consider(doc.long_name);
  return best;
}

// The hint for the first long option in `words` (the program path first) that is none of
// ours, when it looks like a misspelling of one; empty otherwise.
std::string misspelt_option_hint(const std::vector<std::string>& words) {
  for (std::size_t i = 1; i < words.size(); ++i) {
    const std::string_view word = words[i];
    if (word == "--") break;
    if (!word.starts_with("--")) continue;
    const std::string_view name = word.substr(0, word.find('='));
    if (const OptionDef* option = find_option(name)) {
      if (takes_value(*option) && name.size() == word.size()) ++i;  // its value, whatever it looks like
      continue;
    }
    if (is_standard_switch(name)) continue;
    if (auto closest = closest_option(name)) return std::string(*closest);
    return {};
  }
  return {};
}

constexpr std::string_view INVALID_VARIABLE = "invalid value '{}' in {}: {}";
constexpr std::string_view INVALID_TEXT_VARIABLE = "invalid value '{}' in {}: not valid UTF-8 text";
constexpr std::string_view NO_REPOSITORY =
    "{} leaves no repository to install from: name one with --url, --bioc or --r-repos";

// The CRAN repository of `request` from `variable` when --cran did not name one, and the
// refusal of a run that leaves CRAN out with no other repository. An empty command line
// (`words_given` false) installs nothing and needs none.
std::optional<std::string> settle_cran(Request& request, std::optional<std::string_view> variable, bool words_given) {
  std::string source = "--cran none";
  if (!request.cran && variable && !variable->empty()) {
    if (!text::is_valid_utf8(*variable))
      return text::format(INVALID_TEXT_VARIABLE, {text::decode_lossy(*variable), CRAN_VARIABLE});
    auto cran = check_cran(*variable);
    if (!cran) return text::format(INVALID_VARIABLE, {*variable, CRAN_VARIABLE, cran.error()});
    request.cran = std::get<std::string>(*cran);
    source = std::string(CRAN_VARIABLE) + "=" + std::string(NO_CRAN);
  }
  // --country and --binary still name a repository of their own when the variable says none.
  const bool other_repository =
      !request.urls.empty() || request.bioc || request.r_repos || request.country || request.binary;
  if (request.cran && request.cran->empty() && !other_repository && words_given)
    return text::format(NO_REPOSITORY, {source});
  return std::nullopt;
}

constexpr std::string_view REPORT_OVER_INPUT =
    "--report '{}' would replace the run's own input {}: name another file for the report";

// The refusal of a report file that is one of the run's own inputs (the lockfile, the project's
// DESCRIPTION, a local package file), which the report would replace; nothing otherwise.
std::optional<std::string> report_over_input(const Request& request) {
  if (!request.report || *request.report == STANDARD_OUTPUT_REPORT) return std::nullopt;
  std::vector<std::string> inputs = request.local_packages;
  if (request.lockfile) inputs.push_back(*request.lockfile);
  if (request.deps) {
    inputs.push_back(*request.deps);
    inputs.push_back(*request.deps + "/DESCRIPTION");
  }
  for (const std::string& input : inputs)
    if (platform::same_file(*request.report, input))
      return text::format(REPORT_OVER_INPUT, {text::decode_lossy(*request.report), text::decode_lossy(input)});
  return std::nullopt;
}

constexpr std::string_view BAD_LOCKFILE = "invalid lockfile '{}': {}";
constexpr std::string_view UNREADABLE = "cannot read it";

// Adds what the lockfile of `request` records to it: its packages as pins and git sources, its
// repositories, and Bioconductor's when a package comes from there; or the refusal.
std::optional<std::string> add_lockfile(Request& request) {
  const std::optional<std::string> text = platform::read_text_file(*request.lockfile);
  const std::string path = text::decode_lossy(*request.lockfile);
  if (!text) return text::format(BAD_LOCKFILE, {path, UNREADABLE});
  auto lockfile = read_lockfile(*text);
  if (!lockfile) return text::format(BAD_LOCKFILE, {path, lockfile.error()});
  request.pins.insert(request.pins.end(), lockfile->pins.begin(), lockfile->pins.end());
  request.git.insert(request.git.end(), lockfile->git.begin(), lockfile->git.end());
  request.bioc = request.bioc || !lockfile->bioc_packages.empty();
  request.bioc_packages = std::move(lockfile->bioc_packages);
  request.bioc_version = std::move(lockfile->bioc_version);
  request.lockfile_repositories = std::move(lockfile->repositories);
  return std::nullopt;
}

}  // namespace

// parse_words, with refusals that may show the credentials of a URL.
std::variant<Request, ParseExit> parse_line(const std::vector<std::string>& words,
                                            std::optional<std::string_view> cran_variable) {
  Prepared prepared = prepare(words);
  Command command = define_command(words.empty() ? std::string_view(PROGRAM_NAME) : std::string_view(words[0]));

  // CLI11 wants the words after the program path, last word first.
  std::vector<std::string> reversed(prepared.words.rbegin(), prepared.words.rend());
  if (!reversed.empty()) reversed.pop_back();
  try {
    command.app->parse(reversed);
  } catch (const CLI::ExtrasError& error) {
    std::string message = unexpected_words(*command.app, error);
    if (std::string closest = misspelt_option_hint(words); !closest.empty())
      message = text::format(DID_YOU_MEAN, {message, closest});
    return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*command.app, message)};
  } catch (const CLI::ParseError& error) {
    std::ostringstream out;
    std::ostringstream err;
    const int status = command.app->exit(error, out, err);
    return ParseExit{status == 0 ? SUCCESS_STATUS : USAGE_ERROR_STATUS, out.str(), err.str()};
  }
  // CLI11 saw only the words before the pre-scan's refusal: what it finds comes earlier on the line.
  if (auto twice = given_twice(command)) return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*command.app, *twice)};
  if (prepared.refusal) return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*command.app, *prepared.refusal)};
  if (auto excluded = excluded_pair(command))
    return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*command.app, *excluded)};
  Request request = fill(command, prepared);
  if (auto refusal = fill_packages(request, command.packages->results()))
    return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*command.app, *refusal)};
  if (auto refusal = settle_cran(request, cran_variable, words.size() > 1))
    return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*command.app, *refusal)};
  if (auto missing = missing_partner(command))
    return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*command.app, *missing)};
  if (auto refusal = report_over_input(request))
    return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*command.app, *refusal)};
  if (request.lockfile) {
    if (auto refusal = add_lockfile(request))
      return ParseExit{USAGE_ERROR_STATUS, "", usage_failure(*command.app, *refusal)};
  }
  return request;
}

std::variant<Request, ParseExit> parse_words(const std::vector<std::string>& words,
                                             std::optional<std::string_view> cran_variable) {
  std::variant<Request, ParseExit> parsed = parse_line(words, cran_variable);
  if (auto* exit = std::get_if<ParseExit>(&parsed)) {
    // A refusal quotes what it refuses, and a URL there may hold credentials.
    std::vector<std::string> credentials;
    for (const std::string& word : words)
      for (std::string& found : url_credentials(word)) credentials.push_back(std::move(found));
    if (cran_variable)
      for (std::string& found : url_credentials(*cran_variable)) credentials.push_back(std::move(found));
    exit->err = hide_credentials(exit->err, credentials);
  }
  return parsed;
}

std::vector<OptionDoc> option_docs() {
  std::vector<OptionDoc> docs;
  auto add = [&docs](std::string_view names, std::string_view help, const OptionDef* def) {
    OptionDoc doc;
    doc.long_name = names;
    doc.help = help;
    if (const std::size_t comma = names.find(','); comma != std::string_view::npos) {
      doc.short_name = names.substr(0, comma);
      doc.long_name = names.substr(comma + 1);
    }
    if (def != nullptr) {
      doc.value_name = def->value_name;
      doc.value_kind = def->value_kind;
      doc.repeatable = def->repeatable;
      doc.excludes = def->excludes;
      doc.only_with = def->only_with;
    }
    docs.push_back(doc);
  };
  for (const OptionDef& def : options()) add(def.names, def.help, &def);
  add(HELP_NAMES, HELP_HELP, nullptr);
  add(VERSION_NAMES, VERSION_HELP, nullptr);
  return docs;
}

}  // namespace corvel
