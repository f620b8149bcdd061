// Run inputs and records: merged prompt, templates, image files, folder names, base64, the
// time-limit clamp and the done-event bytes.
#include <gtest/gtest.h>

#include "cli/command.h"
#include "cli/mod.h"
#include "cli/runner.h"
#include "cli/testutil.h"
#include "util/base64.h"

using namespace cli;
using cli_test::read_text;
using cli_test::TempDir;

namespace {
// The literal is split because "d" and "a" are hex digits and would otherwise be read as part of
// the \xE0 escape.
const std::string kJpeg = "\xFF\xD8\xFF\xE0" "data";
const std::string kPng = "\x89PNG\r\n\x1a\n";
}  // namespace

TEST(CliInputs, MergeSystemPrompt) {
  // A missing or blank system prompt leaves the prompt untouched, without any wrapper.
  EXPECT_EQ(merge_system_prompt(std::nullopt, "p"), "p");
  EXPECT_EQ(merge_system_prompt(" \n\t ", "p"), "p");
  // The system prompt is trimmed at its ends only, keeping inner spaces and line breaks, and the
  // user's prompt keeps even its outer spaces.
  EXPECT_EQ(merge_system_prompt("\n  be  brief\n  twice \n", " p "),
            "<instructions>\nbe  brief\n  twice\n</instructions>\n\n p ");
  EXPECT_EQ(merge_system_prompt("s", ""), "<instructions>\ns\n</instructions>\n\n");
}

TEST(CliInputs, ApplyTemplate) {
  // Covers repeated placeholders, the case-sensitive match that leaves {{prompt}} alone, and a
  // missing model, which becomes empty text.
  std::vector<std::string> args{"plain", "{{PROMPT}}/{{PROMPT}}", "{{prompt}}", "--model={{MODEL}}",
                                "{{SYSTEM_PROMPT}}"};
  EXPECT_EQ(apply_cli_template(args, "P", "S", std::nullopt),
            (std::vector<std::string>{"plain", "P/P", "{{prompt}}", "--model=", "S"}));
  // Text inserted by an earlier step is seen by the later ones only.
  EXPECT_EQ(apply_cli_template({"{{PROMPT}}"}, "use {{MODEL}} and {{SYSTEM_PROMPT}}", "{{PROMPT}}", "m1"),
            (std::vector<std::string>{"use m1 and {{PROMPT}}"}));
  EXPECT_EQ(apply_cli_template({"{{SYSTEM_PROMPT}}"}, "p", "{{PROMPT}}", "m"),
            (std::vector<std::string>{"{{PROMPT}}"}));
}

TEST(CliInputs, Base64IsStrict) {
  using sv::Base64Alphabet;
  EXPECT_EQ(sv::base64_encode("any carnal pleas"), "YW55IGNhcm5hbCBwbGVhcw==");
  EXPECT_EQ(*sv::base64_decode("YW55IGNhcm5hbCBwbGVhcw=="), "any carnal pleas");
  EXPECT_EQ(*sv::base64_decode(""), "");
  EXPECT_FALSE(sv::base64_decode("YW55IGNhcm5hbCBwbGVhcw"));    // padding missing
  // Before "==" the last character carries only two bits of data. "w" is 110000 and "x" is 110001,
  // so the four unused bits are not all zero and the text is refused.
  EXPECT_FALSE(sv::base64_decode("YW55IGNhcm5hbCBwbGVhcx=="));  // leftover bits
  EXPECT_FALSE(sv::base64_decode("YW=5"));
  EXPECT_FALSE(sv::base64_decode("-_8="));
  // The characters "-" and "_" belong to the URL alphabet alone. Their values 62 and 63, followed
  // by 60, give the bytes FB FF.
  EXPECT_EQ(*sv::base64_decode("-_8=", Base64Alphabet::UrlSafe), "\xFB\xFF");
  std::string bytes;
  // Every byte value takes part, zero included, so the round trip shows that the data is handled
  // by length and not as a C string.
  for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
  EXPECT_EQ(*sv::base64_decode(sv::base64_encode(bytes)), bytes);
}

