// renv lockfiles, read with nlohmann's JSON library; its exceptions stay in this file.
#include "cli/lockfile.hpp"

#include <nlohmann/json.hpp>

#include "cli/owner_repo.hpp"
#include "cli/package_word.hpp"
#include "text/format.hpp"

namespace corvel {
namespace {

using Json = nlohmann::json;

constexpr std::string_view NOT_JSON = "not JSON";
constexpr std::string_view NOT_RENV = "not an renv lockfile: no \"Packages\" object";
constexpr std::string_view BAD_PACKAGE = "package '{}': {}";
constexpr std::string_view BAD_NAME = "not a package name";
constexpr std::string_view NO_VERSION = "no valid \"Version\"";
constexpr std::string_view MISSING_FIELD = "no \"{}\"";
constexpr std::string_view UNKNOWN_SOURCE = "source '{}' is not one corvel installs from";
constexpr std::string_view BAD_REPOSITORIES = "\"R\".\"Repositories\" is not a list of objects with a \"URL\"";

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
  if (source && !git_suffix && !subdir.empty()) source->url = url;
  return source;
}

// Adds `package`, recorded under `name`, to `lockfile`; or says why it can't be.
std::optional<std::string> add_package(Lockfile& lockfile, const std::string& name, const Json& package) {
  if (!package.is_object()) return std::string("not an object");
  if (!is_package_name(name)) return std::string(BAD_NAME);
  const std::string version = text_of(package, "Version");
  if (!is_version(version)) return std::string(NO_VERSION);
  const std::string source = text_of(package, "Source");
  if (source == "Repository" || source == "Bioconductor") {
    lockfile.pins.push_back({name, version});
    if (source == "Bioconductor") lockfile.bioc = true;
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
  const Json json = Json::parse(text.begin(), text.end(), nullptr, false);
  if (json.is_discarded()) return std::unexpected(std::string(NOT_JSON));
  const auto packages = json.is_object() ? json.find("Packages") : json.end();
  if (packages == json.end() || !packages->is_object()) return std::unexpected(std::string(NOT_RENV));
  Lockfile lockfile;
  const auto r = json.find("R");
  const auto repositories = r != json.end() && r->is_object() ? r->find("Repositories") : json.end();
  if (r != json.end() && r->is_object() && repositories != r->end()) {
    if (!repositories->is_array()) return std::unexpected(std::string(BAD_REPOSITORIES));
    for (const Json& repository : *repositories) {
      if (!repository.is_object() || text_of(repository, "URL").empty())
        return std::unexpected(std::string(BAD_REPOSITORIES));
      lockfile.repositories.push_back(text_of(repository, "URL"));
    }
  }
  for (const auto& [name, package] : packages->items())
    if (auto refusal = add_package(lockfile, name, package))
      return std::unexpected(text::format(BAD_PACKAGE, {name, *refusal}));
  return lockfile;
}

}  // namespace corvel
