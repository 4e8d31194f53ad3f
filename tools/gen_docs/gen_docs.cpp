// Writes the manual page, the shell completions and the README's generated parts from the option
// table that makes --help, its examples and the wording of prose.hpp, so that
// an option, an example or a sentence is written once and appears everywhere with no second edit.
//   gen_docs OUTPUT_FOLDER [README]
// writes corvel.1, corvel.bash and corvel-completion.ps1 into OUTPUT_FOLDER, and, given the
// README, a copy of it there whose parts between "<!-- gen_docs: NAME -->" and
// "<!-- gen_docs: end -->" are written anew. A test holds the README of the sources to that copy.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <expected>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "cli/command_line.hpp"
#include "prose.hpp"
#include "r/rscript.hpp"
#include "script/install_script.hpp"
#include "script/linux_binaries.hpp"

namespace {

using corvel::OptionDoc;

// `text` with each "{name}" replaced by its value in `values`.
std::string fill(std::string_view text, const std::map<std::string_view, std::string>& values) {
  std::string out(text);
  // The map hands out its names in alphabetical order, and each slot is replaced through the whole
  // text before the next name is tried. A value put in early is therefore still searched for the
  // slots of later names. A slot whose name is not in the map stays in the text as it is.
  for (const auto& [name, value] : values) {
    // The braces belong to the slot, so the name "options" does not match inside
    // "{folder_options}". It does match inside "${options}", so a shell script used as a template
    // has to write such a variable without braces.
    const std::string slot = "{" + std::string(name) + "}";
    // The search goes on behind the inserted value, so a value that holds its own slot can't make
    // this loop run forever.
    for (std::size_t at = out.find(slot); at != std::string::npos; at = out.find(slot, at + value.size()))
      out.replace(at, slot.size(), value);
  }
  return out;
}

// The slots of prose.hpp, filled from the code.
std::string filled(std::string_view text) {
  // Slots are filled while the text is still plain prose. Callers escape for roff afterwards, so
  // that the values are escaped along with the words around them.
  return fill(text, {{"expression_variable", std::string(corvel::EXPRESSION_VARIABLE)},
                     {"code_variable", std::string(corvel::CODE_VARIABLE)},
                     {"binary_variable", std::string(corvel::BINARY_REPOSITORY_VARIABLE)},
                     {"cran_variable", std::string(corvel::CRAN_VARIABLE)},
                     {"binary_default", corvel::build::DEFAULT_BINARY_REPOSITORY},
                     {"marker", std::string(corvel::PREVIOUS_COPY_MARKER)}});
}

// `text` broken into lines of at most `width` characters at its spaces (a longer word keeps a
// line of its own), each line after the first starting with `indent`.
std::string wrap(std::string_view text, std::size_t width, std::string_view indent = "") {
  std::string out;
  // Length of the line being built, in bytes and with its indent. Zero means that nothing stands
  // on it yet, so the next word goes down without a space before it.
  std::size_t line = 0;
  for (std::size_t at = 0; at < text.size();) {
    std::size_t end = text.find(' ', at);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(at, end - at);
    // The 1 is the space that would come before the word. With a width of 7, "aaa bbb ccc" first
    // gives 3 + 1 + 3 = 7, which fits, then 7 + 1 + 3 = 11, which doesn't, so "ccc" starts a new
    // line.
    if (line > 0 && line + 1 + word.size() > width) {
      out += "\n";
      out += indent;
      line = indent.size();
    } else if (line > 0) {
      out += " ";
      ++line;
    }
    out += word;
    line += word.size();
    // Steps over the space. After the last word this lands past the end of the text and ends the
    // loop.
    at = end + 1;
  }
  return out;
}

// `words` joined as a list is read: "a", "a and b", "a, b and c" (or with `last` for "and").
std::string join(const std::vector<std::string>& words, std::string_view last = "and") {
  std::string out;
  for (std::size_t i = 0; i < words.size(); ++i) {
    // The separator is written before a word, so the last word is the one that gets "and". An
    // empty list gives an empty string, and a single word comes back alone.
    if (i > 0) out += i + 1 == words.size() ? " " + std::string(last) + " " : ", ";
    out += words[i];
  }
  return out;
}

// Backticks are the prose's mark for code. The README keeps them as Markdown, while roff_inline
// turns them into bold, so one sentence serves both outputs.
std::string code(std::string_view text) { return "`" + std::string(text) + "`"; }

// --- the wording read off the option table -----------------------------------------------------

// The options of the table, without the standard help and version switches.
std::vector<OptionDoc> table_options(const std::vector<OptionDoc>& options) {
  std::vector<OptionDoc> table;
  // Only option_rules reads this shortened list. The manual page, the README's table and the
  // completions go through the full one and so do show the two switches.
  for (const OptionDoc& option : options)
    if (option.long_name != "--help" && option.long_name != "--version") table.push_back(option);
  return table;
}

// The rules of the command line, in the prose's marks: how values are written, which options
// may be given once and which repeat, which need another, which exclude each other.
std::string option_rules(const std::vector<OptionDoc>& options) {
  std::vector<std::string> once;
  std::vector<std::string> repeated;
  // Keyed by the partner option, so that all options that need the same partner share one
  // sentence. The sentences come out in alphabetical order of the partner, not in table order. The
  // keys are views still read after the loop's copied list is gone, so the text they view has to
  // outlive those copies.
  std::map<std::string_view, std::vector<std::string>> only_with;
  std::vector<std::string> exclusions;
  for (const OptionDoc& option : table_options(options)) {
    (option.repeatable ? repeated : once).push_back(code(option.long_name));
    if (!option.only_with.empty()) only_with[option.only_with].push_back(code(option.long_name));
    if (option.excludes.empty()) continue;
    std::vector<std::string> excluded;
    // Cuts the comma-separated list one name at a time: "--a,--b" gives "--a", then "--b", and
    // then the view is empty and the loop ends. Nothing is trimmed, so a space beside a comma
    // would end up inside the quoted name.
    for (std::string_view names = option.excludes; !names.empty();) {
      const std::size_t comma = names.find(',');
      excluded.push_back(code(names.substr(0, comma)));
      names = comma == std::string_view::npos ? std::string_view() : names.substr(comma + 1);
    }
    exclusions.push_back(code(option.long_name) + " with " + join(excluded, "or"));
  }
  std::string rules = std::string(docs::VALUE_RULE);
  // This sentence is written whatever the lists hold, so it counts on the table having at least
  // one option of each sort.
  rules +=
      " " + join(once) + " may each be given once; " + join(repeated) + " may be repeated, with one value each time.";
  for (const auto& [partner, names] : only_with)
    rules += " " + join(names) + (names.size() > 1 ? " work" : " works") + " only with " + code(partner) + ".";
  // The first exclusion opens the sentence, the others follow after semicolons, and the full stop
  // is added once behind the loop. The opening words speak of the CRAN repository only, so an
  // exclusion between options of another sort needs wording of its own here.
  for (std::size_t i = 0; i < exclusions.size(); ++i)
    rules += (i == 0 ? " Options that each choose the CRAN repository are refused together: " : "; ") + exclusions[i];
  if (!exclusions.empty()) rules += ".";
  return rules + " " + std::string(docs::REFUSAL_RULE);
}

// The details of prose.hpp that belong to `options`, in table order: the names of the options
// that share one (consecutive in the table), and that text.
std::vector<std::pair<std::vector<std::string_view>, std::string_view>> details(const std::vector<OptionDoc>& options) {
  std::vector<std::pair<std::vector<std::string_view>, std::string_view>> out;
  for (const OptionDoc& option : options) {
    const auto detail = docs::DETAILS.find(option.long_name);
    if (detail == docs::DETAILS.end()) continue;
    // Compares the address of the text, not its words: options share an entry only when their
    // details view the same stored string. Only the last group is looked at, but options without a
    // detail were skipped above, so one of those standing between two sharers does not part them.
    if (!out.empty() && out.back().second.data() == detail->second.data())
      out.back().first.push_back(option.long_name);
    else
      out.push_back({{option.long_name}, detail->second});
  }
  return out;
}

// Shown in the README's option reference. The manual page spells out its own synopsis in MAN_HEAD,
// with roff fonts, so a change to the form of the usage line has to be made in both places.
const std::string USAGE =
    std::string(corvel::PROGRAM_NAME) + " [OPTIONS] [" + std::string(corvel::PACKAGES_NAME) + "...]";

// --- the manual page ---------------------------------------------------------------------------

// `text` with the characters that mean something to roff escaped.
std::string roff_escape(std::string_view text) {
  std::string out;
  // One pass over the plain text, so the backslashes added here are not escaped in turn. Text must
  // go through once only: "-l" becomes "\-l", and a second pass would make that "\e\-l", which
  // prints the backslash. A dot or an apostrophe at the start of a line is left to roff().
  for (char c : text)
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  return out;
}

// Text in the prose's marks as roff, on one line: code in bold, a link as its text.
std::string roff_inline(std::string_view text) {
  std::string out;
  for (std::size_t at = 0; at < text.size();) {
    // Looked up only at an opening bracket. The first closing bracket counts, so the text of a
    // link can't hold brackets itself.
    const std::size_t close = text[at] == '[' ? text.find(']', at) : std::string_view::npos;
    if (text[at] == '`') {
      // Backticks must come in pairs, and the "](" of a link needs its closing parenthesis: the
      // next position is computed from the mark found, with no branch for a missing one. What
      // stands between backticks is escaped but not read for further marks, so "`--cd`" becomes
      // "\fB\-\-cd\fR".
      const std::size_t end = text.find('`', at + 1);
      out += "\\fB" + roff_escape(text.substr(at + 1, end - at - 1)) + "\\fR";
      at = end + 1;
    } else if (close != std::string_view::npos && text.substr(close, 2) == "](") {
      // Recursion, so that code within the text of a link still turns bold. The target between the
      // parentheses is dropped.
      out += roff_inline(text.substr(at + 1, close - at - 1));
      at = text.find(')', close) + 1;
    } else {
      // Also takes a "[" that opens no link, as in "[OPTIONS]", which is printed as it stands.
      out += roff_escape(text.substr(at, 1));
      ++at;
    }
  }
  return out;
}

// Running text in the prose's marks as roff lines, none of them starting with what roff would
// read as a request.
std::string roff(std::string_view text) {
  // Wrapping comes after the marks are turned into roff, so the 90 counts escapes too. It only
  // shapes the source lines, as roff fills the paragraph again when it prints.
  const std::string lines = wrap(roff_inline(text), 90);
  std::string out;
  for (std::size_t start = 0; start < lines.size();) {
    std::size_t end = lines.find('\n', start);
    if (end == std::string::npos) end = lines.size();
    // Has to come after wrapping, which decides which words start a line: a word such as ".zip"
    // may land there, and roff would take it for a request and drop it. The "\&" prints nothing
    // and takes no width, but keeps the dot from being first.
    if (lines[start] == '.' || lines[start] == '\'') out += "\\&";
    // Each line ends in a newline, the last one too, so callers can append the next macro
    // directly.
    out += lines.substr(start, end - start) + "\n";
    start = end + 1;
  }
  return out;
}

// A macro's argument: its quotes as roff's own character, so that they are not read as quoting.
std::string roff_argument(std::string_view text) {
  std::string out;
  // Escaping comes first. The other way round, the backslash of "\(dq" would itself be escaped,
  // and the page would show the characters of the escape in place of a quote.
  for (char c : roff_escape(text)) out += c == '"' ? std::string("\\(dq") : std::string(1, c);
  return out;
}

// The option's names and value as a term: "-l, --library LIBRARY", in roff.
std::string man_term(const OptionDoc& option) {
  std::string term;
  // The whole term stays on one line, because .TP takes exactly the next input line as its tag. It
  // starts with a font escape, so it needs no guard against a leading dot.
  if (!option.short_name.empty()) term += "\\fB" + roff_escape(option.short_name) + "\\fR, ";
  term += "\\fB" + roff_escape(option.long_name) + "\\fR";
  if (!option.value_name.empty()) term += " \\fI" + roff_escape(option.value_name) + "\\fR";
  return term;
}

// Already roff, so a value filled in must come escaped. The empty third argument of .TH is the
// date, left out of the page, so the same sources give the same page on any day. The text stops
// right after the DESCRIPTION heading, which man_page continues with the introduction.
constexpr std::string_view MAN_HEAD =
    ".TH CORVEL 1 \"\" \"corvel {version}\" \"User Commands\"\n"
    ".SH NAME\n"
    "corvel \\- install R packages by having R do the work\n"
    ".SH SYNOPSIS\n"
    ".B corvel\n"
    "[\\fIOPTIONS\\fR] [\\fIPACKAGES\\fR...]\n"
    ".SH DESCRIPTION\n";

std::string man_page(const std::vector<OptionDoc>& options) {
  std::string page = fill(MAN_HEAD, {{"version", roff_escape(corvel::PROGRAM_VERSION)}});
  page += roff(docs::INTRO);
  for (std::string_view paragraph : docs::HOW_IT_WORKS) page += ".PP\n" + roff(paragraph);

  page += ".SH OPTIONS\n" + roff(option_rules(options));
  page += ".TP\n.I " + roff_escape(corvel::PACKAGES_NAME) + "\n" + roff(std::string(corvel::PACKAGES_HELP) + ".");
  // Help texts in the table carry no full stop of their own: it is added here, while the README's
  // table shows them without one. A detail that follows has no macro before it, so it runs on in
  // the same paragraph. A detail shared by several options is repeated under each of them here,
  // unlike in the README, where details() groups them.
  for (const OptionDoc& option : options) {
    page += ".TP\n" + man_term(option) + "\n" + roff(std::string(option.help) + ".");
    if (auto detail = docs::DETAILS.find(option.long_name); detail != docs::DETAILS.end()) page += roff(detail->second);
  }

  page += ".SH EXIT STATUS\n";
  for (const docs::ExitCode& exit : docs::exit_codes()) {
    // An entry that starts with a digit is set in bold as a literal code, and one that starts
    // otherwise is taken as words and set in the plain font. The cast is needed because isdigit is
    // undefined for negative values, which a plain char may have.
    const bool number = std::isdigit(static_cast<unsigned char>(exit.code[0])) != 0;
    page += ".TP\n" + (number ? ".B " + exit.code : roff_escape(exit.code)) + "\n" + roff(exit.meaning);
  }

  page += ".SH ENVIRONMENT\n";
  for (const docs::Variable& variable : docs::ENVIRONMENT)
    page += ".TP\n.B " + roff_argument(filled(variable.name)) + "\n" + roff(filled(variable.meaning));
  page += ".PP\n" + roff(docs::OTHER_VARIABLES);

  page += ".SH FILES\n.TP\n.I " + roff_argument(filled(docs::MARKER_PATH)) + "\n" + roff(docs::MARKER_FILE);

  page += ".SH EXAMPLES\n";
  for (const corvel::Example& example : corvel::EXAMPLES) {
    // Comparing addresses tells the first example without a counter. It needs no .PP, since the
    // section heading already starts a paragraph.
    if (&example != corvel::EXAMPLES.data()) page += ".PP\n";
    // The description goes in as running text, then the command as an indented bold line of its
    // own between .RS and .RE. The command goes through roff_argument because it may hold quotes,
    // which .B would otherwise use up as quoting.
    page += roff(std::string(example.what) + ":") + ".PP\n.RS\n.B " + roff_argument(example.command) + "\n.RE\n";
  }
  return page + ".SH SEE ALSO\n.BR Rscript (1),\n.BR R (1)\n";
}

// --- the README's parts ------------------------------------------------------------------------

constexpr std::size_t README_WIDTH = 96;

std::string paragraphs(const std::vector<std::string_view>& texts) {
  std::string out;
  // The blank line goes between paragraphs only. The result ends without a newline, like every
  // other README part, because fill_readme adds one. A line break within a code span or the text
  // of a link does no harm, as Markdown reads it as a space.
  for (std::string_view text : texts) out += (out.empty() ? "" : "\n\n") + wrap(text, README_WIDTH);
  return out;
}

std::string markdown_examples() {
  std::size_t column = 0;
  // Two more than the longest command, so that each line has at least two spaces before its "#"
  // and the subtraction below can't go under zero. If the longest command has 20 characters, the
  // column is 22, and a command of 12 is padded with 10 spaces.
  for (const corvel::Example& example : corvel::EXAMPLES) column = std::max(column, example.command.size() + 2);
  std::string out = "```sh\n";
  for (const corvel::Example& example : corvel::EXAMPLES)
    out += std::string(example.command) + std::string(column - example.command.size(), ' ') + "# " +
           std::string(example.what) + "\n";
  return out + "```";
}

// The option reference: the usage, the table that --help prints, the rules and the details.
std::string markdown_options(const std::vector<OptionDoc>& options) {
  std::string out = "```\n" + USAGE + "\n```\n\n| option | meaning |\n|---|---|\n";
  // Table cells are written as they come, without escaping, so a help text must not hold a "|",
  // which would start another cell.
  out += "| " + code(corvel::PACKAGES_NAME) + " | " + std::string(corvel::PACKAGES_HELP) + " |\n";
  for (const OptionDoc& option : options) {
    std::string names = option.short_name.empty() ? "" : code(option.short_name) + ", ";
    names +=
        code(std::string(option.long_name) + (option.value_name.empty() ? "" : " " + std::string(option.value_name)));
    out += "| " + names + " | " + std::string(option.help) + " |\n";
  }
  // The empty line in front ends the Markdown table. Without it the rules would be read as one
  // more row.
  out +=
      "\n" + wrap("The table is the help that `corvel --help` prints. " + option_rules(options), README_WIDTH) + "\n";
  for (const auto& [names, text] : details(options)) {
    std::vector<std::string> written;
    for (std::string_view name : names) written.push_back(code(name));
    // The 2 taken off the width is the "- ", which wrap does not see. On later lines wrap counts
    // the indent itself, and those two spaces keep the text inside the list item. After the rules
    // the leading newline makes an empty line, and after another item it only ends that item's
    // line.
    out += "\n- " + wrap(join(written) + ": " + std::string(text), README_WIDTH - 2, "  ");
  }
  return out;
}

std::string markdown_exit_codes() {
  std::string out = "| code | when |\n|---|---|\n";
  for (const docs::ExitCode& exit : docs::exit_codes())
    out += "| " + exit.code + " | " + std::string(exit.meaning) + " |\n";
  // Drops the newline of the last row, since fill_readme puts one behind each part.
  out.pop_back();
  return out;
}

std::map<std::string, std::string> readme_parts(const std::vector<OptionDoc>& options) {
  // The keys are the names used in the README's marks. fill_readme insists that each occurs
  // exactly once, so a part added here also needs its pair of marks in the README.
  return {{"intro", wrap(docs::INTRO, README_WIDTH)},
          {"how-it-works", paragraphs(docs::HOW_IT_WORKS)},
          {"examples", markdown_examples()},
          {"options", markdown_options(options)},
          {"exit-codes", markdown_exit_codes()}};
}

// Also the beginning of PART_END. An end mark with no part before it is thus found as a start
// named "end" and refused as an unknown part, and for the same reason no part may be called "end".
constexpr std::string_view PART_START = "<!-- gen_docs: ";
// The newline is part of the mark, here and in PART_END, so each mark has to be the last thing on
// its line, and that line has to end in a bare line feed.
constexpr std::string_view PART_START_END = " -->\n";
constexpr std::string_view PART_END = "<!-- gen_docs: end -->\n";

// `readme` with each of `parts` written anew between its marks, or what is wrong with the marks.
std::expected<std::string, std::string> fill_readme(std::string_view readme,
                                                    const std::map<std::string, std::string>& parts) {
  std::string out;
  std::map<std::string, int> seen;
  // Here at is the first character of the README that is neither copied nor replaced yet. Each
  // round copies the text up to and including a start mark, writes the new part and its end mark,
  // and moves at behind the old end mark.
  for (std::size_t at = 0;;) {
    const std::size_t start = readme.find(PART_START, at);
    if (start == std::string_view::npos) {
      out += readme.substr(at);
      break;
    }
    const std::size_t name_end = readme.find(PART_START_END, start);
    if (name_end == std::string_view::npos) return std::unexpected("a gen_docs mark without its end");
    const std::string name(readme.substr(start + PART_START.size(), name_end - start - PART_START.size()));
    const auto part = parts.find(name);
    if (part == parts.end()) return std::unexpected("no part named '" + name + "'");
    // Takes the next end mark, whichever part it was meant for. If part a lacks its end and part b
    // follows, the end of b is found and b is swallowed. The count below then reports that b
    // appears 0 times.
    const std::size_t end = readme.find(PART_END, name_end);
    if (end == std::string_view::npos) return std::unexpected("part '" + name + "' does not end");
    out += readme.substr(at, name_end + PART_START_END.size() - at);
    // The old content between the marks is never copied. The marks themselves are kept, so the
    // result can be filled again, and with the same parts it comes out unchanged.
    out += part->second + "\n" + std::string(PART_END);
    at = end + PART_END.size();
    ++seen[name];
  }
  // Catches parts that are missing as well as parts marked twice. Looking up a name that was not
  // seen creates its counter at 0, which is why the map can't be const.
  for (const auto& [name, text] : parts)
    if (seen[name] != 1)
      return std::unexpected("part '" + name + "' must appear once, not " + std::to_string(seen[name]) + " times");
  return out;
}

// --- the shell completions ---------------------------------------------------------------------

constexpr std::string_view BASH_COMPLETION =
    R"bash(# bash completion for corvel, written from its option table when corvel is built.

# The file of R's CRAN mirrors that R ships (R.home("doc")/CRAN_mirrors.csv), found without
# starting R where that can be done: R's shell front end names its doc folder near its top.
_corvel_mirror_file() {
    local folders=() front line home= doc= count=0 folder
    [[ -n ${R_DOC_DIR:-} ]] && folders+=("$R_DOC_DIR")
    [[ -n ${R_HOME:-} ]] && folders+=("$R_HOME/doc")
    if front=$(type -P R); then
        while IFS= read -r line && ((count++ < 80)); do
            case $line in
                R_HOME_DIR=/*) home=${line#R_HOME_DIR=} ;;
                R_DOC_DIR=*) doc=${line#R_DOC_DIR=} ;;
            esac
        done < "$front"
        doc=${doc//'${R_HOME_DIR}'/$home}
        doc=${doc//'${R_HOME}'/$home}
        [[ -n $doc ]] && folders+=("$doc")
        [[ -n $home ]] && folders+=("$home/doc")
    fi
    for folder in "${folders[@]}"; do
        [[ -r $folder/CRAN_mirrors.csv ]] && { printf '%s\n' "$folder/CRAN_mirrors.csv"; return 0; }
    done
    # Last, R itself, which takes a moment to start.
    folder=$(Rscript -e 'cat(R.home("doc"))' 2>/dev/null) && [[ -r $folder/CRAN_mirrors.csv ]] &&
        printf '%s\n' "$folder/CRAN_mirrors.csv"
}

# The countries of R's mirror list, read once in a shell.
_corvel_countries() {
    if [[ -z ${_corvel_country_list+set} ]]; then
        _corvel_country_list=()
        local file line country field='("([^"]|"")*"|[^,]*)'
        local -A seen=()
        file=$(_corvel_mirror_file)
        if [[ -n $file ]]; then
            # Name, Country, ...: a field in double quotes may hold commas, and "" for a quote.
            while IFS= read -r line; do
                line=${line%$'\r'}
                [[ $line =~ ^$field,$field ]] || continue
                country=${BASH_REMATCH[3]}
                if [[ $country == \"* ]]; then
                    country=${country:1:${#country}-2}
                    country=${country//\"\"/\"}
                fi
                [[ -z $country || $country == Country || -n ${seen[$country]+set} ]] && continue
                seen[$country]=1
                _corvel_country_list+=("$country")
            done < "$file"
        fi
    fi
    # As typed: after an opening quote the shell quotes what it inserts, else spaces are escaped.
    local typed=$1 quoted= country
    if [[ $typed == [\"\']* ]]; then
        quoted=1
        typed=${typed:1}
    fi
    typed=${typed//\\ / }
    for country in "${_corvel_country_list[@]}"; do
        [[ ${country,,} == "${typed,,}"* ]] || continue
        if [[ -n $quoted ]]; then
            COMPREPLY+=("$country")
        else
            COMPREPLY+=("${country// /\\ }")
        fi
    done
}

# Files and folders that start with `$1`; with a second argument, only folders and the files
# whose names end as a local package's do.
_corvel_paths() {
    local typed=${1//\\ / } path
    compopt -o filenames 2>/dev/null || true
    while IFS= read -r path; do
        if [[ -n ${2:-} && ! -d ${path/#\~/$HOME} ]]; then
            case $path in *.tar.gz | *.tgz | *.zip) ;; *) continue ;; esac
        fi
        COMPREPLY+=("$path")
    done < <(compgen -f -- "$typed")
}

_corvel() {
    local cur=${COMP_WORDS[COMP_CWORD]} prev=
    ((COMP_CWORD > 0)) && prev=${COMP_WORDS[COMP_CWORD - 1]}
    # --library=DIR: bash splits the word at the '='.
    if [[ $cur == = ]]; then
        cur=
    elif [[ $prev == = ]] && ((COMP_CWORD > 1)); then
        prev=${COMP_WORDS[COMP_CWORD - 2]}
    fi
    COMPREPLY=()
    case $prev in
        {folder_options})
            compopt -o filenames 2>/dev/null || true
            mapfile -t COMPREPLY < <(compgen -d -- "${cur//\\ / }")
            return 0 ;;
        {file_options})
            _corvel_paths "$cur"
            return 0 ;;
        {country_options})
            _corvel_countries "$cur"
            return 0 ;;
        {value_options})
            return 0 ;;
    esac
    # After --, every word is a package.
    local i options=1
    for ((i = 1; i < COMP_CWORD; i++)); do
        [[ ${COMP_WORDS[i]} == -- ]] && options=
    done
    if [[ -n $options && $cur == -* ]]; then
        mapfile -t COMPREPLY < <(compgen -W '{options}' -- "$cur")
    elif [[ $cur == */* || $cur == .* || $cur == \~* ]]; then
        # A package word that looks like a path: a local package file or folder.
        _corvel_paths "$cur" packages
    fi
    return 0
}
complete -F _corvel corvel
)bash";