TEST(CliInputs, ImageFiles) {
  TempDir tmp;
  auto dir = tmp / "run";
  std::string jpeg64 = sv::base64_encode(kJpeg);
  std::string long_png = kPng + std::string(200, 'x');
  std::string b64 = sv::base64_encode(long_png);
  std::string wrapped;
  // Line breaks after every 76 characters, as in mail, have to be ignored by the image decoder.
  for (size_t i = 0; i < b64.size(); i += 76) wrapped += b64.substr(i, 76) + "\r\n";
  std::string webp = "RIFF\x01\x02\x03\x04WEBPVP8 ";

  // The extension follows the first bytes and not the declared type: a JPEG labelled image/png
  // becomes .jpg. The URL alphabet is accepted here too, and bytes of no known format fall back to
  // .png.
  auto paths = write_cli_images(dir, {"data:image/png;base64," + jpeg64, wrapped,
                                      sv::base64_encode("\xFB\xFF\xBF", sv::Base64Alphabet::UrlSafe),
                                      sv::base64_encode("GIF89a"), sv::base64_encode(webp),
                                      sv::base64_encode("ab")});
  ASSERT_TRUE(paths) << paths.error();
  std::vector<std::string> names;
  for (const auto& p : *paths) names.push_back(p.filename().string());
  EXPECT_EQ(names, (std::vector<std::string>{"image-1.jpg", "image-2.png", "image-3.png", "image-4.gif",
                                             "image-5.webp", "image-6.png"}));
  EXPECT_EQ((*paths)[0], dir / "image-1.jpg");
  EXPECT_EQ(read_text((*paths)[0]), kJpeg);
  EXPECT_EQ(read_text((*paths)[1]), long_png);
  EXPECT_EQ(read_text((*paths)[2]), "\xFB\xFF\xBF");

  // The third of five is invalid: the first two stay written, nothing is returned.
  auto dir2 = tmp / "bad";
  // "abc" is no complete base64 group. The message counts images from 1, so this one is number 3.
  auto bad = write_cli_images(dir2, {jpeg64, jpeg64, "abc", jpeg64, jpeg64});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().rfind("Image 3 is not valid base64: ", 0), 0u) << bad.error();
  EXPECT_TRUE(std::filesystem::exists(dir2 / "image-2.jpg"));
  EXPECT_FALSE(std::filesystem::exists(dir2 / "image-4.jpg"));

  // No images is a success with an empty list, and not even the folder is created.
  auto none = write_cli_images(tmp / "none", {});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
  EXPECT_FALSE(std::filesystem::exists(tmp / "none"));

  cli_test::write_text(tmp / "file", "x");
  // The parent of the wanted folder is a regular file, so the folder cannot be made and the error
  // differs from the one for a bad image.
  auto unpreparable = write_cli_images(tmp / "file" / "sub", {jpeg64});
  ASSERT_FALSE(unpreparable);
  EXPECT_EQ(unpreparable.error().rfind("Could not prepare images: ", 0), 0u) << unpreparable.error();
}

TEST(CliInputs, SafeRequestDir) {
  EXPECT_EQ(safe_request_dir(" abc "), "abc");
  // Characters other than ASCII letters, digits, "_" and "-" are dropped, path separators among
  // them, so the result is always a single folder name.
  EXPECT_EQ(safe_request_dir("a/b\\c:d*e?f_g-h"), "abcdef_g-h");
  // Names are cut at 64 characters; a UUID with its 36 passes unchanged.
  EXPECT_EQ(safe_request_dir(std::string(100, 'q')), std::string(64, 'q'));
  EXPECT_EQ(safe_request_dir("123e4567-e89b-42d3-a456-426614174000"), "123e4567-e89b-42d3-a456-426614174000");
  // Nothing usable is left of this id, so a name of 32 hex digits is made up. The same id gives a
  // different one on each call, which keeps two such runs apart.
  std::string a = safe_request_dir("\xC3\xA4\xC3\xB6/\\"), b = safe_request_dir("\xC3\xA4\xC3\xB6/\\");
  EXPECT_EQ(a.size(), 32u);
  EXPECT_EQ(a.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_NE(a, b);
}

TEST(CliInputs, FailureTextsAndLimits) {
  // The standard sentence is used only when there is no text of the tool's own.
  EXPECT_EQ(exit_failure_text(std::nullopt, CliTool::Codex, -1), "Codex exited with code -1");
  EXPECT_EQ(exit_failure_text("own text", CliTool::Codex, 3), "own text");
  EXPECT_EQ(missing_command_error(), "A custom CLI needs a command");

  // No value means 180 seconds. Given values are clamped to the range 5 to 3600, so 0 is the
  // shortest limit and not "no limit".
  EXPECT_EQ(time_limit_secs(std::nullopt), 180u);
  EXPECT_EQ(time_limit_secs(0), 5u);
  EXPECT_EQ(time_limit_secs(1), 5u);
  EXPECT_EQ(time_limit_secs(90), 90u);
  EXPECT_EQ(time_limit_secs(100000), 3600u);

  // A blank help text allows every flag, since it tells nothing. Otherwise this is a plain
  // case-sensitive substring test, so "--json-output" also allows "--json".
  EXPECT_TRUE(help_allows("  \n", "--json"));
  EXPECT_TRUE(help_allows("  --json-output  ", "--json"));
  EXPECT_FALSE(help_allows("--JSON", "--json"));
}

TEST(CliInputs, DoneEventBytes) {
  events::CliDoneEvent e;
  e.request_id = "r1";
  // "exitCode" is written as null when there is none, while "error" and "sessionId" are left out
  // until they are set. Comparing the dumped text also fixes the key order.
  EXPECT_EQ(sv::dump_json(events::to_json(e)), R"({"requestId":"r1","ok":false,"exitCode":null})");
  e.ok = true;
  e.exit_code = -1;
  e.error = "x";
  e.session_id = "s";
  EXPECT_EQ(sv::dump_json(events::to_json(e)),
            R"({"requestId":"r1","ok":true,"exitCode":-1,"error":"x","sessionId":"s"})");
}

TEST(CliInputs, ToolInfoJson) {
  CliToolInfo missing;
  missing.id = CliTool::QwenCode;
  missing.name = "Qwen Code";
  EXPECT_EQ(sv::dump_json(to_json(missing)), R"({"id":"qwen-code","name":"Qwen Code","installed":false})");
  // Found, but without a version: "path" appears and "version" stays out instead of becoming null.
  CliToolInfo found = missing;
  found.installed = true;
  found.path = "/bin/qwen";
  EXPECT_EQ(sv::dump_json(to_json(found)),
            R"({"id":"qwen-code","name":"Qwen Code","installed":true,"path":"/bin/qwen"})");
}
