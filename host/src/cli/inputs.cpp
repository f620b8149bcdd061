/*
 * Supplies the pieces a command line is made from: tool names, the merged prompt, filled-in
 * argument templates and image files on disk. Images take the longest path: the text is cut down
 * to its base64 part, stripped of whitespace, decoded, given an extension from its leading bytes
 * and written under a numbered name. The functions keep no state between calls, and failures come
 * back as finished message texts.
 */
#include "cli/inputs.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

#include "cli/process.h"
#include "cli/text.h"
#include "util/base64.h"

namespace cli {

namespace {

// Builds the result in a second string and searches only the original, so text put in by `to` is
// not searched again in this call: replacing "a" with "aa" in "ba" gives "baa" and stops. `from`
// must not be empty, or the search would never advance.
void replace_all(std::string& text, std::string_view from, std::string_view to) {
  std::string out;
  size_t pos = 0;
  while (true) {
    size_t hit = text.find(from, pos);
    if (hit == std::string::npos) break;
    out.append(text, pos, hit - pos);
    out.append(to);
    pos = hit + from.size();
  }
  // A hit always moves pos past a non-empty `from`, so zero here means there was none and the text
  // stays untouched.
  if (pos == 0) return;
  out.append(text, pos, std::string::npos);
  text.swap(out);
}

std::string without_unicode_space(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // unicode_space_at gives the byte length of the whitespace character at i, or zero when there
    // is none, so a multi-byte space is skipped whole.
    if (size_t n = unicode_space_at(text, i)) {
      i += n;
      continue;
    }
    out += text[i++];
  }
  return out;
}

// Creates the file for its owner alone (mode 0600) and empties one that already exists. On failure
// a partly written file stays behind.
sv::Status write_file(const std::filesystem::path& path, std::string_view bytes) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return sv::err(os_error_text(errno));
  size_t done = 0;
  while (done < bytes.size()) {
    // write may take fewer bytes than offered, so the loop goes on from `done`. An interrupted
    // call is repeated, and a return of zero is reported as EIO because it would otherwise loop
    // without progress.
    ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // errno is saved before close, which may overwrite it.
      int e = n < 0 ? errno : EIO;
      ::close(fd);
      return sv::err(os_error_text(e));
    }
    done += static_cast<size_t>(n);
  }
  // Some file systems report a delayed write error only at close, so its result counts as part of
  // the write.
  if (::close(fd) != 0) return sv::err(os_error_text(errno));
  return {};
}

}  // namespace

const char* display_name(CliTool tool) {
  switch (tool) {
    case CliTool::ClaudeCode: return "Claude Code";
    case CliTool::GeminiCli: return "Gemini CLI";
    case CliTool::Codex: return "Codex";
    case CliTool::QwenCode: return "Qwen Code";
    case CliTool::Ollama: return "Ollama";
    case CliTool::Custom: return "Custom";
  }
  return "Custom";
}

const char* program_name(CliTool tool) {
  switch (tool) {
    case CliTool::ClaudeCode: return "claude";
    case CliTool::GeminiCli: return "gemini";
    case CliTool::Codex: return "codex";
    case CliTool::QwenCode: return "qwen";
    case CliTool::Ollama: return "ollama";
    case CliTool::Custom: return nullptr;
  }
  return nullptr;
}

std::string merge_system_prompt(const std::optional<std::string>& system_prompt,
                                const std::string& prompt) {
  if (!system_prompt) return prompt;
  std::string_view system = trim_unicode(*system_prompt);
  if (system.empty()) return prompt;
  std::string out = "<instructions>\n";
  out.append(system);
  out += "\n</instructions>\n\n";
  out += prompt;
  return out;
}

std::vector<std::string> apply_cli_template(const std::vector<std::string>& args,
                                            const std::string& prompt, const std::string& system,
                                            const std::optional<std::string>& model) {
  std::vector<std::string> out;
  out.reserve(args.size());
  // Taken by value on purpose: each argument is a copy that the three replacements edit in place.
  for (std::string arg : args) {
    replace_all(arg, "{{PROMPT}}", prompt);
    replace_all(arg, "{{SYSTEM_PROMPT}}", system);
    replace_all(arg, "{{MODEL}}", model.value_or(""));
    out.push_back(std::move(arg));
  }
  return out;
}

const char* image_extension(std::string_view b) {
  auto at = [&](size_t i) { return static_cast<unsigned char>(b[i]); };
  if (b.size() >= 3 && b.substr(0, 3) == "GIF") return "gif";
  if (b.size() >= 3 && at(0) == 0xFF && at(1) == 0xD8 && at(2) == 0xFF) return "jpg";
  // The size test comes first because the second tag sits in bytes 8 to 11. Bytes that match no
  // signature, even an empty image, fall through to "png".
  if (b.size() >= 12 && b.substr(0, 4) == "RIFF" && b.substr(8, 4) == "WEBP") return "webp";
  return "png";
}

sv::Result<std::vector<std::filesystem::path>> write_cli_images(
    const std::filesystem::path& temp_dir, const std::vector<std::string>& images) {
  std::vector<std::filesystem::path> paths;
  if (images.empty()) return paths;
  std::error_code ec;
  std::filesystem::create_directories(temp_dir, ec);
  if (ec) return sv::err("Could not prepare images: " + ec.message());
  for (size_t i = 0; i < images.size(); ++i) {
    std::string_view text = images[i];
    // Drops everything up to and including the marker, which is 7 characters long:
    // "data:image/png;base64,AAAA" leaves "AAAA". Text without the marker is taken as bare base64.
    if (size_t at = text.find("base64,"); at != std::string_view::npos) text.remove_prefix(at + 7);
    std::string payload = without_unicode_space(text);
    auto bytes = sv::base64_decode(payload, sv::Base64Alphabet::Standard);
    // The second alphabet is tried only when the first fails, so an error message describes the
    // second attempt.
    if (!bytes) bytes = sv::base64_decode(payload, sv::Base64Alphabet::UrlSafe);
    if (!bytes)
      return sv::err("Image " + std::to_string(i + 1) + " is not valid base64: " + bytes.error());
    // Numbers start at 1, matching the error texts, and keep names distinct within the run.
    auto path = temp_dir / ("image-" + std::to_string(i + 1) + "." + image_extension(*bytes));
    if (auto s = write_file(path, *bytes); !s) return sv::err("Could not write image: " + s.error());
    paths.push_back(std::move(path));
  }
  return paths;
}

std::string exit_failure_text(const std::optional<std::string>& failure, CliTool tool, int32_t code) {
  if (failure) return *failure;
  return std::string(display_name(tool)) + " exited with code " + std::to_string(code);
}

}  // namespace cli