// Which options a list of names takes: all of them, or those whose value is of one kind.
struct Selection {
  bool all;
  // Read only when all is false.
  corvel::ValueKind kind;
};
// The kind has no effect here; it only completes the initializer.
constexpr Selection ALL{true, corvel::ValueKind::text};

// The short and long names of the options that `selection` takes, `separator` between them.
std::string names(const std::vector<OptionDoc>& options, Selection selection, std::string_view separator) {
  std::string out;
  for (const OptionDoc& option : options) {
    // A switch takes no value, so it is in no list for a kind, whatever its value_kind says.
    const bool value = !option.value_name.empty();
    if (!selection.all && (!value || option.value_kind != selection.kind)) continue;
    for (std::string_view name : {option.short_name, option.long_name}) {
      if (name.empty()) continue;
      // Written only between names, and missing short names are skipped above, so no separator
      // stands at either end: "-l|--library" is ready for use as a case pattern.
      if (!out.empty()) out += separator;
      out += name;
    }
  }
  return out;
}

std::string bash_completion(const std::vector<OptionDoc>& options) {
  // A case pattern with no name in it must match nothing.
  auto pattern = [&](corvel::ValueKind kind) {
    std::string list = names(options, {false, kind}, "|");
    return list.empty() ? std::string("--corvel-no-option-") : list;
  };
  // The first four slots are case patterns joined by "|", while "options" goes between single
  // quotes as the word list of compgen, which splits it at spaces. Options with a plain text value
  // get a branch that offers nothing, so their values are not completed as package paths.
  return fill(BASH_COMPLETION, {{"folder_options", pattern(corvel::ValueKind::folder)},
                                {"file_options", pattern(corvel::ValueKind::file)},
                                {"country_options", pattern(corvel::ValueKind::country)},
                                {"value_options", pattern(corvel::ValueKind::text)},
                                {"options", names(options, ALL, " ")}});
}

