// The statements of a project's dependencies (--deps): the check of its DESCRIPTION, the
// install through remotes, and the check that every declared dependency is there afterwards.
#include "script/project_deps.hpp"

#include "script/r_string.hpp"
#include "text/template.hpp"

namespace corvel {
namespace {

constexpr text::Template PROJECT_CHECK("corvel_check_project({dir})", {"dir"});
constexpr text::Template PROJECT_CHECK_NEEDS("corvel_check_project({dir}, c({needs}))", {"dir", "needs"});
// What the Config/Needs fields list is installed after the dependencies; the entries that are
// not there afterwards go to the dependencies' check.
constexpr std::string_view NEEDS_MISSING = "corvel_needs_missing";
constexpr text::Template INSTALL_NEEDS(
    "{variable} <- corvel_install_needs({dir}, c({needs}), {library}, c({repositories}){common})",
    {"variable", "dir", "needs", "library", "repositories", "common"});
constexpr text::Template VERIFY_DEPS_NEEDS("corvel_check_dependencies({dir}, c({fields}), {library}, {needs})",
                                           {"dir", "fields", "library", "needs"});

// NA is remotes' word for the hard dependencies (Depends, Imports, LinkingTo), TRUE adds
// Suggests; the dependencies of the dependencies are always the hard ones. With upgrade =
// "never" a dependency that is already installed is left alone.
constexpr text::Template INSTALL_DEPS(
    "remotes::install_deps({dir}, dependencies = {dependencies}, upgrade = \"never\", "
    "repos = c({repositories}){lib_argument}{common})",
    {"dir", "dependencies", "repositories", "lib_argument", "common"});
constexpr std::string_view HARD_DEPENDENCIES = "NA";
constexpr std::string_view ALL_DEPENDENCIES = "TRUE";
// The fields as remotes reads them, in lower case.
constexpr std::string_view HARD_FIELDS = R"("depends", "imports", "linkingto")";
constexpr std::string_view ALL_FIELDS = R"("depends", "imports", "linkingto", "suggests")";

// remotes leaves an installed dependency that is too old alone (upgrade = "never" keeps the
// rest of the library as it is); those few are installed anew afterwards.
constexpr text::Template UPGRADE_DEPS(
    "corvel_upgrade_dependencies({dir}, c({fields}), {library}, c({repositories}){common})",
    {"dir", "fields", "library", "repositories", "common"});

constexpr text::Template VERIFY_DEPS("corvel_check_dependencies({dir}, c({fields}), {library})",
                                     {"dir", "fields", "library"});

}  // namespace

RCall project_check_statement(const Request& request) {
  const std::string dir = r_string(*request.deps);
  return {
      request.needs.empty() ? PROJECT_CHECK.render(dir) : PROJECT_CHECK_NEEDS.render(dir, r_string_list(request.needs)),
      {HelperId::corvel_check_project}};
}

std::optional<RCall> project_needs_statement(const Request& request, const InstallArguments& arguments,
                                             std::string_view library) {
  if (request.needs.empty()) return std::nullopt;
  return RCall{INSTALL_NEEDS.render(NEEDS_MISSING, r_string(*request.deps), r_string_list(request.needs), library,
                                    arguments.repositories, arguments.common),
               {HelperId::corvel_install_needs}};
}

std::string project_install_statement(const Request& request, const InstallArguments& arguments) {
  return INSTALL_DEPS.render(r_string(*request.deps), request.suggests ? ALL_DEPENDENCIES : HARD_DEPENDENCIES,
                             arguments.repositories, arguments.lib, arguments.common);
}

RCall project_upgrade_statement(const Request& request, const InstallArguments& arguments, std::string_view library) {
  return {UPGRADE_DEPS.render(r_string(*request.deps), request.suggests ? ALL_FIELDS : HARD_FIELDS, library,
                              arguments.repositories, arguments.common),
          {HelperId::corvel_upgrade_dependencies}};
}

RCall project_verify_statement(const Request& request, std::string_view library) {
  const std::string dir = r_string(*request.deps);
  const std::string_view fields = request.suggests ? ALL_FIELDS : HARD_FIELDS;
  return {request.needs.empty() ? VERIFY_DEPS.render(dir, fields, library)
                                : VERIFY_DEPS_NEEDS.render(dir, fields, library, NEEDS_MISSING),
          {HelperId::corvel_check_dependencies}};
}

}  // namespace corvel
