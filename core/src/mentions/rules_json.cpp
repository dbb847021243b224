/*
 * Turns the two rule documents into JSON text and back. Writing nests one writer per record, and
 * they all append to the same string. Reading goes the other way: each record type has a table of
 * fields whose callbacks fill a local record, and the callbacks of outer records call the readers
 * of inner ones, down to plain strings and booleans. The text overloads parse first and then hand
 * the value to the same readers, so both entry points accept the same documents.
 */
#include "base/json_writer.hpp"
#include "mentions/rules.hpp"

#include <span>

namespace kivo_core::mentions {

namespace {

using json::Value;
template <class T>
using ReadResult = json::ReadResult<T>;

// --- Writing -------------------------------------------------------------------------------

void write_texts(std::string& out, const std::vector<std::string>& texts) {
  json::ArrayWriter a(out);
  for (const std::string& t : texts) json::write_string(a.next(), t);
  a.end();
}

void write_criterion(std::string& out, const Criterion& c) {
  json::ObjectWriter o(out);
  write_texts(o.key("users"), c.users);
  write_texts(o.key("channels"), c.channels);
  o.string("server", c.server);
  o.end();
}

void write_scope(std::string& out, const Inclusivities& s) {
  json::ObjectWriter o(out);
  write_texts(o.key("channels"), s.channels);
  write_texts(o.key("servers"), s.servers);
  // This array sits inside the still open object and shares its output string, so it has to be
  // ended before the object is.
  json::ArrayWriter a(o.key("criteria"));
  for (const Criterion& c : s.criteria) write_criterion(a.next(), c);
  a.end();
  o.end();
}

void write_nickname_rule(std::string& out, const NicknameRule& r) {
  json::ObjectWriter o(out);
  write_scope(o.key("include"), r.include);
  write_scope(o.key("exclude"), r.exclude);
  o.boolean("caseInsensitive", r.case_insensitive);
  o.end();
}

void write_word_rule(std::string& out, const WordRule& r) {
  json::ObjectWriter o(out);
  write_texts(o.key("words"), r.words);
  o.boolean("caseInsensitive", r.case_insensitive);
  write_scope(o.key("include"), r.include);
  write_scope(o.key("exclude"), r.exclude);
  o.end();
}

// --- Reading -------------------------------------------------------------------------------

// Every field of these records has a default, so an array may stop early: it is read as if
// the record had only as many fields as the array has values, and the rest keep their
// defaults. A longer array is still refused.
ReadResult<void> read_fields(const Value& v, std::string_view name, std::span<const json::Field> fields) {
  // A word rule given as an array of two values is read against words and caseInsensitive alone,
  // and its include and exclude stay empty. An object is never cut short here, because its keys
  // may come in any order.
  if (v.is_array() && v.items.size() < fields.size()) fields = fields.first(v.items.size());
  return json::read_record(v, name, fields);
}

// Stores what `read` gives into `slot`; the Field callback of every field below.
template <class T, class F>
auto into(T& slot, F read) {
  // The callback keeps a reference to the slot but its own copy of the reader. The field table
  // must therefore not outlive the record it fills, which holds below because both are locals of
  // one function.
  return [&slot, read](const Value& v) -> ReadResult<void> {
    slot = KIVO_TRY(read(v));
    return {};
  };
}

ReadResult<std::vector<std::string>> read_texts(const Value& v) {
  return json::read_list<std::string>(v, json::read_string);
}

ReadResult<Criterion> read_criterion(const Value& v) {
  Criterion c;
  // The order of this table is also the order of values in the array form, so moving a line
  // changes what stored arrays mean. The name in each line serves the object form.
  const json::Field fields[] = {
      {"users", into(c.users, read_texts), true},
      {"channels", into(c.channels, read_texts), true},
      {"server", into(c.server, json::read_string), true},
  };
  KIVO_TRY_VOID(read_fields(v, "Criterion", fields));
  return c;
}

ReadResult<Inclusivities> read_scope(const Value& v) {
  Inclusivities s;
  // The criteria need a lambda because into() calls its reader with the value alone, while
  // read_list also has to be told how to read one element.
  const json::Field fields[] = {
      {"channels", into(s.channels, read_texts), true},
      {"servers", into(s.servers, read_texts), true},
      {"criteria", into(s.criteria, [](const Value& x) { return json::read_list<Criterion>(x, read_criterion); }),
       true},
  };
  KIVO_TRY_VOID(read_fields(v, "Inclusivities", fields));
  return s;
}

ReadResult<NicknameRule> read_nickname_rule(const Value& v) {
  NicknameRule r;
  // A missing caseInsensitive leaves the record's own default in place: true here, but false for a
  // word rule.
  const json::Field fields[] = {
      {"include", into(r.include, read_scope), true},
      {"exclude", into(r.exclude, read_scope), true},
      {"caseInsensitive", into(r.case_insensitive, json::read_bool), true},
  };
  KIVO_TRY_VOID(read_fields(v, "NicknameRule", fields));
  return r;
}

ReadResult<WordRule> read_word_rule(const Value& v) {
  WordRule r;
  // The flag comes second here but third in the nickname rule, so the array forms of the two
  // differ: a scope in second place is a wrong type for a word rule.
  const json::Field fields[] = {
      {"words", into(r.words, read_texts), true},
      {"caseInsensitive", into(r.case_insensitive, json::read_bool), true},
      {"include", into(r.include, read_scope), true},
      {"exclude", into(r.exclude, read_scope), true},
  };
  KIVO_TRY_VOID(read_fields(v, "WordRule", fields));
  return r;
}

}  // namespace

void write_json(std::string& out, const MentionRules& rules) {
  json::ObjectWriter o(out);
  write_nickname_rule(o.key("nickname"), rules.nickname);
  json::ArrayWriter a(o.key("matches"));
  for (const WordRule& r : rules.word_rules) write_word_rule(a.next(), r);
  a.end();
  o.end();
}

void write_json(std::string& out, const MonitorRules& rules) {
  json::ObjectWriter o(out);
  write_scope(o.key("include"), rules.include);
  write_scope(o.key("exclude"), rules.exclude);
  o.end();
}

std::string to_json(const MentionRules& rules) {
  std::string out;
  write_json(out, rules);
  return out;
}

std::string to_json(const MonitorRules& rules) {
  std::string out;
  write_json(out, rules);
  return out;
}

json::ReadResult<MentionRules> read_mention_rules(const Value& v) {
  MentionRules rules;
  // The key "matches" stands for word_rules, here and in the writer; the two spellings have to
  // change together or written documents lose their word rules when read back.
  const json::Field fields[] = {
      {"nickname", into(rules.nickname, read_nickname_rule), true},
      {"matches", into(rules.word_rules, [](const Value& x) { return json::read_list<WordRule>(x, read_word_rule); }),
       true},
  };
  KIVO_TRY_VOID(read_fields(v, "MentionRules", fields));
  return rules;
}

json::ReadResult<MonitorRules> read_monitor_rules(const Value& v) {
  MonitorRules rules;
  // An array holding one scope sets include and leaves exclude empty, which still monitors every
  // channel, since nothing is excluded.
  const json::Field fields[] = {
      {"include", into(rules.include, read_scope), true},
      {"exclude", into(rules.exclude, read_scope), true},
  };
  KIVO_TRY_VOID(read_fields(v, "MonitorRules", fields));
  return rules;
}

json::ReadResult<MentionRules> read_mention_rules(std::string_view text) {
  // The lambda picks the overload that takes a parsed value; the bare function name is overloaded
  // and would not say which one is meant.
  return json::read_text(text, [](const Value& v) { return read_mention_rules(v); });
}

json::ReadResult<MonitorRules> read_monitor_rules(std::string_view text) {
  return json::read_text(text, [](const Value& v) { return read_monitor_rules(v); });
}

}  // namespace kivo_core::mentions