// The completer takes as the current option either the part before "=" in the typed word or the
// last command element that ends before the cursor, and the option's kind decides what is offered.
// The country list is set to an empty array before the search, so a search that finds nothing is
// remembered too and not repeated in that session. The "{options}" slot stands at the start of a
// line because each row brings its own indent and newline.
constexpr std::string_view POWERSHELL_COMPLETION =
    R"ps(# PowerShell completion for corvel, written from its option table when corvel is built.
# Load it from your profile ($PROFILE):  . C:\path\to\corvel-completion.ps1

# The countries of R's list of CRAN mirrors, from the file that R ships (doc\CRAN_mirrors.csv
# in R's home), read once in a session. Global, as the completer runs outside this file.
function global:Get-CorvelCountries {
    if ($null -ne $global:CorvelCountries) { return $global:CorvelCountries }
    $global:CorvelCountries = @()
    $folders = @()
    if ($env:R_HOME) { $folders += Join-Path $env:R_HOME 'doc' }
    # Where R's installer records R, then the Rscript on PATH (R_HOME\bin or R_HOME\bin\x64).
    foreach ($key in 'HKCU:\SOFTWARE\R-core\R64', 'HKCU:\SOFTWARE\R-core\R', 'HKLM:\SOFTWARE\R-core\R64',
                     'HKLM:\SOFTWARE\R-core\R') {
        $installed = (Get-ItemProperty -Path $key -Name InstallPath -ErrorAction SilentlyContinue).InstallPath
        if ($installed) { $folders += Join-Path $installed 'doc' }
    }
    $rscript = Get-Command -Name Rscript -CommandType Application -ErrorAction SilentlyContinue |
        Select-Object -First 1
    if ($rscript) {
        $bin = Split-Path -Parent $rscript.Source
        $folders += Join-Path (Split-Path -Parent $bin) 'doc'
        $folders += Join-Path (Split-Path -Parent (Split-Path -Parent $bin)) 'doc'
    }
    foreach ($folder in $folders) {
        $file = Join-Path $folder 'CRAN_mirrors.csv'
        if (Test-Path -LiteralPath $file) {
            $global:CorvelCountries = @(Import-Csv -LiteralPath $file -Encoding UTF8 |
                ForEach-Object { $_.Country } | Where-Object { $_ } | Sort-Object -Unique)
            return $global:CorvelCountries
        }
    }
    # Last, R itself, which takes a moment to start.
    if ($rscript) {
        $folder = & $rscript.Source -e 'cat(R.home(''doc''))' 2>$null
        $file = if ($folder) { Join-Path $folder 'CRAN_mirrors.csv' }
        if ($file -and (Test-Path -LiteralPath $file)) {
            $global:CorvelCountries = @(Import-Csv -LiteralPath $file -Encoding UTF8 |
                ForEach-Object { $_.Country } | Where-Object { $_ } | Sort-Object -Unique)
        }
    }
    return $global:CorvelCountries
}

