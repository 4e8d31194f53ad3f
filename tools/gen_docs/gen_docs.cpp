// Writes the manual page and the shell completions from the option table that makes --help,
// so that an option added there appears in all of them with no second edit.
//   gen_docs OUTPUT_FOLDER   writes corvel.1, corvel.bash and corvel-completion.ps1
// Only the wording that --help has no room for is kept here, and none of it is required.
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "build_config.hpp"
#include "cli/command_line.hpp"
#include "r/rscript.hpp"
#include "script/install_script.hpp"
#include "script/linux_binaries.hpp"

namespace {

using corvel::OptionDoc;

constexpr std::string_view GIT_SOURCE_DETAIL =
    "The value names the repository, then any folders inside it that hold the package, then an optional "
    "tag, branch or commit: owner/repo, owner/repo/pkg, owner/repo@v1.2.0. OWNER, REPO and each SUBDIR hold "
    "only ASCII letters, digits, '.', '_' and '-'; REF follows git's rules for ref names, with the same "
    "characters and '/'. Anything else is refused, since remotes hands these values to git through the shell. "
    "The package is installed with remotes::install_git, and remotes itself is installed first when it is "
    "missing.";

// The longer wording of an option, by its long name; an option without one shows its help line.
const std::map<std::string_view, std::string_view> DETAILS{
    {"--country",
     "corvel asks R for its list of CRAN mirrors, ranks them by a case-insensitive match on name, "
     "country and city (then a fuzzy match for near misses), and lists up to ten. On a terminal it asks "
     "for a number, Enter taking the first; otherwise, or when one mirror matches, it takes the first. "
     "Only https mirrors are offered. A text equal to a mirror's name, country or city, or a common "
     "name of its country (United Kingdom, United States, South Korea, ...), ranks above partial and "
     "fuzzy matches; when the mirrors it names all serve plain http, that is an error."},
    {"--binary",
     "On Linux the CRAN repository becomes the binary package service's repository for this "
     "distribution (read from /etc/os-release), and every download tells the service which R asks. A "
     "distribution the service builds nothing for gets a warning and the source repository."},
    {"--r-repos",
     "The repos option as R's start-up files (Rprofile.site, .Rprofile) leave it takes the place of the "
     "default CRAN repository; its @CRAN@ placeholder, or an empty setting, becomes the default one."},
    {"--library",
     "A library that does not exist yet is created, with its parents. Without it, the installs go to "
     "R's first library when that is writable, else to the personal library (R_LIBS_USER), which is "
     "created when missing."},
    {"--github", GIT_SOURCE_DETAIL},
    {"--gitlab", GIT_SOURCE_DETAIL},
    {"--bitbucket", GIT_SOURCE_DETAIL},
    {"--codeberg", GIT_SOURCE_DETAIL},
    {"--url",
     "The repository is listed ahead of the CRAN one (the default repository, or the mirror chosen "
     "with --country). Only the first --url is used; later ones are accepted and ignored."},
    {"--cran",
     "The repository is used wherever the default one would be: alone, in place of R's @CRAN@ "
     "placeholder with --r-repos, and for the remotes bootstrap. With none, the run installs from its "
     "--url, --bioc or --r-repos repositories alone (a lockfile's repositories are left out too), and "
     "without any of them the command line is refused. Refused with --country and --binary. A "
     "repository URL, here and with --url, is an http, https or file URL of the repository's root; a "
     "URL of its src/contrib or bin folder is refused with the root to write instead."},
    {"--jobs",
     "Passed to R as Ncpus, to install.packages, update.packages and the dependencies of each git "
     "install."},
    {"--skip-installed",
     "Requested CRAN packages already in the target library are left as they are; the check that "
     "every requested package is installed still covers them."},
    {"--print",
     "The expression is written to standard output followed by one line feed, and nothing is "
     "installed. With --country the mirror is still chosen first, since the expression names it."},
};

// `text` with the characters that mean something to roff escaped, as running text.
std::string roff(std::string_view text) {
  std::string out;
  for (char c : text)
    if (c == '\\')
      out += "\\e";
    else if (c == '-')
      out += "\\-";
    else
      out += c;
  // A line that starts with a dot or an apostrophe would be read as a request.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

// The option's names and value as a term: "-l, --library LIBRARY", in roff.
std::string man_term(const OptionDoc& option) {
  std::string term;
  if (!option.short_name.empty()) term += "\\fB" + roff(option.short_name) + "\\fR, ";
  term += "\\fB" + roff(option.long_name) + "\\fR";
  if (!option.value_name.empty()) term += " \\fI" + roff(option.value_name) + "\\fR";
  return term;
}

constexpr std::string_view MAN_HEAD =
    ".TH CORVEL 1 \"\" \"corvel {version}\" \"User Commands\"\n"
    ".SH NAME\n"
    "corvel \\- install R packages by having R do the work\n"
    ".SH SYNOPSIS\n"
    ".B corvel\n"
    "[\\fIOPTIONS\\fR] [\\fIPACKAGES\\fR...]\n"
    ".SH DESCRIPTION\n"
    "{about}.\n"
    ".PP\n"
    "From its command line corvel writes one R expression and runs\n"
    ".B Rscript \\-e\n"
    "with it, with corvel's own standard input, output and error, so R prints its own progress;\n"
    "then it ends with R's exit status.\n"
    "It installs CRAN packages from the default repository, from a mirror chosen by country or\n"
    "city, or from a repository named with \\fB\\-\\-url\\fR; packages from GitHub, GitLab,\n"
    "Bitbucket and Codeberg repositories through the R package remotes; and updates the\n"
    "installed packages first when asked.\n"
    "corvel does no package work itself and keeps no state: every file is written by R.\n"
    ".PP\n"
    "After the expression has run, it checks that every requested package is installed in the\n"
    "target library, and stops R with an error naming those that are not, so that a failed\n"
    "install never ends with status 0.\n"
    ".PP\n"
    "An option's value is the next word, or is joined to it (\\fB\\-\\-library=\\fR\\fILIB\\fR,\n"
    "\\fB\\-l\\fR\\fILIB\\fR, \\fB\\-j4\\fR).\n"
    "After \\fB\\-\\-\\fR every word is a package name.\n"
    ".SH OPTIONS\n"
    ".TP\n"
    ".I PACKAGES\n"
    "CRAN packages to install, in order.\n";

constexpr std::string_view MAN_TAIL =
    ".SH EXIT STATUS\n"
    ".TP\n"
    ".B 0\n"
    "R ran the expression and ended with status 0; or help, version or (with \\fB\\-\\-print\\fR)\n"
    "the expression was printed.\n"
    ".TP\n"
    ".B 1\n"
    "corvel failed and wrote one \\fBError:\\fR line on standard error (nothing to install with\n"
    "\\fB\\-\\-library\\fR, no mirror matched, \\fBRscript\\fR not found, ...).\n"
    ".TP\n"
    ".B 2\n"
    "The command line was refused, before R was started; the reason and the usage go to standard\n"
    "error.\n"
    ".TP\n"
    ".B 101\n"
    "Internal failure, such as standard output going to a pipe whose reader has gone.\n"
    ".TP\n"
    ".B 128 + \\fIn\\fP\n"
    "R was ended by signal \\fIn\\fR.\n"
    ".TP\n"
    "any other\n"
    "R ended with this status; it is passed on unchanged.\n"
    "R itself ends with status 1 when the expression fails, a package that was not installed\n"
    "included.\n"
    ".SH ENVIRONMENT\n"
    ".TP\n"
    ".B PATH\n"
    "Where corvel looks for \\fBRscript\\fR.\n"
    "On Windows, when PATH has no \\fBRscript.exe\\fR, corvel reads where R's installer recorded\n"
    "R, in the registry keys SOFTWARE\\eR\\-core\\eR and SOFTWARE\\eR\\-core\\eR64.\n"
    ".TP\n"
    ".B {expression_variable}\n"
    "Set in R's environment, and in R's only, when the expression is too long for R's\n"
    "\\fB\\-e\\fR (10,000 bytes), or on Linux and macOS holds a character that R's shell front end\n"
    "would change: R then reads the expression from it and removes it.\n"
    ".TP\n"
    ".B {cran_variable}\n"
    "The CRAN repository in place of the default one, as \\fB\\-\\-cran\\fR sets it (which wins):\n"
    "a repository URL, or \\fBnone\\fR to leave CRAN out. Empty counts as unset.\n"
    ".TP\n"
    ".B {binary_variable}\n"
    "With \\fB\\-\\-binary\\fR on Linux, the base URL of the binary package service in place of\n"
    "{binary_default}, such as a company's own Posit Package Manager.\n"
    ".TP\n"
    ".B R_LIBS_USER\n"
    "Read by the expression that R runs: without \\fB\\-\\-library\\fR, when R's first library is\n"
    "not writable, the packages go to this personal library, created when missing.\n"
    ".PP\n"
    "Everything else in the environment reaches R unchanged.\n"
    ".SH FILES\n"
    ".TP\n"
    ".I LIBRARY/PACKAGE/{marker}PID\\-SESSION\n"
    "Put by the expression into the previous copy of each requested package just before the\n"
    "install, and removed again at the end: a copy that still has it afterwards is the old one,\n"
    "kept or put back by R, and counts as not installed.\n"
    ".SH EXAMPLES\n"
    "{examples}"
    ".SH SEE ALSO\n"
    ".BR Rscript (1),\n"
    ".BR R (1)\n";

// `text` with each "{name}" replaced by its value in `values`.
std::string fill(std::string_view text, const std::map<std::string_view, std::string>& values) {
  std::string out(text);
  for (const auto& [name, value] : values) {
    const std::string slot = "{" + std::string(name) + "}";
    for (std::size_t at = out.find(slot); at != std::string::npos; at = out.find(slot, at + value.size()))
      out.replace(at, slot.size(), value);
  }
  return out;
}

// The help's examples: each purpose as a paragraph, with its command indented under it.
std::string man_examples() {
  std::string text;
  for (const corvel::Example& example : corvel::EXAMPLES) {
    if (!text.empty()) text += ".PP\n";
    // A double quote would group the words of the request's arguments.
    std::string command = roff(example.command);
    for (std::size_t at = command.find('"'); at != std::string::npos; at = command.find('"', at))
      command.replace(at, 1, "\\(dq");
    text += roff(example.what) + ":\n.PP\n.RS\n.B " + command + "\n.RE\n";
  }
  return text;
}

std::string man_page(const std::vector<OptionDoc>& options) {
  std::string page = fill(MAN_HEAD, {{"version", roff(corvel::PROGRAM_VERSION)}, {"about", roff(corvel::ABOUT)}});
  for (const OptionDoc& option : options) {
    page += ".TP\n" + man_term(option) + "\n" + roff(option.help) + ".\n";
    if (auto detail = DETAILS.find(option.long_name); detail != DETAILS.end()) page += roff(detail->second) + "\n";
  }
  return page + fill(MAN_TAIL, {{"expression_variable", roff(corvel::EXPRESSION_VARIABLE)},
                                {"binary_variable", roff(corvel::BINARY_REPOSITORY_VARIABLE)},
                                {"cran_variable", roff(corvel::CRAN_VARIABLE)},
                                {"examples", man_examples()},
                                {"binary_default", roff(corvel::build::DEFAULT_BINARY_REPOSITORY)},
                                {"marker", roff(corvel::PREVIOUS_COPY_MARKER)}});
}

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
  corvel::ValueKind kind;
};
constexpr Selection ALL{true, corvel::ValueKind::text};

// The short and long names of the options that `selection` takes, `separator` between them.
std::string names(const std::vector<OptionDoc>& options, Selection selection, std::string_view separator) {
  std::string out;
  for (const OptionDoc& option : options) {
    const bool value = !option.value_name.empty();
    if (!selection.all && (!value || option.value_kind != selection.kind)) continue;
    for (std::string_view name : {option.short_name, option.long_name}) {
      if (name.empty()) continue;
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
  return fill(BASH_COMPLETION, {{"folder_options", pattern(corvel::ValueKind::folder)},
                                {"file_options", pattern(corvel::ValueKind::file)},
                                {"country_options", pattern(corvel::ValueKind::country)},
                                {"value_options", pattern(corvel::ValueKind::text)},
                                {"options", names(options, ALL, " ")}});
}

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
  for (char c : text) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

std::string powershell_completion(const std::vector<OptionDoc>& options) {
  std::string rows;
  for (const OptionDoc& option : options) {
    std::string help(option.help);
    if (!option.value_name.empty()) help = std::string(option.value_name) + ": " + help;
    for (std::string_view name : {option.long_name, option.short_name}) {
      if (name.empty()) continue;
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
  return fill(POWERSHELL_COMPLETION, {{"options", rows},
                                      {"folder_options", list(corvel::ValueKind::folder)},
                                      {"file_options", list(corvel::ValueKind::file)},
                                      {"country_options", list(corvel::ValueKind::country)}});
}

bool write_file(const std::string& path, const std::string& content) {
  // Binary mode: the same bytes on every build host.
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool written = std::fwrite(content.data(), 1, content.size(), file) == content.size();
  return std::fclose(file) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: gen_docs OUTPUT_FOLDER\n", stderr);
    return 2;
  }
  const std::string folder = argv[1];
  const std::vector<OptionDoc> options = corvel::option_docs();
  const std::pair<std::string, std::string> files[] = {
      {"corvel.1", man_page(options)},
      {"corvel.bash", bash_completion(options)},
      {"corvel-completion.ps1", powershell_completion(options)},
  };
  for (const auto& [name, content] : files) {
    if (!write_file(folder + "/" + name, content)) {
      std::fprintf(stderr, "gen_docs: cannot write %s/%s\n", folder.c_str(), name.c_str());
      return 1;
    }
  }
  return 0;
}
