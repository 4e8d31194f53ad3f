// renv lockfiles, read with nlohmann's JSON library; its exceptions stay in this file.
#include "cli/lockfile.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "cli/owner_repo.hpp"
#include "cli/package_word.hpp"
#include "text/format.hpp"
#include "text/quote.hpp"

namespace corvel {
namespace {

using Json = nlohmann::json;

constexpr std::string_view NOT_JSON = "not JSON";
constexpr std::string_view NOT_RENV = "not an renv lockfile: no \"Packages\" object";
constexpr std::string_view BAD_PACKAGE = "package {}: {}";
constexpr std::string_view BAD_NAME = "not a package name";
constexpr std::string_view NO_VERSION = "no valid \"Version\"";
constexpr std::string_view MISSING_FIELD = "no \"{}\"";
constexpr std::string_view UNKNOWN_SOURCE = "source '{}' is not one corvel installs from";
constexpr std::string_view BAD_REPOSITORIES = "\"R\".\"Repositories\" is not a list of objects with a \"URL\"";
constexpr std::string_view BAD_REPOSITORY =
    "repository {} of \"R\".\"Repositories\": its \"URL\" holds a control character";
constexpr std::string_view BAD_BIOC_VERSION = "\"Bioconductor\".\"Version\" is not a version such as \"3.18\"";
constexpr std::string_view TOO_DEEP = "nested more than {} levels deep";
constexpr std::string_view PACKAGE_TWICE = "recorded twice";
constexpr std::string_view FIELD_TWICE = "{} given twice";
constexpr std::string_view OTHER_NAME = "its \"Package\" is {}";
constexpr std::string_view CONTROL_CHARACTER = "\"{}\" holds a control character";
constexpr std::string_view NOT_A_COMMIT = "\"RemoteSha\" is not a commit hash: {}";

// Real lockfiles nest four levels deep; a deeper one is a mistake or an attack on memory.
constexpr std::size_t MAX_DEPTH = 64;

// The fields of a record that reach R, one way or another.
constexpr std::array<const char*, 8> FIELDS_FOR_R{"Package",        "Version",    "Source",       "RemoteSha",
                                                  "RemoteUsername", "RemoteRepo", "RemoteSubdir", "RemoteUrl"};

// A commit is named by its full hash (40 hex digits, or 64 in a SHA-256 repository) or by an
// abbreviation of at least 7, git's own shortest default.
bool is_commit_hash(std::string_view sha) {
  const bool hex = std::ranges::all_of(sha, [](char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; });
  return hex && ((sha.size() >= 7 && sha.size() <= 40) || sha.size() == 64);
}

// Whether `text` holds an ASCII control character or, in UTF-8, one of U+0080 to U+009F.
bool has_control_character(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == 0x7f) return true;
    if (c == 0xc2 && i + 1 < text.size() && static_cast<unsigned char>(text[i + 1]) < 0xa0 &&
        static_cast<unsigned char>(text[i + 1]) >= 0x80)
      return true;
  }
  return false;
}

// `name` as a message shows it: in single quotes, or escaped where it holds a control character.
std::string shown(std::string_view name) {
  return has_control_character(name) ? text::quote_escaped(name) : "'" + std::string(name) + "'";
}

// The refusal that stops the parser at the first duplicate key or the level too deep; it never
// leaves this file.
struct Refusal {
  std::string reason;
};

// Watches the parse: refuses a level deeper than MAX_DEPTH before its content is read, and any
// key given twice in one object, naming the package record it is in.
class ParseWatch {
 public:
  bool operator()(int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
      case Json::parse_event_t::array_start:
        if (levels_.size() >= MAX_DEPTH) throw Refusal{text::format(TOO_DEEP, {std::to_string(MAX_DEPTH)})};
        levels_.emplace_back();
        break;
      case Json::parse_event_t::object_end:
      case Json::parse_event_t::array_end: levels_.pop_back(); break;
      case Json::parse_event_t::key:
        if (parsed.is_string()) add_key(parsed.get<std::string>());
        break;
      case Json::parse_event_t::value: break;
    }
    return true;
  }

 private:
  struct Level {
    std::set<std::string> keys;
    std::string key;  // the key of the value being read
  };

  void add_key(std::string key) {
    Level& level = levels_.back();
    const bool again = !level.keys.insert(key).second;
    level.key = std::move(key);
    if (!again) return;
    const bool in_packages = levels_.size() >= 2 && levels_[0].key == "Packages";
    if (in_packages && levels_.size() == 2) throw Refusal{text::format(BAD_PACKAGE, {shown(level.key), PACKAGE_TWICE})};
    std::string path;
    for (std::size_t i = in_packages ? 2 : 0; i < levels_.size(); ++i)
      if (!levels_[i].key.empty()) path += (path.empty() ? "" : ".") + text::quote_escaped(levels_[i].key);
    const std::string twice = text::format(FIELD_TWICE, {path});
    throw Refusal{in_packages ? text::format(BAD_PACKAGE, {shown(levels_[1].key), twice}) : twice};
  }

  std::vector<Level> levels_;
};

