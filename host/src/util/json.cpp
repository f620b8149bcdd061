#include "util/json.h"

#include <set>
#include <vector>

namespace sv {

Result<Json> parse_json(std::string_view text) {
  // One set of seen keys per open object, tracked by the parser callback.
  std::vector<std::set<std::string>> seen;
  std::string duplicate;
  auto callback = [&](int /*depth*/, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (!seen.empty() && !seen.back().insert(key).second && duplicate.empty())
          duplicate = key;
        break;
      }
      default:
        break;
    }
    return true;
  };
  Json value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (!duplicate.empty()) return err("duplicate field `" + duplicate + "`");
  if (value.is_discarded()) return err("invalid JSON");
  return value;
}

Result<ParsedArgs> parse_args(std::string_view text) {
  ParsedArgs out;
  std::vector<std::set<std::string>> seen;
  std::string top_key;
  auto callback = [&](int depth, Json::parse_event_t event, Json& parsed) {
    switch (event) {
      case Json::parse_event_t::object_start:
        seen.emplace_back();
        break;
      case Json::parse_event_t::object_end:
        if (!seen.empty()) seen.pop_back();
        break;
      case Json::parse_event_t::key: {
        const auto& key = parsed.get_ref<const std::string&>();
        if (depth == 1) {
          top_key = key;
          break;  // a repeated argument keeps its last value
        }
        if (!seen.empty() && !seen.back().insert(key).second && !out.duplicate_fields.count(top_key))
          out.duplicate_fields[top_key] = key;
        break;
      }
      default:
        break;
    }
    return true;
  };
  out.value = Json::parse(text.begin(), text.end(), callback, /*allow_exceptions=*/false);
  if (out.value.is_discarded()) return err("invalid JSON");
  return out;
}

std::string dump_json(const Json& value) {
  return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

std::string describe_json_type(const Json& v) {
  if (v.is_null()) return "null";
  if (v.is_boolean()) return std::string("boolean `") + (v.get<bool>() ? "true" : "false") + "`";
  if (v.is_number_unsigned()) return "integer `" + v.dump() + "`";
  if (v.is_number_integer()) return "integer `" + v.dump() + "`";
  if (v.is_number_float()) return "floating point `" + v.dump() + "`";
  if (v.is_string()) return "string " + v.dump();
  if (v.is_array()) return "sequence";
  if (v.is_object()) return "map";
  return "value";
}

}  // namespace sv
