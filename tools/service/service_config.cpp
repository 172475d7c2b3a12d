/*
 * Builds the service's settings by laying a JSON text over the built-in defaults, and overlays one
 * fault plan on another. Parse starts from Default, lets Reader overwrite what the text names,
 * then checks ranges. Reader and Parse share one error string: empty means good so far, and the
 * first message written stays. The caller's config is replaced only after every check has passed.
 */
#include "service_config.h"

#include <json-parser/json.h>

#include "json_member.h"

namespace quorix::service {

void FaultPlan::MergeFrom(const FaultPlan& o) {
  // A negative count means the other plan has no say, so a merge can set or change a count but not
  // switch it off: 500 merged with -1 stays 500, merged with 0 becomes 0.
  auto take = [](std::int64_t& mine, std::int64_t theirs) {
    if (theirs >= 0) mine = theirs;
  };
  take(close_after_frames, o.close_after_frames);
  take(stall_after_frames, o.stall_after_frames);
  take(corrupt_frame, o.corrupt_frame);
  take(corrupt_every, o.corrupt_every);
  // ServeConnection applies the merged limit to the whole plan, including faults that came from
  // the entry itself.
  take(fault_requests, o.fault_requests);
  take(oversize_frame_after, o.oversize_frame_after);
  take(bad_channel_after, o.bad_channel_after);
  fail_authentication |= o.fail_authentication;
  error_reply |= o.error_reply;
  non_json_reply |= o.non_json_reply;
  oversize_reply |= o.oversize_reply;
  non_json_description |= o.non_json_description;
  replies_without_media |= o.replies_without_media;
  withhold_video |= o.withhold_video;
  // The offset counts from the line the prefix selects, so the two are taken together or not at
  // all.
  if (!o.flip_line.empty()) {
    flip_line = o.flip_line;
    flip_offset = o.flip_offset;
  }
}

ServiceConfig ServiceConfig::Default() {
  ServiceConfig c;
  c.accounts.push_back({"demo-key", "demo-secret"});
  MediaEntry live;
  live.id = "demo";
  live.video = "builtin:demo";  // made in memory: no media files needed
  c.streams.push_back(live);
  MediaEntry recording = live;
  recording.id = "demorecording";
  // Must be positive: a config text without "playbacks" keeps this entry, and Parse's duration
  // check would then refuse it.
  recording.duration_ms = 20500;
  c.playbacks.push_back(recording);
  return c;
}

namespace {

// Copies members out of the parse tree into typed fields. An absent member leaves its target at
// the default; a wrong type records an error and reading carries on, so callers test ok() once at
// the end. The error string must be empty at the start and outlive the reader.
class Reader {
 public:
  explicit Reader(std::string* error) : error_(error) {}
  bool ok() const { return error_->empty(); }

  void Text(const json_value* v, const char* name, std::string* out) {
    const json_value* m = Member(v, name);
    if (!m) return;
    if (m->type != json_string) return Fail(name, "a string");
    out->assign(m->u.string.ptr, m->u.string.length);
  }
  template <typename T>
  void Integer(const json_value* v, const char* name, T* out) {
    const json_value* m = Member(v, name);
    if (!m) return;
    if (m->type != json_integer) return Fail(name, "an integer");
    *out = static_cast<T>(m->u.integer);
  }
  void Number(const json_value* v, const char* name, double* out) {
    const json_value* m = Member(v, name);
    if (!m) return;
    // A whole number such as 25 parses as an integer and 29.97 as a double, so both are taken.
    if (m->type == json_integer)
      *out = static_cast<double>(m->u.integer);
    else if (m->type == json_double)
      *out = m->u.dbl;
    else
      Fail(name, "a number");
  }
  void Bool(const json_value* v, const char* name, bool* out) {
    const json_value* m = Member(v, name);
    if (!m) return;
    if (m->type != json_boolean) return Fail(name, "true or false");
    *out = m->u.boolean != 0;
  }
  void Faults(const json_value* v, FaultPlan* f) {
    const json_value* m = Member(v, "faults");
    if (!m) return;
    if (m->type != json_object) return Fail("faults", "an object");
    Integer(m, "close_after_frames", &f->close_after_frames);
    Integer(m, "stall_after_frames", &f->stall_after_frames);
    Integer(m, "corrupt_frame", &f->corrupt_frame);
    Integer(m, "corrupt_every", &f->corrupt_every);
    Integer(m, "fault_requests", &f->fault_requests);
    Integer(m, "oversize_frame_after", &f->oversize_frame_after);
    Integer(m, "bad_channel_after", &f->bad_channel_after);
    Bool(m, "fail_authentication", &f->fail_authentication);
    Bool(m, "error_reply", &f->error_reply);
    Bool(m, "non_json_reply", &f->non_json_reply);
    Bool(m, "oversize_reply", &f->oversize_reply);
    Bool(m, "non_json_description", &f->non_json_description);
    Bool(m, "replies_without_media", &f->replies_without_media);
    Bool(m, "withhold_video", &f->withhold_video);
  }
  void Entries(const json_value* v, const char* name, std::vector<MediaEntry>* out) {
    const json_value* m = Member(v, name);
    if (!m) return;
    if (m->type != json_array) return Fail(name, "an array");
    // A list in the text replaces the built-in one and does not add to it; an empty array leaves
    // nothing to serve.
    out->clear();
    for (unsigned i = 0; i < m->u.array.length; ++i) {
      const json_value* e = m->u.array.values[i];
      if (e->type != json_object) return Fail(name, "an array of objects");
      MediaEntry entry;
      Text(e, "id", &entry.id);
      Text(e, "video", &entry.video);
      Text(e, "audio", &entry.audio);
      Text(e, "video_suite", &entry.video_suite);
      Number(e, "fps", &entry.fps);
      Integer(e, "duration_ms", &entry.duration_ms);
      Integer(e, "orientation", &entry.orientation);
      Integer(e, "rotate", &entry.rotate);
      Integer(e, "mirror_horizontal", &entry.mirror_horizontal);
      Integer(e, "mirror_vertical", &entry.mirror_vertical);
      Faults(e, &entry.faults);
      // If "id" was a number, Text has already recorded that it must be a string, and Fail keeps
      // that message over this one.
      if (entry.id.empty()) return Fail(name, "entries with an \"id\"");
      out->push_back(std::move(entry));
    }
  }

