// Member lookup in a json-parser document, for the service's readers of requests and of its
// configuration file. json-parser keeps an object's members in order, without an index.
#pragma once

#include <cstring>

#include <json-parser/json.h>

namespace quorix::service {

// The value of the first member called `name` (exact, case-sensitive), or null when `object` is
// null, is not an object or has no such member. Borrowed from the document.
inline const json_value* Member(const json_value* object, const char* name) {
  if (!object || object->type != json_object) return nullptr;
  for (unsigned i = 0; i < object->u.object.length; ++i) {
    if (std::strcmp(object->u.object.values[i].name, name) == 0)
      return object->u.object.values[i].value;
  }
  return nullptr;
}

}  // namespace quorix::service