// The text value `key` of `object`; empty when it is absent or not text.
std::string text_of(const Json& object, const char* key) {
  const auto found = object.find(key);
  return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// The git hosts renv names in Source (and RemoteType), as corvel's hosts.
const GitHost* host_of(std::string_view source) {
  if (source == "GitHub") return &GIT_HOSTS[0];
  if (source == "GitLab") return &GIT_HOSTS[1];
  if (source == "Bitbucket") return &GIT_HOSTS[2];
  return nullptr;
}

// The git source of a package recorded from `host` (or from any git URL without one), at its
// RemoteSha, through the same checks as the command line's values.
std::expected<GitSource, std::string> git_source_of(const Json& package, const GitHost* host) {
  const std::string sha = text_of(package, "RemoteSha");
  if (sha.empty()) return std::unexpected(text::format(MISSING_FIELD, {"RemoteSha"}));
  if (!is_commit_hash(sha)) return std::unexpected(text::format(NOT_A_COMMIT, {text::quote_escaped(sha)}));
  const std::string subdir = text_of(package, "RemoteSubdir");
  std::string value;
  if (host) {
    const std::string user = text_of(package, "RemoteUsername");
    const std::string repo = text_of(package, "RemoteRepo");
    if (user.empty() || repo.empty())
      return std::unexpected(text::format(MISSING_FIELD, {"RemoteUsername/RemoteRepo"}));
    value = user + "/" + repo + (subdir.empty() ? "" : "/" + subdir) + "@" + sha;
    return parse_git_source(*host, value);
  }
  const std::string url = text_of(package, "RemoteUrl");
  if (url.empty()) return std::unexpected(text::format(MISSING_FIELD, {"RemoteUrl"}));
  // A subfolder of a git URL follows the segment that ends in ".git".
  const bool git_suffix = url.ends_with(".git");
  value = url + (subdir.empty() ? "" : (git_suffix ? "/" : ".git/") + subdir) + "@" + sha;
  auto source = parse_git_url(value);
  if (!source) return std::unexpected(hide_credentials(source.error(), url_credentials(url)));
  // Without the ".git" that only told where the subfolder starts.
  if (!git_suffix && !subdir.empty()) source->url.resize(source->url.size() - 4);
  return source;
}

// Adds `package`, recorded under `name`, to `lockfile`; or says why it can't be.
std::optional<std::string> add_package(Lockfile& lockfile, const std::string& name, const Json& package) {
  if (!package.is_object()) return std::string("not an object");
  if (!is_package_name(name)) return std::string(BAD_NAME);
  if (const auto recorded = package.find("Package");
      recorded != package.end() && (!recorded->is_string() || recorded->get<std::string>() != name))
    return text::format(OTHER_NAME, {recorded->is_string() ? shown(recorded->get<std::string>()) : recorded->dump()});
  for (const char* field : FIELDS_FOR_R)
    if (has_control_character(text_of(package, field))) return text::format(CONTROL_CHARACTER, {field});
  const std::string version = text_of(package, "Version");
  if (!is_version(version)) return std::string(NO_VERSION);
  const std::string source = text_of(package, "Source");
  if (source == "Repository" || source == "Bioconductor") {
    lockfile.pins.push_back({name, version});
    if (source == "Bioconductor") lockfile.bioc_packages.push_back(name);
    return std::nullopt;
  }
  if (source == "git" || host_of(source)) {
    auto git = git_source_of(package, host_of(source));
    if (!git) return git.error();
    lockfile.git.push_back(*git);
    return std::nullopt;
  }
  return text::format(UNKNOWN_SOURCE, {source});
}

}  // namespace

std::expected<Lockfile, std::string> read_lockfile(std::string_view text) {
  Json json;
  try {
    json = Json::parse(text.begin(), text.end(), ParseWatch(), false);
  } catch (const Refusal& refusal) {
    return std::unexpected(refusal.reason);
  }
  if (json.is_discarded()) return std::unexpected(std::string(NOT_JSON));
  const auto packages = json.is_object() ? json.find("Packages") : json.end();
  if (packages == json.end() || !packages->is_object()) return std::unexpected(std::string(NOT_RENV));
  Lockfile lockfile;
  const auto r = json.find("R");
  const auto repositories = r != json.end() && r->is_object() ? r->find("Repositories") : json.end();
  if (r != json.end() && r->is_object() && repositories != r->end()) {
    if (!repositories->is_array()) return std::unexpected(std::string(BAD_REPOSITORIES));
    for (const Json& repository : *repositories) {
      const std::string url = repository.is_object() ? text_of(repository, "URL") : std::string();
      if (url.empty()) return std::unexpected(std::string(BAD_REPOSITORIES));
      if (has_control_character(url)) {
        const std::string name = text_of(repository, "Name");
        const std::string number = std::to_string(lockfile.repositories.size() + 1);
        return std::unexpected(text::format(BAD_REPOSITORY, {name.empty() ? number : shown(name)}));
      }
      lockfile.repositories.push_back(url);
    }
  }
  // renv records the Bioconductor release that the packages came from; without it, the running
  // R picks one, as with --bioc.
  if (const auto bioc = json.find("Bioconductor"); bioc != json.end()) {
    const auto version = bioc->is_object() ? bioc->find("Version") : bioc->end();
    if (version != bioc->end()) {
      if (!version->is_string() || !is_version(version->get<std::string>()))
        return std::unexpected(std::string(BAD_BIOC_VERSION));
      lockfile.bioc_version = version->get<std::string>();
    }
  }
  for (const auto& [name, package] : packages->items())
    if (auto refusal = add_package(lockfile, name, package))
      return std::unexpected(text::format(BAD_PACKAGE, {shown(name), *refusal}));
  return lockfile;
}

}  // namespace corvel