# `$text` as one word on a command line: in single quotes when it holds a space.
function global:ConvertTo-CorvelWord([string]$text) {
    if ($text -match '[\s''"`$;,(){}@&|<>#]') { return "'" + $text.Replace("'", "''") + "'" }
    return $text
}

Register-ArgumentCompleter -Native -CommandName corvel, corvel.exe -ScriptBlock {
    param($wordToComplete, $commandAst, $cursorPosition)
    $folderOptions = @({folder_options})
    $fileOptions = @({file_options})
    $countryOptions = @({country_options})
    $word = "$wordToComplete"
    # The option whose value is typed: joined to it with '=', or the word before.
    $option = $null
    $joined = ''
    if ($word -match '^(--[^=]+)=(.*)$') {
        $option = $Matches[1]
        $joined = $option + '='
        $word = $Matches[2]
    } elseif (-not $word.StartsWith('-')) {
        foreach ($element in $commandAst.CommandElements) {
            if ($element.Extent.EndOffset -lt $cursorPosition) { $option = $element.Extent.Text }
        }
    }
    $typed = $word.Trim("'", '"')
    if ($countryOptions -contains $option) {
        foreach ($country in Get-CorvelCountries) {
            if ($country.StartsWith($typed, [System.StringComparison]::OrdinalIgnoreCase)) {
                $text = $joined + (ConvertTo-CorvelWord $country)
                [System.Management.Automation.CompletionResult]::new($text, $country, 'ParameterValue', $country)
            }
        }
        return
    }
    if ($folderOptions -contains $option -or $fileOptions -contains $option) {
        # The folder part as typed, then each name in that folder that starts with the rest.
        $cut = $typed.LastIndexOfAny([char[]]'\/') + 1
        $folder = $typed.Substring(0, $cut)
        $items = Get-ChildItem -Path ($typed + '*') -Force -ErrorAction SilentlyContinue
        if ($folderOptions -contains $option) { $items = $items | Where-Object { $_.PSIsContainer } }
        foreach ($item in $items) {
            $text = $joined + (ConvertTo-CorvelWord ($folder + $item.Name))
            $kind = if ($item.PSIsContainer) { 'ProviderContainer' } else { 'ProviderItem' }
            [System.Management.Automation.CompletionResult]::new($text, $item.Name, $kind, $item.FullName)
        }
        return
    }
    # Anything else but an option is left to PowerShell, which completes paths.
    if (-not "$wordToComplete".StartsWith('-') -or $joined) { return }
    $options = @(
{options}    )
    foreach ($option in $options) {
        if ($option[0].StartsWith($wordToComplete, [System.StringComparison]::Ordinal)) {
            [System.Management.Automation.CompletionResult]::new(
                $option[0], $option[0], 'ParameterName', $option[1])
        }
    }
}
)ps";