 private:
  void Fail(const char* name, const char* what) {
    if (error_->empty()) *error_ = std::string("\"") + name + "\" must be " + what;
  }
  std::string* error_;
};

}  // namespace

bool ServiceConfig::Parse(const std::string& text, ServiceConfig* out, std::string* error) {
  error->clear();
  json_value* root = json_parse(text.data(), text.size());
  if (!root || root->type != json_object) {
    if (root) json_value_free(root);
    *error = "the config is not a JSON object";
    return false;
  }
  Reader r(error);
  ServiceConfig c = Default();
  if (const json_value* accounts = Member(root, "accounts")) {
    c.accounts.clear();
    // This error does not stop the reads below, but Fail will not overwrite it and r.ok() turns
    // false.
    if (accounts->type != json_array) {
      *error = "\"accounts\" must be an array";
    } else {
      for (unsigned i = 0; i < accounts->u.array.length; ++i) {
        Account a;
        r.Text(accounts->u.array.values[i], "key", &a.key);
        r.Text(accounts->u.array.values[i], "secret", &a.secret);
        c.accounts.push_back(a);
      }
    }
  }
  r.Entries(root, "streams", &c.streams);
  r.Entries(root, "playbacks", &c.playbacks);
  r.Text(root, "media_dir", &c.media_dir);
  r.Integer(root, "port", &c.port);
  r.Integer(root, "max_payload", &c.max_payload);
  // A -1 in the text converts to UINT64_MAX, the value that asks for a random index.
  r.Integer(root, "initial_packet_index", &c.initial_packet_index);
  r.Integer(root, "timestamp_tolerance_ms", &c.timestamp_tolerance_ms);
  r.Integer(root, "max_connections", &c.max_connections);
  r.Faults(root, &c.faults);
  // The strings were copied into c, so the tree can go now, ahead of the returns below.
  json_value_free(root);
  if (!r.ok()) return false;
  // The payload bounds match Clamp in the packetizer: 8170 is 8192 - 12 - 10, and 3 leaves one
  // data byte after the two bytes of FU-A headers. Change them together.
  if (c.port < 0 || c.port > 65535)
    *error = "\"port\" must be 0 to 65535";
  else if (c.max_payload < 3 || c.max_payload > 8170)
    *error = "\"max_payload\" must be 3 to 8170";
  else if (c.max_connections < 1 || c.max_connections > 1024)
    *error = "\"max_connections\" must be 1 to 1024";
  else if (c.timestamp_tolerance_ms < 0)
    *error = "\"timestamp_tolerance_ms\" must not be negative";
  for (const auto* list : {&c.playbacks}) {
    for (const MediaEntry& e : *list) {
      // Only recordings are checked; a live entry may keep the default duration of 0.
      if (e.duration_ms <= 0 && error->empty())
        *error = "recording \"" + e.id + "\" needs a positive duration_ms";
    }
  }
  if (!error->empty()) return false;
  *out = std::move(c);
  return true;
}

}  // namespace quorix::service
