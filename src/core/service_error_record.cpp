#include "core/service_error_record.h"

#include <json.h>

#include <cstring>

namespace quorix::core {

namespace {

bool NameIs(const json_object_entry& entry, const char* name) {
  const std::size_t length = std::strlen(name);
  return entry.name_length == length && std::memcmp(entry.name, name, length) == 0;
}

void ReadErrorObject(const json_value& error, ServiceErrorRecord* record) {
  if (error.type != json_object) return;
  for (unsigned int i = 0; i < error.u.object.length; ++i) {
    const json_object_entry& member = error.u.object.values[i];
    if (NameIs(member, "code") && member.value->type == json_integer) {
      // The service's code is a JSON integer of any size; only its low 32 bits are kept.
      record->code = static_cast<std::int32_t>(
          static_cast<std::uint32_t>(static_cast<std::uint64_t>(member.value->u.integer)));
    } else if (NameIs(member, "message") && member.value->type == json_string) {
      const unsigned int size = member.value->u.string.length;
      // A longer message is dropped whole rather than cut.
      if (size <= kServiceErrorMessageMax) {
        std::memcpy(record->message, member.value->u.string.ptr, size);
        record->message[size] = '\0';
      }
    }
  }
}

}  // namespace

bool ParseServiceError(const char* text, std::size_t length, ServiceErrorRecord* record) {
  if (record == nullptr || text == nullptr) return false;
  json_settings settings;
  std::memset(&settings, 0, sizeof settings);
  char error_text[json_error_max];
  json_value* root = json_parse_ex(&settings, text, length, error_text);
  if (root == nullptr) return false;

  // A reply that is not an object is read as an object without members.
  if (root->type == json_object) {
    for (unsigned int i = 0; i < root->u.object.length; ++i) {
      const json_object_entry& member = root->u.object.values[i];
      if (NameIs(member, "apiVersion") || NameIs(member, "data")) continue;
      if (NameIs(member, "error")) {
        record->has_error = 1;
        ReadErrorObject(*member.value, record);
      }
    }
  }
  json_value_free(root);
  return true;
}

}  // namespace quorix::core
