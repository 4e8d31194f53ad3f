#include "mirrors/mirror_list.hpp"

#include "driver/driver.hpp"
#include "text/unicode.hpp"

namespace corvel {

namespace {

constexpr char FIELD_SEPARATOR = '\t';
constexpr int SEPARATED_FIELDS = 4;

}  // namespace

std::vector<std::string_view> split_output_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    if (end == std::string_view::npos) {
      lines.push_back(text);
      break;
    }
    std::string_view line = text.substr(0, end);
    if (line.ends_with('\r')) {
      line.remove_suffix(1);
    }
    lines.push_back(line);
    text.remove_prefix(end + 1);
  }
  return lines;
}

std::optional<Mirror> parse_mirror_line(std::string_view line) {
  std::string_view pieces[SEPARATED_FIELDS];
  for (int i = 0; i + 1 < SEPARATED_FIELDS; ++i) {
    const std::size_t tab = line.find(FIELD_SEPARATOR);
    if (tab == std::string_view::npos) {
      return std::nullopt;
    }
    pieces[i] = line.substr(0, tab);
    line.remove_prefix(tab + 1);
  }
  // Whatever follows the third tab is the URL, further tabs included.
  pieces[SEPARATED_FIELDS - 1] = line;

  const std::string_view url = text::trim(pieces[3]);
  if (url.empty()) {
    return std::nullopt;
  }
  return Mirror{
      .name = std::string(text::trim(pieces[0])),
      .country = std::string(text::trim(pieces[1])),
      .city = std::string(text::trim(pieces[2])),
      .url = std::string(url),
  };
}

std::expected<std::vector<Mirror>, RunError> mirrors_from_run(const platform::CapturedRun& run) {
  if (run.status != 0) {
    const std::string err = text::decode_lossy(run.err);
    std::string message(MIRROR_QUERY_FAILED);
    message += text::trim(err);
    return std::unexpected(RunError::message(message));
  }
  // Warnings on standard error (an unreachable master list, say) don't matter when R succeeds.
  const std::string out = text::decode_lossy(run.out);
  std::vector<Mirror> mirrors;
  for (const std::string_view line : split_output_lines(out)) {
    if (auto mirror = parse_mirror_line(line)) {
      mirrors.push_back(std::move(*mirror));
    }
  }
  if (mirrors.empty()) {
    return std::unexpected(RunError::message(NO_MIRRORS_RETURNED));
  }
  return mirrors;
}

std::expected<std::vector<Mirror>, RunError> query_mirrors() {
  auto run = platform::run_program_captured(RSCRIPT, {"-e", std::string(MIRROR_LIST_SCRIPT)});
  if (!run) {
    return std::unexpected(RunError::system(std::move(run.error())));
  }
  return mirrors_from_run(*run);
}

}  // namespace corvel