// `text` as a single-quoted PowerShell string.
std::string powershell_string(std::string_view text) {
  std::string out = "'";
  // Within single quotes PowerShell expands neither "$" nor backticks, so the quote is the only
  // character to care for: "R's" becomes 'R''s'.
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string powershell_completion(const std::vector<OptionDoc>& options) {
  std::string rows;
  for (const OptionDoc& option : options) {
    std::string help(option.help);
    // The value's name goes before the help, so that the tooltip also tells what the option
    // expects.
    if (!option.value_name.empty()) help = std::string(option.value_name) + ": " + help;
    for (std::string_view name : {option.long_name, option.short_name}) {
      if (name.empty()) continue;
      // Each name gets a row of its own, a pair of name and tooltip that the script reads as
      // $option[0] and $option[1]. The comma in front wraps the pair in another array. Without it
      // PowerShell would unroll the pairs into one flat list of strings.
      rows += "        ,@(" + powershell_string(name) + ", " + powershell_string(help) + ")\n";
    }
  }
  // The names of the options of `kind`, as the items of a PowerShell list.
  auto list = [&](corvel::ValueKind kind) {
    std::string items;
    for (const OptionDoc& option : options) {
      if (option.value_name.empty() || option.value_kind != kind) continue;
      for (std::string_view name : {option.short_name, option.long_name}) {
        if (name.empty()) continue;
        if (!items.empty()) items += ", ";
        items += powershell_string(name);
      }
    }
    return items;
  };
  // By alphabetical order "options" is filled last, so the help texts in its rows are not searched
  // for the other slots, even if they hold braces.
  return fill(POWERSHELL_COMPLETION, {{"options", rows},
                                      {"folder_options", list(corvel::ValueKind::folder)},
                                      {"file_options", list(corvel::ValueKind::file)},
                                      {"country_options", list(corvel::ValueKind::country)}});
}

// --- files -------------------------------------------------------------------------------------

bool write_file(const std::string& path, const std::string& content) {
  // Binary mode: the same bytes on every build host.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  // Empty content counts as written, since 0 equals 0.
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  // The close comes first in the condition so that it also runs after a short write. Its result
  // matters, because buffered bytes may reach the disk only now, and a full disk would show up
  // here.
  return std::fclose(file) == 0 && written;
}

std::optional<std::string> read_file(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  // Nothing is returned only when the file can't be opened. An empty file gives an empty string,
  // which fill_readme then refuses for its missing parts.
  if (!file) return std::nullopt;
  std::ostringstream text;
  text << file.rdbuf();
  return text.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::fputs("usage: gen_docs OUTPUT_FOLDER [README]\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<OptionDoc> options = corvel::option_docs();
  // All contents are made in memory before the first file is written, so a README with wrong marks
  // ends the run with the output folder untouched.
  std::vector<std::pair<std::string, std::string>> files = {
      {"corvel.1", man_page(options)},
      {"corvel.bash", bash_completion(options)},
      {"corvel-completion.ps1", powershell_completion(options)},
  };
  if (argc == 3) {
    const std::optional<std::string> readme = read_file(argv[2]);
    if (!readme) {
      std::fprintf(stderr, "gen_docs: cannot read %s\n", argv[2]);
      return 1;
    }
    auto written = fill_readme(*readme, readme_parts(options));
    if (!written) {
      std::fprintf(stderr, "gen_docs: %s: %s\n", argv[2], written.error().c_str());
      return 1;
    }
    // The copy is called README.md whatever the name of the file that was read, and it goes into
    // the output folder like the other files.
    files.push_back({"README.md", *written});
  }
  // Stops at the first file that fails, leaving those already written in place. The folder has to
  // exist beforehand, since opening a file for writing does not create it.
  for (const auto& [name, content] : files) {
    if (!write_file(folder + "/" + name, content)) {
      std::fprintf(stderr, "gen_docs: cannot write %s/%s\n", folder.c_str(), name.c_str());
      return 1;
    }
  }
  return 0;
}
