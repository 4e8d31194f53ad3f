#include "script/install_script.hpp"

#include <vector>

#include "script/git_sources.hpp"
#include "script/r_string.hpp"
#include "text/format.hpp"

namespace corvel {
namespace {

constexpr std::string_view PERSONAL_LIB_ASSIGNMENT = "personal_lib <- ";
constexpr std::string_view PERSONAL_LIB_FIRST =
    "if (file.access(.libPaths()[1], 2) != 0) .libPaths(c(personal_lib, .libPaths()))";
constexpr std::string_view UPDATE_TEMPLATE = "update.packages(ask = FALSE, lib.loc = {}, repos = c({}))";
constexpr std::string_view INSTALL_TEMPLATE = "install.packages(c({}), repos = c({})";
constexpr std::string_view CLOSE_CALL = ")";
constexpr std::string_view STATEMENT_SEPARATOR = "; ";

// install.packages only warns when a package can't be installed, so R would end with status
// 0 after a failed install. This last statement turns a missing package into an error. The
// first slot is the library to look in (or NULL for R's library path), the second the
// package list.
constexpr std::string_view VERIFY_INSTALLED_TEMPLATE =
    "local({ missing <- Filter(function(p) !nzchar(system.file(package = p, lib.loc = {})), c({})); "
    "if (length(missing) > 0) stop(\"these packages were not installed: \", "
    "paste(unique(missing), collapse = \", \"), call. = FALSE) })";
constexpr std::string_view R_NULL = "NULL";

std::string join(const std::vector<std::string>& items, std::string_view separator) {
  std::string joined;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) joined += separator;
    joined += items[i];
  }
  return joined;
}

std::string quoted_list(const std::vector<std::string>& texts) {
  std::vector<std::string> literals;
  literals.reserve(texts.size());
  for (const std::string& text : texts) literals.push_back(r_string(text));
  return join(literals, ", ");
}

std::string repository_list(const Cli& cli, std::string_view repository) {
  std::vector<std::string> repositories;
  if (cli.url) repositories.push_back(*cli.url);
  repositories.emplace_back(repository);
  return quoted_list(repositories);
}

}  // namespace

const std::string_view LIBRARY_BLOCK =
    "local({\n"
    "    lib <- .libPaths()[1]\n"
    "    if (file.access(lib, 2) != 0) {\n"
    "        user_lib <- Sys.getenv(\"R_LIBS_USER\")\n"
    "        if (!nzchar(user_lib)) stop(\"R_LIBS_USER is not set and default library is not writable\")\n"
    "        user_lib <- normalizePath(user_lib, mustWork = FALSE)\n"
    "        if (!dir.exists(user_lib)) {\n"
    "            message(sprintf(\"Creating personal library: %s\", user_lib))\n"
    "            dir.create(user_lib, recursive = TRUE)\n"
    "        }\n"
    "        user_lib\n"
    "    } else {\n"
    "        lib\n"
    "    }\n"
    "})";

std::expected<std::string, RunError> build_install_script(const Cli& cli, std::string_view repository) {
  std::vector<std::string> statements;
  const std::string library = cli.library ? r_string(*cli.library) : std::string();
  const std::string repositories = repository_list(cli, repository);

  if (!cli.library) {
    statements.push_back(std::string(PERSONAL_LIB_ASSIGNMENT) + std::string(LIBRARY_BLOCK));
    statements.emplace_back(PERSONAL_LIB_FIRST);
  }
  if (cli.update) {
    statements.push_back(
        text::format(UPDATE_TEMPLATE, {cli.library ? std::string_view(library) : LIBRARY_BLOCK, repositories}));
  }
  if (!cli.packages.empty()) {
    statements.push_back(text::format(INSTALL_TEMPLATE, {quoted_list(cli.packages), repositories}) + lib_argument(cli) +
                         std::string(CLOSE_CALL));
  }
  for (std::string& statement : git_statements(cli, repository)) statements.push_back(std::move(statement));
  if (statements.empty()) return std::unexpected(RunError::message(NOTHING_TO_INSTALL));

  if (!cli.packages.empty()) {
    statements.push_back(text::format(VERIFY_INSTALLED_TEMPLATE,
                                      {cli.library ? std::string_view(library) : R_NULL, quoted_list(cli.packages)}));
  }
  return join(statements, STATEMENT_SEPARATOR);
}

}  // namespace corvel
